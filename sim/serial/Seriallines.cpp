/*
 * Implements the port table behind the serial machine. Each added device gets a nonblocking
 * pseudo-terminal master, and programs open its other end, the node. Open starts a numbered
 * session, flushes both sides and resets the device. Write and Settle check that session number,
 * and Settle pulls the program's bytes off the master and passes them through Hear to the device,
 * writing its answers back. Bites applies the faults an event meets: it can drop, delay or
 * scramble answers, or make the device leave the line. Each public method takes the one lock
 * before touching the lines.
 */
#include "sim/serial/Seriallines.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace sim {

namespace {

// Bytes a program wrote are already in the kernel; this only bounds the wait
// for them to cross the pseudo-terminal.
constexpr int kCrossingMs = 2000;
// The poll step for both write and read waits, so a wait is at most 200 steps.
constexpr int kStepMs = 10;

struct Speed {
    uint32_t baud;
    speed_t code;
};
// A device whose Baud is not in this table never matches, so it hears everything as noise.
constexpr Speed kSpeeds[] = {
    {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
    {115200, B115200},
};

// "COM" and one to four digits with no leading zero: "COM1" and "COM9999" pass, while "COM0",
// "COM01" and "COM12345" fail.
bool PortName(const std::string& name) {
    return name.size() > 3 && name.size() <= 7 && name.starts_with("COM") && name[3] != '0' &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Whether the program set the line the way the device speaks.
bool LineMatches(int master, uint32_t baud) {
    termios t{};
    if (::tcgetattr(master, &t) != 0) return false;  // the master reads the terminal's settings
    const Speed* speed =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [&](const Speed& s) { return s.baud == baud; });
    // The output speed, 8 data bits, and neither parity nor two stop bits must all match.
    return speed != std::end(kSpeeds) && ::cfgetospeed(&t) == speed->code && (t.c_cflag & CSIZE) == CS8 &&
           !(t.c_cflag & (PARENB | CSTOPB));
}

// The master is nonblocking, so the loop ends when read reports no more data or an error.
void Drain(int fd) {
    uint8_t buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

SerialLines::SerialLines() = default;
SerialLines::~SerialLines() = default;

SerialLines::Line* SerialLines::FindLine(const std::string& name) {
    for (auto& line : lines_)
        if (line->name == name) return line.get();
    return nullptr;
}

// The line takes the new master, node and plugged state only on success. Session 0 means no
// program holds a session.
bool SerialLines::MakeTerminal(Line& line) {
    platform::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char node[128];
    if (!master || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0 ||
        ::ptsname_r(master.Get(), node, sizeof node) != 0)
        return false;
    ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
    // Quiet until a program sets the line: raw, at a speed no device here speaks.
    termios t{};
    if (::tcgetattr(master.Get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B300);
        ::cfsetospeed(&t, B300);
        ::tcsetattr(master.Get(), TCSANOW, &t);
    }
    // Moving in the new master replaces the line's earlier one.
    line.master = std::move(master);
    line.node = node;
    line.plugged = true;
    line.session = 0;
    return true;
}

bool SerialLines::Add(const std::string& name, const std::string& description, std::shared_ptr<SerialDevice> device) {
    if (!device || !PortName(name)) return false;
    std::lock_guard guard(lock_);
    // Names are unique; a second Add under the same name fails.
    if (FindLine(name)) return false;
    auto line = std::make_unique<Line>();
    line->name = name;
    line->description = description;
    line->device = std::move(device);
    // A line whose terminal cannot be made is never added.
    if (!MakeTerminal(*line)) return false;
    lines_.push_back(std::move(line));
    return true;
}

std::shared_ptr<SerialDevice> SerialLines::Find(const std::string& name) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    return line ? line->device : nullptr;
}

std::string SerialLines::Node(const std::string& name) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    return line && line->plugged ? line->node : std::string();
}

bool SerialLines::Unplug(const std::string& name) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    if (!line || !line->plugged) return false;
    line->master.Reset();  // an open port hangs up
    line->node.clear();
    line->plugged = false;
    // Resetting the session makes Write and Settle with the old session number fail.
    line->session = 0;
    return true;
}

bool SerialLines::Plug(const std::string& name) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    // Plug works only on an unplugged line; a plugged one returns false.
    return line && !line->plugged && MakeTerminal(*line);
}

bool SerialLines::AddFault(const std::string& name, const SerialFault& fault) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    if (!line) return false;
    // A zero seed would keep an xorshift state at zero forever, so 1 is used instead.
    line->faults.push_back({fault, 0, 0, fault.seed ? fault.seed : 1});
    return true;
}

void SerialLines::ClearFaults(const std::string& name) {
    std::lock_guard guard(lock_);
    if (Line* line = FindLine(name)) line->faults.clear();
}

bool SerialLines::Bites(Line& line, SerialEvent event, std::vector<uint8_t>* answer) {
    bool gone = false;
    for (auto it = line.faults.begin(); it != line.faults.end();) {
        ActiveFault& f = *it;
        // `seen` grows only on matching events. With skip 2, the third matching event is the first
        // that bites.
        if (f.fault.on != event || f.seen++ < f.fault.skip) {
            ++it;
            continue;
        }
        switch (f.fault.kind) {
        case SerialFaultKind::Gone: gone = true; break;
        case SerialFaultKind::Silent:
            // The device has already taken the bytes and changed its state; only its reply is
            // lost.
            if (answer) answer->clear();
            break;
        case SerialFaultKind::Late:
            // The largest delay of the unreported answers wins, until Settle reports and clears
            // it.
            if (answer) line.lateMs = std::max(line.lateMs, f.fault.delayMs);
            break;
        case SerialFaultKind::Garbage:
            if (!answer) break;
            for (uint8_t& byte : *answer) {
                if (f.fault.pattern) {
                    byte = *f.fault.pattern;
                } else {
                    // One xorshift step; bits 24 to 31 of the state become the byte.
                    f.rng ^= f.rng << 13;
                    f.rng ^= f.rng >> 7;
                    f.rng ^= f.rng << 17;
                    byte = static_cast<uint8_t>(f.rng >> 24);
                }
            }
            break;
        }
        // With times 0 the fault stays. With times 2 it is removed right after its second hit, and
        // erase returns the next fault.
        if (f.fault.times && ++f.hits >= f.fault.times) {
            it = line.faults.erase(it);
            continue;
        }
        ++it;
    }
    return gone;
}

void SerialLines::Hear(Line& line, const uint8_t* data, size_t size) {
    line.received += size;
    // Bytes heard as noise still count as received, so Settle's loop reaches `written` either way.
    if (!LineMatches(line.master.Get(), line.device->Baud())) return;  // noise to the device
    std::vector<uint8_t> answer;
    line.device->Receive(data, size, &answer);
    if (answer.empty()) return;
    // Answer faults run only when the device answered, so a device that says nothing never uses up
    // their skip.
    const bool gone = Bites(line, SerialEvent::Answer, &answer);
    size_t done = 0;
    int waited = 0;
    // EAGAIN waits in 10 ms polls for up to 2000 ms. Other errors stop the loop, keeping the count
    // of what was written.
    while (done < answer.size()) {
        ssize_t n = ::write(line.master.Get(), answer.data() + done, answer.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        if (waited >= kCrossingMs) break;
        pollfd p{line.master.Get(), POLLOUT, 0};
        ::poll(&p, 1, kStepMs);
        waited += kStepMs;
    }
    // Only bytes actually written count as answered.
    line.answered += done;
    if (gone) {
        // Off the line and back: the open port hangs up, a new open finds it again.
        line.master.Reset();
        // The new terminal starts with session 0, so the Settle that led here sees the session
        // change and returns false.
        if (!MakeTerminal(line)) line.plugged = false;
    }
}

bool SerialLines::List(std::vector<platform::SerialPortEntry>* ports) {
    std::lock_guard guard(lock_);
    ports->clear();
    for (const auto& line : lines_)
        if (line->plugged) ports->push_back({line->description + " (" + line->name + ")", line->name});
    return true;
}

bool SerialLines::Open(const std::string& name, platform::SerialOpening* opening) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    if (!line) return false;
    // Counted before any check, so refused opens count too.
    ++line->opens;
    // Open faults are met only on plugged lines.
    if (!line->plugged || Bites(*line, SerialEvent::Open, nullptr)) return false;
    ::tcflush(line->master.Get(), TCIOFLUSH);
    Drain(line->master.Get());
    // Sessions start at 1, so a fresh session is never the idle value 0.
    line->session = nextSession_++;
    line->received = line->answered = 0;
    line->lateMs = 0;
    line->device->Reset();
    opening->node = line->node;
    opening->session = line->session;
    return true;
}

bool SerialLines::Write(const std::string& name, uint64_t session, uint32_t size) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    if (!line || !line->plugged || line->session != session) return false;
    // A zero-size write succeeds without meeting Write faults or using up their skip.
    return size == 0 || !Bites(*line, SerialEvent::Write, nullptr);
}

uint64_t SerialLines::Opens(const std::string& name) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    return line ? line->opens : 0;
}

bool SerialLines::Settle(const std::string& name, uint64_t session, uint64_t written,
                         platform::SerialSettled* settled) {
    std::lock_guard guard(lock_);
    Line* line = FindLine(name);
    if (!line || !line->plugged || line->session != session) return false;
    uint8_t buffer[4096];
    int waited = 0;
    // Reading stops at `written`, so later bytes wait for the next Settle. With written 74 and
    // nothing received yet, at most 74 bytes are read.
    while (line->received < written) {
        const size_t want = std::min<uint64_t>(sizeof buffer, written - line->received);
        ssize_t n = ::read(line->master.Get(), buffer, want);
        if (n > 0) {
            Hear(*line, buffer, static_cast<size_t>(n));
            if (line->session != session) return false;  // the device dropped off the line
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // After about 2000 ms of empty polls it stops and still reports what was answered so far.
        if (waited >= kCrossingMs) break;
        pollfd p{line->master.Get(), POLLIN, 0};
        ::poll(&p, 1, kStepMs);
        waited += kStepMs;
    }
    settled->answered = line->answered;
    settled->lateMs = line->lateMs;
    // Lateness is reported once, then starts again from zero.
    line->lateMs = 0;
    return true;
}

}  // namespace sim
