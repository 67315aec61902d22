// talvsim_probe pci BUS DEV FN OFFSET | memread ADDRESS | memwrite ADDRESS VALUE | cpus | exit CODE
//               | portread PORT WIDTH
//               | hid VENDOR PRODUCT BYTE (sends BYTE to the first such HID device, prints what it answered)
//               | serial | serialprobe PORT
//               | events TALVSIM ID (has TALVSIM raise sleep, resume, remove ID and arrive ID;
//                 prints each event heard and the HID devices listed after each hot-plug,
//                 acknowledging the suspend)
//               | sleep TALVSIM ack|silent (has TALVSIM raise sleep; prints the Suspend
//                 heard, acknowledges it or not, and "slept" once TALVSIM is done)
//               | signals (prints "ready", then counts the SIGINTs and SIGTERMs delivered
//                 until 300 ms after the first, and prints "INT n TERM m")
//               | leave FILE [inherit] (ends at once, leaving a program it started on the
//                 machine until FILE exists (60 s at most), and prints "left PID": one with
//                 two connections of its own, or with inherit a copy of the probe that keeps
//                 the probe's own connection)
// Numbers in hexadecimal. Prints the value read in hexadecimal; serial prints
// the port captions, serialprobe the first byte a case-controller probe got
// back ("none" for silence). Exit codes:
// 0 done, 2 usage, 3 no machine, 4 the machine refused the request.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Hid.h"
#include "platform/Namedobjects.h"
#include "platform/Serialport.h"
#include "platform/Simclient.h"
#include "platform/Systemevents.h"

extern char** environ;

namespace {

int Serial(int argc, char** argv) {
    if (argc == 2) {
        std::vector<platform::SerialPortEntry> ports;
        if (!platform::ListSerialPorts(&ports)) return 4;
        for (const auto& port : ports) std::printf("%s\n", port.caption.c_str());
        return 0;
    }
    auto port = platform::OpenSerialPort(argv[2]);
    if (!port || !port->SetCommState({19200, 8, platform::kNoParity, platform::kOneStopBit}) ||
        !port->SetCommTimeouts({0, 0, 300, 0, 300}))
        return 4;
    const std::string probe(74, '\xC0');
    uint32_t done = 0;
    unsigned char answer[16] = {};
    if (!port->Write(probe.data(), 74, &done) || !port->Read(answer, sizeof answer, &done)) return 4;
    if (done == 0)
        std::printf("none\n");
    else
        std::printf("%x\n", answer[0]);
    return 0;
}

// Starts `talvsim event ARGS...`; -1 when it cannot.
pid_t StartTalvsim(const std::string& talvsim, std::vector<std::string> args) {
    args.insert(args.begin(), {talvsim, "event"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int WaitTalvsim(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunTalvsim(const std::string& talvsim, std::vector<std::string> args) {
    return WaitTalvsim(StartTalvsim(talvsim, std::move(args)));
}

const char* ClassName(platform::DeviceClass c) { return c == platform::DeviceClass::Hid ? "hid" : "usb"; }

// Prints what arrives within a few seconds, until `count` events were heard.
void PrintEvents(platform::PowerEvents& power, platform::DeviceEvents& devices, size_t count) {
    size_t heard = 0;
    for (int wait = 0; heard < count && wait < 500; ++wait) {
        for (auto e : power.Take()) {
            std::printf("power %u\n", unsigned(e));
            ++heard;
        }
        for (const auto& e : devices.Take()) {
            std::printf("device %x %s %s\n", unsigned(e.change), ClassName(e.deviceClass), e.name.c_str());
            ++heard;
        }
        pollfd fds[2] = {{power.Fd(), POLLIN, 0}, {devices.Fd(), POLLIN, 0}};
        if (heard < count) ::poll(fds, 2, 10);
    }
}

int Events(const std::string& talvsim, const std::string& id) {
    auto power = platform::CreateSimClientPowerEvents(std::getenv("TALV_MACHINE") + 4);
    auto devices = platform::CreateSimClientDeviceEvents(std::getenv("TALV_MACHINE") + 4);
    auto hid = platform::GetHid();
    if (power->Fd() < 0 || devices->Fd() < 0 || !hid) return 3;
    // The machine sleeps once this program's pre-sleep work is done.
    const pid_t sleeping = StartTalvsim(talvsim, {"sleep"});
    PrintEvents(*power, *devices, 1);
    power->SuspendReady();
    if (WaitTalvsim(sleeping) != 0 || RunTalvsim(talvsim, {"resume"}) != 0) return 4;
    PrintEvents(*power, *devices, 2);
    if (RunTalvsim(talvsim, {"remove", id}) != 0) return 4;
    PrintEvents(*power, *devices, 2);
    std::printf("listed %zu\n", hid->Enumerate().size());
    if (RunTalvsim(talvsim, {"arrive", id}) != 0) return 4;
    PrintEvents(*power, *devices, 2);
    std::printf("listed %zu\n", hid->Enumerate().size());
    return 0;
}

// Has TALVSIM put the machine to sleep while this program hears the Suspend
// and, with `ack`, says its pre-sleep work is done.
int Sleep(const std::string& talvsim, bool ack) {
    auto power = platform::CreateSimClientPowerEvents(std::getenv("TALV_MACHINE") + 4);
    auto devices = platform::CreateQuietDeviceEvents();
    if (power->Fd() < 0) return 3;
    const pid_t sleeping = StartTalvsim(talvsim, {"sleep"});
    PrintEvents(*power, *devices, 1);
    if (ack) power->SuspendReady();
    if (WaitTalvsim(sleeping) != 0) return 4;
    std::printf("slept\n");
    return 0;
}

volatile sig_atomic_t gInts = 0;
volatile sig_atomic_t gTerms = 0;

void Count(int signal) {
    if (signal == SIGINT)
        gInts = gInts + 1;
    else
        gTerms = gTerms + 1;
}

void SleepMs(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Every delivery counts: a signal sent twice a few milliseconds apart is two.
int Signals() {
    struct sigaction count{};
    count.sa_handler = Count;
    sigemptyset(&count.sa_mask);
    sigaction(SIGINT, &count, nullptr);
    sigaction(SIGTERM, &count, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    while (gInts == 0 && gTerms == 0) SleepMs(5);
    SleepMs(300);
    std::printf("INT %d TERM %d\n", static_cast<int>(gInts), static_cast<int>(gTerms));
    return 0;
}

// Until `file` exists, at most 60 s.
void UntilThere(const char* file) {
    for (int i = 0; i < 6000 && ::access(file, F_OK) != 0; ++i) SleepMs(10);
}

int Leave(const char* socket, const char* file, bool inherit) {
    std::string error;
    if (inherit) {
        platform::SimConnection own(socket);
        if (!own.Open(&error)) return 3;
        const pid_t copy = ::fork();
        if (copy < 0) return 4;
        if (copy == 0) {
            UntilThere(file);
            ::_exit(0);
        }
        std::printf("left %d\n", static_cast<int>(copy));
        return 0;
    }
    int ready[2];
    if (::pipe(ready) != 0) return 4;
    const pid_t program = ::fork();
    if (program < 0) return 4;
    if (program == 0) {
        ::close(ready[0]);
        platform::SimConnection first(socket), second(socket);
        if (!first.Open(&error) || !second.Open(&error)) ::_exit(3);
        if (::write(ready[1], "r", 1) != 1) ::_exit(4);
        UntilThere(file);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool connected = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!connected) return 3;
    std::printf("left %d\n", static_cast<int>(program));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string op = argv[1];
    auto hex = [&](int i) { return i < argc ? std::strtoull(argv[i], nullptr, 16) : 0ull; };
    if (op == "exit") return static_cast<int>(std::strtol(argc > 2 ? argv[2] : "0", nullptr, 10));
    if (op == "signals") return Signals();
    if (op == "semaphore" && argc == 3) {
        // Where a machine-wide object of the run lives, once it could be had.
        auto semaphore = platform::NamedSemaphore::Create(argv[2]);
        if (!semaphore) {
            std::fprintf(stderr, "%s\n", platform::ObjectProblem().c_str());
            return 4;
        }
        std::printf("%s\n", platform::ObjectPath(argv[2], "").c_str());
        return 0;
    }

    const char* name = std::getenv("TALV_MACHINE");
    if (!name || std::strncmp(name, "sim:", 4) != 0) return 3;
    if (op == "leave" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "inherit") == 0)))
        return Leave(name + 4, argv[2], argc == 4);
    if (op == "serial" || (op == "serialprobe" && argc == 3)) return Serial(argc, argv);
    if (op == "events" && argc == 4) return Events(argv[2], argv[3]);
    if (op == "sleep" && argc == 4 && (std::strcmp(argv[3], "ack") == 0 || std::strcmp(argv[3], "silent") == 0))
        return Sleep(argv[2], std::strcmp(argv[3], "ack") == 0);
    std::string error;
    auto machine = platform::ConnectSimMachine(name + 4, &error);
    if (!machine) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    uint32_t value = 0;
    if (op == "hid" && argc == 5) {
        auto hid = platform::CreateSimClientHid(name + 4);
        if (!hid) return 3;
        auto found = platform::EnumerateHid(*hid, uint16_t(hex(2)), {uint16_t(hex(3))});
        if (found.empty()) return 4;
        auto handle = hid->Open(found[0].path, platform::HidAccess::ReadWrite);
        uint8_t report[65] = {0, uint8_t(hex(4))};
        size_t count = 0;
        if (!handle || handle->Write(report, sizeof report, &count, 500, nullptr) != platform::HidStatus::Ok ||
            handle->Read(report, sizeof report, &count, 2000, nullptr) != platform::HidStatus::Ok)
            return 4;
        value = report[1];
    } else if (op == "pci" && argc == 6) {
        if (!machine->PciRead(uint8_t(hex(2)), uint8_t(hex(3)), uint8_t(hex(4)), uint16_t(hex(5)), 4, &value)) return 4;
    } else if (op == "memread" && argc == 3) {
        if (!machine->MemRead(hex(2), &value, 4, 4)) return 4;
    } else if (op == "memwrite" && argc == 4) {
        value = uint32_t(hex(3));
        if (!machine->MemWrite(hex(2), &value, 4, 4)) return 4;
    } else if (op == "portread" && argc == 4) {
        if (!machine->PortRead(uint16_t(hex(2)), unsigned(hex(3)), &value)) return 4;
    } else if (op == "cpus" && argc == 2) {
        value = machine->ProcessorCount();
    } else {
        return 2;
    }
    std::printf("%x\n", value);
    return 0;
}
