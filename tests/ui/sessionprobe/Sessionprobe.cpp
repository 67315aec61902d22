// talv_session_probe FILE [--ends-itself]: the program's entry (entry::Run)
// with a window that drives nothing, its signal handlers on the clock in FILE
// (sessionprobe::Shared, moved by the test). The loop ends on the first close
// request, or with --ends-itself as soon as the window shows (its own close,
// as the tray's Exit). After the loop the probe stays in its exit, as an exit
// that hangs, until the test lets it go: then it returns what Run returned.
// Exit code 2 for bad use, 3 when not let go within 60 s.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstring>
#include <ctime>
#include <memory>

#include "Sessionprobe.h"
#include "ui/main/Programentry.h"
#include "ui/main/Sessionend.h"

namespace {

sessionprobe::Shared* g_shared = nullptr;

int64_t SharedNow() {
    const int64_t now = g_shared->nowMs.load();
    g_shared->clockReads.fetch_add(1);
    return now;
}

class ProbeWindow final : public IMainWindow {
public:
    explicit ProbeWindow(bool endsItself) : endsItself_(endsItself) {}
    void ShowMainWindow() override {
        g_shared->stage = sessionprobe::Looping;
        if (endsItself_) QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
    bool HandleInstanceMessage(uint32_t message) override {
        if (message == MsgClose) QCoreApplication::exit(0);
        return true;
    }

private:
    bool endsItself_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--ends-itself") != 0)) return 2;
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    void* shared = fd >= 0 ? ::mmap(nullptr, sizeof(sessionprobe::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                           : MAP_FAILED;
    if (shared == MAP_FAILED) return 2;
    g_shared = static_cast<sessionprobe::Shared*>(shared);
    const bool endsItself = argc == 3;
    entry::TSessionEndSignals::SetHandlerClock(&SharedNow);
    const int code = entry::Run(1, argv, [endsItself] { return std::make_unique<ProbeWindow>(endsItself); });
    g_shared->stage = sessionprobe::Exiting;
    for (int i = 0; i < 6000; ++i) {
        if (g_shared->letGo.load() != 0) return code;
        const timespec step{0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    return 3;
}
