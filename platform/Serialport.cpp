#include "platform/Serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Lasterror.h"
#include "platform/Serialhost.h"

namespace platform {

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNotConnected = 1167;
// How often a host port looks for bytes while a read waits.
constexpr uint32_t kHostStepMs = 2;
// Bytes a simulated device has answered are already in the kernel; this only
// bounds the wait for them to cross the pseudo-terminal.
constexpr int kCrossingMs = 2000;

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool Fail(uint32_t code) {
    SetLastError(code);
    return false;
}

bool FailErrno() { return Fail(ErrorFromErrno(errno)); }

class SimLink final : public SerialLink {
public:
    SimLink(SerialMachine* machine, std::string name, uint64_t session)
        : machine_(machine), name_(std::move(name)), session_(session) {}
    bool Write(uint32_t size) override { return machine_->SerialWrite(name_, session_, size); }
    bool Settle(uint64_t written, SerialSettled* settled) override {
        return machine_->SerialSettle(name_, session_, written, settled);
    }

private:
    SerialMachine* machine_;
    std::string name_;
    uint64_t session_;
};

// A Windows handle is a binary line: no echo, no line editing, no translation.
void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

// The time-outs each port was last given in this process.
std::mutex timeoutsLock;
std::map<std::string, CommTimeouts>& PortTimeouts() {
    static auto* table = new std::map<std::string, CommTimeouts>();
    return *table;
}

}  // namespace

SerialPort::SerialPort(std::string name, UniqueFd fd, std::unique_ptr<SerialLink> link)
    : name_(std::move(name)), fd_(std::move(fd)), link_(std::move(link)) {
    std::lock_guard guard(timeoutsLock);
    auto it = PortTimeouts().find(name_);
    if (it != PortTimeouts().end()) timeouts_ = it->second;
}

SerialPort::~SerialPort() {
    // A pseudo-terminal keeps its exclusive mode after the last close (a USB
    // serial port drops it), and a user without root's rights could then
    // never open the line again.
    if (fd_ && ::isatty(fd_.Get())) ::ioctl(fd_.Get(), TIOCNXCL);
}

bool SerialPort::SetupComm(uint32_t inQueue, uint32_t outQueue) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    if (inQueue == 0 || outQueue == 0) return Fail(kErrorInvalidParameter);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    SetLastError(0);
    return true;
}

bool SerialPort::GetCommState(CommState* state) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    termios t{};
    if (!state) return Fail(kErrorInvalidParameter);
    if (::tcgetattr(fd_.Get(), &t) != 0) return FailErrno();
    CommState s;
    const speed_t code = ::cfgetospeed(&t);
    for (const Speed& speed : kSpeeds)
        if (speed.code == code) s.baudRate = speed.baud;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        s.parity = kNoParity;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    else
        s.parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    s.stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    *state = s;
    SetLastError(0);
    return true;
}

bool SerialPort::SetCommState(const CommState& state) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    const Speed* speed = std::find_if(std::begin(kSpeeds), std::end(kSpeeds),
                                      [&](const Speed& s) { return s.baud == state.baudRate; });
    // A terminal line has no one-and-a-half stop bits.
    if (speed == std::end(kSpeeds) || state.byteSize < 5 || state.byteSize > 8 || state.parity > kSpaceParity ||
        (state.stopBits != kOneStopBit && state.stopBits != kTwoStopBits))
        return Fail(kErrorInvalidParameter);
    termios t{};
    if (::tcgetattr(fd_.Get(), &t) != 0) return FailErrno();
    const termios old = t;
    ::cfsetispeed(&t, speed->code);
    ::cfsetospeed(&t, speed->code);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[state.byteSize - 5];
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB);
    if (state.parity != kNoParity) t.c_cflag |= PARENB;
    if (state.parity == kOddParity || state.parity == kMarkParity) t.c_cflag |= PARODD;
    if (state.parity == kMarkParity || state.parity == kSpaceParity) t.c_cflag |= CMSPAR;
    if (state.stopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    if (::tcsetattr(fd_.Get(), TCSANOW, &t) != 0) return FailErrno();
    // A line may quietly keep some of its settings (a pseudo-terminal always
    // carries 8 bits without parity): what it did not take is refused.
    constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    termios now{};
    if (::tcgetattr(fd_.Get(), &now) != 0) return FailErrno();
    if ((now.c_cflag & kLine) != (t.c_cflag & kLine) || ::cfgetospeed(&now) != speed->code) {
        ::tcsetattr(fd_.Get(), TCSANOW, &old);
        return Fail(kErrorInvalidParameter);
    }
    SetLastError(0);
    return true;
}

bool SerialPort::GetCommTimeouts(CommTimeouts* timeouts) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    if (!timeouts) return Fail(kErrorInvalidParameter);
    *timeouts = timeouts_;
    SetLastError(0);
    return true;
}

bool SerialPort::SetCommTimeouts(const CommTimeouts& timeouts) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    timeouts_ = timeouts;
    std::lock_guard guard(timeoutsLock);
    PortTimeouts()[name_] = timeouts;
    SetLastError(0);
    return true;
}

bool SerialPort::PurgeComm(uint32_t flags) {
    if (!fd_) return Fail(kErrorInvalidHandle);
    if (flags & ~(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear)) return Fail(kErrorInvalidParameter);
    const bool rx = flags & (kPurgeRxAbort | kPurgeRxClear), tx = flags & (kPurgeTxAbort | kPurgeTxClear);
    // A simulated device takes what was written before the purge first: the
    // port counts those bytes as sent, and a device that never got them
    // would leave every later read waiting for their answers.
    if (tx && link_ && !broken_) SettleLink();
    if (rx) {
        // What the device already answered is on its way; let it land, then drop it.
        if (link_) Pull();
        rx_.clear();
    }
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    if ((rx || tx) && ::tcflush(fd_.Get(), queue) != 0) return FailErrno();
    SetLastError(0);
    return true;
}

bool SerialPort::Write(const void* data, uint32_t size, uint32_t* written) {
    if (written) *written = 0;
    if (!fd_) return Fail(kErrorInvalidHandle);
    if (size && !data) return Fail(kErrorInvalidParameter);
    if (broken_) return Fail(kErrorNotConnected);
    // A simulated device may refuse the bytes while its answers still come.
    if (link_ && size && !link_->Write(size)) return Fail(kErrorNotConnected);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const bool timed = timeouts_.writeTotalConstant || timeouts_.writeTotalMultiplier;
    const uint64_t deadline =
        NowMs() + timeouts_.writeTotalConstant + uint64_t{timeouts_.writeTotalMultiplier} * size;
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_.Get(), bytes + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const uint32_t code = errno == EIO ? kErrorNotConnected : ErrorFromErrno(errno);
            broken_ = true;
            written_ += done;
            if (written) *written = done;
            return Fail(code);
        }
        const uint64_t now = NowMs();
        if (timed && now >= deadline) break;  // timed out: the bytes so far went out
        SleepMs(timed ? static_cast<uint32_t>(std::min<uint64_t>(kHostStepMs, deadline - now)) : kHostStepMs);
    }
    written_ += done;
    lastWriteMs_ = NowMs();
    if (written) *written = done;
    SetLastError(0);
    return true;
}

bool SerialPort::SettleLink() {
    SerialSettled settled;
    if (!link_->Settle(written_, &settled)) return false;
    if (settled.answered > promised_) {
        uint64_t due = lastWriteMs_ + settled.lateMs;
        // Bytes keep their order on the line: none comes before the ones ahead of it.
        if (!arrivals_.empty()) due = std::max(due, arrivals_.back().dueMs);
        arrivals_.push_back({settled.answered, due});
        promised_ = settled.answered;
    }
    return true;
}

bool SerialPort::Pull() {
    if (broken_) return Fail(kErrorNotConnected);
    uint8_t buffer[4096];
    int waitedMs = 0;
    while (rx_.size() < inQueue_) {
        const size_t room = std::min<size_t>(inQueue_ - rx_.size(), sizeof buffer);
        ssize_t n = ::read(fd_.Get(), buffer, room);
        if (n > 0) {
            rx_.insert(rx_.end(), buffer, buffer + n);
            pulled_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p{fd_.Get(), POLLIN, 0};
        if (n < 0 && errno != EAGAIN) {
            broken_ = true;
            return Fail(errno == EIO ? kErrorNotConnected : ErrorFromErrno(errno));
        }
        if (n == 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
            broken_ = true;  // hung up: the device went away
            return Fail(kErrorNotConnected);
        }
        // A simulated device's promised answer is still crossing the pseudo-terminal.
        if (!link_ || pulled_ >= promised_ || waitedMs >= kCrossingMs) break;
        p = {fd_.Get(), POLLIN, 0};
        ::poll(&p, 1, 10);
        waitedMs += 10;
    }
    return true;
}

size_t SerialPort::Visible(uint64_t now) const {
    const uint64_t first = pulled_ - rx_.size();
    // Arrivals are due in order: the bytes up to the first one not yet due are there.
    uint64_t end = pulled_, dueEnd = 0;
    for (const Arrival& a : arrivals_) {
        if (a.dueMs > now) {
            end = dueEnd;
            break;
        }
        dueEnd = a.end;
    }
    end = std::clamp(end, first, pulled_);
    return static_cast<size_t>(end - first);
}

uint64_t SerialPort::NextDue(uint64_t now) const {
    const uint64_t first = pulled_ - rx_.size();
    for (const Arrival& a : arrivals_)
        if (a.end > first && a.dueMs > now) return a.dueMs;
    return UINT64_MAX;
}

bool SerialPort::Read(void* data, uint32_t size, uint32_t* read) {
    if (read) *read = 0;
    if (!fd_) return Fail(kErrorInvalidHandle);
    if (size && !data) return Fail(kErrorInvalidParameter);
    if (link_) SettleLink();  // a device that went away shows as a hung-up line below
    auto* out = static_cast<uint8_t*>(data);
    const CommTimeouts t = timeouts_;
    const bool total = t.readTotalConstant || t.readTotalMultiplier;
    const bool immediate = t.readInterval == kMaxDword && !total;
    const bool interval = t.readInterval != 0 && t.readInterval != kMaxDword;
    const uint64_t deadline = NowMs() + t.readTotalConstant + uint64_t{t.readTotalMultiplier} * size;
    uint32_t got = 0;
    uint64_t lastByteMs = 0;
    for (;;) {
        if (!Pull()) {
            if (read) *read = got;
            return false;
        }
        // Old answers nobody will look for again.
        const uint64_t first = pulled_ - rx_.size();
        std::erase_if(arrivals_, [&](const Arrival& a) { return a.end <= first; });
        uint64_t now = NowMs();
        const size_t n = std::min<size_t>(Visible(now), size - got);
        if (n) {
            std::copy_n(rx_.begin(), n, out + got);
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
            got += static_cast<uint32_t>(n);
            lastByteMs = now;
        }
        if (got == size || immediate || (total && now >= deadline) ||
            (interval && got && now - lastByteMs >= t.readInterval))
            break;
        uint64_t wake = total ? deadline : UINT64_MAX;
        if (interval && got) wake = std::min<uint64_t>(wake, lastByteMs + t.readInterval);
        if (link_) {
            // Nothing reaches a simulated port but the answers it was promised.
            wake = std::min(wake, NextDue(now));
            if (wake == UINT64_MAX) break;
            SleepMs(static_cast<uint32_t>(std::min<uint64_t>(wake - now, UINT32_MAX)));
        } else {
            pollfd p{fd_.Get(), POLLIN, 0};
            if (rx_.size() < inQueue_ && ::poll(&p, 1, 0) > 0) continue;
            SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kHostStepMs, wake - now)));
        }
    }
    if (read) *read = got;
    SetLastError(0);
    return true;
}

std::string SerialPortName(const std::string& path) {
    std::string name = path.starts_with("\\\\.\\") ? path.substr(4) : path;
    if (name.size() < 4 || name.size() > 7) return {};
    for (size_t i = 0; i < 3; ++i) name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (!name.starts_with("COM") || name[3] == '0') return {};
    for (size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
    return name;
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& path) {
    const std::string name = SerialPortName(path);
    if (name.empty()) {
        SetLastError(2);
        return nullptr;
    }
    HardwareBackend* machine = GetHardware();
    // A simulated machine that cannot be reached must not fall back to the host's ports.
    if (!machine) {
        SetLastError(kErrorNotConnected);
        return nullptr;
    }
    std::string node;
    std::unique_ptr<SerialLink> link;
    if (auto* simulated = dynamic_cast<SerialMachine*>(machine)) {
        SerialOpening opening;
        if (!simulated->SerialOpen(name, &opening)) {
            SetLastError(2);
            return nullptr;
        }
        node = opening.node;
        link = std::make_unique<SimLink>(simulated, name, opening.session);
    } else {
        node = HostSerialNode(GetHostSerialRoots(), name);
        if (node.empty()) return nullptr;
    }
    UniqueFd fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        SetLastError(errno == EBUSY ? kErrorAccessDenied : ErrorFromErrno(errno));
        return nullptr;
    }
    // Not shared: one holder at a time, whoever else opens the line.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? kErrorAccessDenied : ErrorFromErrno(errno));
        return nullptr;
    }
    if (::isatty(fd.Get())) {
        ::ioctl(fd.Get(), TIOCEXCL);
        MakeRaw(fd.Get());
        ::tcflush(fd.Get(), TCIOFLUSH);  // a new handle starts with empty queues
    }
    SetLastError(0);
    return std::make_unique<SerialPort>(name, std::move(fd), std::move(link));
}

bool ListSerialPorts(std::vector<SerialPortEntry>* ports) {
    if (!ports) return Fail(kErrorInvalidParameter);
    HardwareBackend* machine = GetHardware();
    if (!machine) return Fail(kErrorNotConnected);
    if (auto* simulated = dynamic_cast<SerialMachine*>(machine)) {
        if (!simulated->SerialPorts(ports)) return Fail(kErrorNotConnected);
        SetLastError(0);
        return true;
    }
    return ListHostSerialPorts(GetHostSerialRoots(), ports);
}

}  // namespace platform
