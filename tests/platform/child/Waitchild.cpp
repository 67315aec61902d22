// Started by the named-object tests: a timed wait for a semaphore another
// process holds, in a process whose SIGRTMIN+5 is what the test asks for.
//   Waitchild NAME TIMEOUT_MS WHEN HOW OUT
//     WHEN  "first": HOW is set before the first wait; "later": after a first
//           timed wait that ran out; "inherited": left as the program started
//     HOW   "ignore" (SIG_IGN), "restart" (a handler with SA_RESTART),
//           "handler" (a handler without it)
//   Writes "RESULT SWITCHES" to OUT: how the last wait ended (Signaled,
//   Timeout, Failed) and the voluntary context switches it made.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Namedobjects.h"

namespace {

void Handler(int) {}

bool SetDisposition(const char* how) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    if (std::strcmp(how, "ignore") == 0) {
        action.sa_handler = SIG_IGN;
    } else {
        action.sa_handler = Handler;
        action.sa_flags = std::strcmp(how, "restart") == 0 ? SA_RESTART : 0;
    }
    return sigaction(SIGRTMIN + 5, &action, nullptr) == 0;
}

const char* Name(platform::WaitResult result) {
    switch (result) {
        case platform::WaitResult::Signaled: return "Signaled";
        case platform::WaitResult::Timeout: return "Timeout";
        case platform::WaitResult::Failed: break;
    }
    return "Failed";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 100;
    const auto timeoutMs = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const char* when = argv[3];
    auto semaphore = platform::NamedSemaphore::Create(argv[1]);
    if (!semaphore) return 101;
    if (std::strcmp(when, "first") == 0 && !SetDisposition(argv[4])) return 102;
    if (std::strcmp(when, "later") == 0) {
        if (semaphore->Wait(100) != platform::WaitResult::Timeout) return 103;
        if (!SetDisposition(argv[4])) return 102;
    }
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const platform::WaitResult result = semaphore->Wait(timeoutMs);
    getrusage(RUSAGE_THREAD, &after);
    std::FILE* out = std::fopen(argv[5], "wb");
    if (!out) return 104;
    std::fprintf(out, "%s %ld\n", Name(result), after.ru_nvcsw - before.ru_nvcsw);
    return std::fclose(out) == 0 ? 0 : 104;
}
