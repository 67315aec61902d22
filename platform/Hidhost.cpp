/*
 * Implements the HID service over Linux hidraw nodes. HostHid lists nodes through the HidrawSystem
 * seam, opens each one as a non-blocking descriptor and records every live HostHandle in a
 * multimap keyed by path. A HostHandle waits in poll on its descriptor, its own eventfd and an
 * optional abort descriptor, then moves one report through the seam. Before each write, the
 * service drains queued input from every readable handle on the same path, so a reply read
 * afterwards follows the request. Handles refer back to the service and unregister in their
 * destructor, so they must be destroyed before it.
 */
#include "platform/Hidhost.h"

#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Lasterror.h"

namespace platform {

namespace {

// hidraw reports are at most this long (HID_MAX_BUFFER_SIZE), report number included.
constexpr size_t kMaxReport = 4096 + 1;
// These values are handed to SetLastError where the failure has no errno of its own to convert.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;

class RealHidrawSystem final : public HidrawSystem {
public:
    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> found;
        // Vendor and product 0 list every HID device; entries with a null path are skipped, and
        // the list is freed before returning.
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next)
            if (d->path) found.push_back({d->path, d->vendor_id, d->product_id});
        hid_free_enumeration(list);
        return found;
    }

    // O_CLOEXEC is always added, so the caller's flags do not need to include it.
    int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }

    bool ReportDescriptor(int fd, std::vector<uint8_t>* descriptor) override {
        int size = 0;
        // The size is checked against HID_MAX_DESCRIPTOR_SIZE because hidraw_report_descriptor
        // holds its bytes in a fixed array of that length; a negative or larger size reads
        // nothing.
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return false;
        hidraw_report_descriptor raw{};
        raw.size = static_cast<uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &raw) < 0) return false;
        descriptor->assign(raw.value, raw.value + size);
        return true;
    }
};

// Remaining milliseconds of a real-time wait, for poll(2).
class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs)
        : infinite_(timeoutMs == kInfiniteHid), end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
    // Gives poll its timeout argument: -1 waits without limit, otherwise the time left is clamped
    // to [0, INT32_MAX]; for example, a 100 ms deadline with 30 ms gone gives 70, and a passed
    // deadline gives 0.
    int Left() const {
        if (infinite_) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
    }

private:
    using Clock = std::chrono::steady_clock;
    bool infinite_;
    Clock::time_point end_;
};

// These errno values mean the node has gone away, so the caller receives Gone instead of Failed
// with an error code.
bool DeviceGone(int err) { return err == ENODEV || err == EIO || err == ESHUTDOWN || err == EPIPE; }

class HostHid;

class HostHandle final : public HidHandle {
public:
    HostHandle(HostHid& owner, HidrawSystem& system, std::string path, int fd, HidAccess access, bool numbered)
        : owner_(owner), system_(system), path_(std::move(path)), fd_(fd), access_(access), numbered_(numbered),
          cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~HostHandle() override;

    HidStatus Read(uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs, HidAbort* abort) override {
        // The handle must have been opened with read access; otherwise the call fails with the
        // invalid-parameter error without touching the device.
        if (!buffer || length == 0 || !(uint8_t(access_) & uint8_t(HidAccess::Read))) return Refuse();
        HidStatus ready = Await(POLLIN, timeoutMs, abort);
        if (ready != HidStatus::Ok) return ready;
        uint8_t report[kMaxReport];
        // Devices without numbered reports: hidraw leaves the number out, we put 0 back.
        uint8_t* into = numbered_ ? report : report + 1;
        ssize_t n;
        // At most kMaxReport - 1 bytes are read, which leaves room for the prepended 0 while total
        // stays within report. For example, an 8-byte report from an unnumbered device lands in
        // report[1..8], and total becomes 9.
        do n = system_.Read(fd_, into, kMaxReport - 1);
        while (n < 0 && errno == EINTR);
        // A read of 0 bytes is taken as the device having gone, the same as a removal errno.
        if (n == 0 || (n < 0 && DeviceGone(errno))) return HidStatus::Gone;
        if (n < 0) {
            SetLastError(ErrorFromErrno(errno));
            return HidStatus::Failed;
        }
        size_t total = static_cast<size_t>(n);
        if (!numbered_) {
            report[0] = 0;
            ++total;
        }
        // A report longer than the caller's buffer is cut to length, and count reports the stored
        // bytes, not the report's size.
        const size_t stored = std::min(total, length);
        std::memcpy(buffer, report, stored);
        if (count) *count = stored;
        return HidStatus::Ok;
    }

    HidStatus Write(const uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs,
                    HidAbort* abort) override;

    // The flag is set before the eventfd is signalled, so a poll woken by the eventfd finds
    // cancelled_ already true. The counter is never read back, so a cancel lasts for the life of
    // the handle.
    void Cancel() override {
        cancelled_ = true;
        if (cancel_ >= 0) {
            const uint64_t one = 1;
            while (::write(cancel_, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    const std::string& Path() const { return path_; }
    bool Readable() const { return uint8_t(access_) & uint8_t(HidAccess::Read); }

    // Drops every input report queued on this handle now.
    void Drain() {
        uint8_t report[kMaxReport];
        for (;;) {
            pollfd entry{fd_, POLLIN, 0};
            // A zero timeout makes this a check of what is already queued, so draining never waits
            // for new input.
            if (system_.Poll(&entry, 1, 0) != 1 || !(entry.revents & POLLIN)) return;
            ssize_t n = system_.Read(fd_, report, sizeof report);
            // EINTR retries; any other failure or a zero-length read stops the drain.
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }

private:
    HidStatus Refuse() {
        SetLastError(kErrorInvalidParameter);
        return HidStatus::Failed;
    }

    // Waits until the device is ready for `events`, the abort or the cancel.
    HidStatus Await(short events, uint32_t timeoutMs, HidAbort* abort) {
        // A handle that was already cancelled or aborted returns at once without polling.
        if (cancelled_) return HidStatus::Aborted;
        if (abort && abort->Consume()) return HidStatus::Aborted;
        Deadline deadline(timeoutMs);
        for (;;) {
            // The abort slot gets -1 when there is no abort, which poll skips.
            pollfd fds[3] = {{fd_, events, 0}, {cancel_, POLLIN, 0}, {abort ? abort->Fd() : -1, POLLIN, 0}};
            int n = system_.Poll(fds, 3, deadline.Left());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetLastError(ErrorFromErrno(errno));
                return HidStatus::Failed;
            }
            // When the abort and the report are both there, the abort counts.
            if (cancelled_) return HidStatus::Aborted;
            if (abort && abort->Consume()) return HidStatus::Aborted;
            if (fds[0].revents & events) return HidStatus::Ok;
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return HidStatus::Gone;
            // A timeout is reported only when poll saw nothing and the deadline has run out; any
            // other wakeup that decides nothing loops with the remaining time.
            if (n == 0 && deadline.Left() == 0) return HidStatus::Timeout;
        }
    }

    HostHid& owner_;
    HidrawSystem& system_;
    std::string path_;
    int fd_;
    HidAccess access_;
    bool numbered_;
    int cancel_;
    // Written by Cancel, possibly from another thread, while Await reads it.
    std::atomic<bool> cancelled_{false};
};

class HostHid final : public HidService {
public:
    explicit HostHid(std::unique_ptr<HidrawSystem> system) : system_(std::move(system)) {}

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<HidDeviceInfo> found = system_->Enumerate();
        // hidapi may list one node once per top-level collection.
        std::stable_sort(found.begin(), found.end(),
                         [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return HidPathLess(a.path, b.path); });
        // stable_sort keeps hidapi's order among equal paths, so unique keeps the first listing's
        // vendor and product ids.
        found.erase(std::unique(found.begin(), found.end(),
                                [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.path == b.path; }),
                    found.end());
        return found;
    }

    std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override {
        // Any access other than read-only or write-only opens the node read-write. O_NONBLOCK
        // means a read or write never blocks after Await reports ready.
        const int mode = access == HidAccess::Read ? O_RDONLY : access == HidAccess::Write ? O_WRONLY : O_RDWR;
        int fd = system_->Open(path, mode | O_NONBLOCK);
        if (fd < 0) {
            // EACCES and EPERM both map to the access-denied code; other errno values are
            // converted by ErrorFromErrno.
            SetLastError(errno == EACCES || errno == EPERM ? kErrorAccessDenied : ErrorFromErrno(errno));
            return nullptr;
        }
        std::vector<uint8_t> descriptor;
        // If the descriptor cannot be read, the device is treated as unnumbered.
        const bool numbered = system_->ReportDescriptor(fd, &descriptor) && HidReportsNumbered(descriptor);
        auto handle = std::make_unique<HostHandle>(*this, *system_, path, fd, access, numbered);
        std::lock_guard guard(lock_);
        // The handle is registered under the lock so that DropStaleInput in another thread sees
        // either no handle or a complete one.
        open_.emplace(path, handle.get());
        return handle;
    }

    // The map is keyed by path, so the handle is found by pointer in a linear scan; only that one
    // entry is erased, even when other handles share the path.
    void Forget(HostHandle* handle) {
        std::lock_guard guard(lock_);
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->second == handle) {
                open_.erase(it);
                return;
            }
        }
    }

    // Input queued on any of our read handles to `path` answered something
    // earlier: it must not answer the request about to be written.
    void DropStaleInput(const std::string& path) {
        // The lock is held for the whole drain, so Forget cannot remove a handle, and its
        // descriptor cannot be closed, while the handle is being drained.
        std::lock_guard guard(lock_);
        auto [first, last] = open_.equal_range(path);
        for (auto it = first; it != last; ++it)
            if (it->second->Readable()) it->second->Drain();
    }

private:
    std::unique_ptr<HidrawSystem> system_;
    std::mutex lock_;
    std::multimap<std::string, HostHandle*> open_;
};

HostHandle::~HostHandle() {
    // Unregistering before the close keeps DropStaleInput from draining a descriptor that has
    // already been closed.
    owner_.Forget(this);
    system_.Close(fd_);
    if (cancel_ >= 0) ::close(cancel_);
}

HidStatus HostHandle::Write(const uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs,
                            HidAbort* abort) {
    if (!buffer || length == 0 || !(uint8_t(access_) & uint8_t(HidAccess::Write))) return Refuse();
    HidStatus ready = Await(POLLOUT, timeoutMs, abort);
    if (ready != HidStatus::Ok) return ready;
    // The drain runs after the device is writable and just before the bytes go out; it covers this
    // handle too when it was opened read-write.
    owner_.DropStaleInput(path_);
    ssize_t n;
    do n = system_.Write(fd_, buffer, length);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (DeviceGone(errno)) return HidStatus::Gone;
        SetLastError(ErrorFromErrno(errno));
        return HidStatus::Failed;
    }
    if (count) *count = static_cast<size_t>(n);
    return HidStatus::Ok;
}

}  // namespace

ssize_t HidrawSystem::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
ssize_t HidrawSystem::Write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int HidrawSystem::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
void HidrawSystem::Close(int fd) { ::close(fd); }

std::unique_ptr<HidrawSystem> CreateHidrawSystem() { return std::make_unique<RealHidrawSystem>(); }

std::unique_ptr<HidService> CreateHostHid(std::unique_ptr<HidrawSystem> system) {
    return std::make_unique<HostHid>(std::move(system));
}

std::unique_ptr<HidService> CreateHostHid() { return CreateHostHid(CreateHidrawSystem()); }

// Walks the descriptor item by item. A short item's low two bits give its data size, with 3
// meaning 4 bytes. For example, the pair 05 01 is skipped as 2 bytes, and 85 02 matches the Report
// ID test and returns true.
bool HidReportsNumbered(const std::vector<uint8_t>& descriptor) {
    size_t i = 0;
    while (i < descriptor.size()) {
        const uint8_t prefix = descriptor[i];
        // A long item is skipped as its prefix, size byte, tag byte and data. A long item that is
        // cut off before its size byte ends the scan with false.
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (i + 1 >= descriptor.size()) return false;
            i += 3 + descriptor[i + 1];
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if ((prefix & 0xFC) == 0x84) return true;  // global item Report ID
        i += 1 + size;
    }
    return false;
}

// Compares runs of digits by their value and every other byte unsigned. For example,
// "/dev/hidraw2" comes before "/dev/hidraw10" because the run "2" is shorter than "10" once
// leading zeros are dropped.
bool HidPathLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare numbers by value: drop leading zeros, then length, then digits.
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            // Zeros are skipped only while another digit follows, so "0" keeps one digit and still
            // compares as a number.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // Strings that differ only in leading zeros, such as "a007" and "a7", fall back to plain
    // string order, so no two distinct paths compare equal.
    if (i == a.size() && j == b.size()) return a < b;  // equal by value: keep a total order
    // When one string runs out first, the shorter one sorts first.
    return i == a.size();
}

}  // namespace platform
