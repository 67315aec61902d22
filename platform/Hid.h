#pragma once
// USB HID devices: what the system's HID transport asks of its platform. Find
// the HID interfaces present (path and ids, in a stable order), open one for
// reading, writing or both, move one whole report per call with a time-out,
// close by dropping the handle.
//
// Reports keep the Windows layout whatever the backend: byte 0 is the report
// number (0 on devices without numbered reports), the report's bytes follow,
// so a 64-byte report travels in a 65-byte buffer both ways.
//
// Two rules every backend keeps, so a late report never answers the wrong
// request:
// - A transfer that ends by time-out or abort leaves nothing outstanding: a
//   report that arrives afterwards stays queued like any other input.
// - Writing an output report first drops the input reports already queued on
//   every handle this process holds to the same device: they answered
//   something earlier.
//
// Backends: the host (hidraw, platform/Hidhost.h), the simulated machine
// in-process (sim/usb) or through `talvsim` (TALV_MACHINE = "sim:SOCKET").
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;

    bool operator==(const HidDeviceInfo&) const = default;
};

enum class HidAccess : uint8_t { Read = 1, Write = 2, ReadWrite = 3 };

enum class HidStatus : uint8_t {
    Ok,
    Timeout,  // nothing within the time-out
    Aborted,  // the abort event was set (and is now reset), or the handle was cancelled
    Gone,     // the device was unplugged; this handle stays dead
    Failed,   // any other error (a handle without that access, a broken link)
};

// A manual-reset event that makes a waiting transfer give up: Set() from any
// thread; the transfer that notices it fails with Aborted and resets it. A
// transfer that starts while it is set fails at once the same way.
class HidAbort {
public:
    HidAbort();
    ~HidAbort();
    HidAbort(const HidAbort&) = delete;
    HidAbort& operator=(const HidAbort&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return set_.load(); }
    // Readable while set (for backends that wait in poll); -1 when the system
    // gave no descriptor, and then only IsSet() tells.
    int Fd() const { return fd_; }

    // Resets the event when it is set; true when it was.
    bool Consume();

private:
    std::mutex lock_;
    std::atomic<bool> set_{false};
    int fd_ = -1;
};

// One open handle to a device.
class HidHandle {
public:
    virtual ~HidHandle() = default;
    // One input report into `buffer` (at most `length` bytes; a longer report
    // is cut). `count` gets the bytes stored, on success only. `timeoutMs`
    // kInfiniteHid waits for good.
    virtual HidStatus Read(uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs, HidAbort* abort) = 0;
    // One output report from `buffer` (byte 0 the report number).
    virtual HidStatus Write(const uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs,
                            HidAbort* abort) = 0;
    // Makes a transfer waiting on this handle, and every later one, fail with
    // Aborted; safe from any thread. Closing is still dropping the handle.
    virtual void Cancel() = 0;
};

constexpr uint32_t kInfiniteHid = 0xFFFFFFFF;

class HidService {
public:
    virtual ~HidService() = default;
    // Every HID interface present, in a stable order (the same devices give the
    // same order every time).
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Null with the layer's last error set (2 no such device, 5 no rights).
    virtual std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) = 0;
};

// The interfaces of `vendorId` whose product id is one of `productIds`, in
// the service's order.
std::vector<HidDeviceInfo> EnumerateHid(HidService& service, uint16_t vendorId,
                                        const std::vector<uint16_t>& productIds);

// The HID service of this process: the one a test installed, else the one
// TALV_MACHINE names (unset or "host": hidraw; "sim:SOCKET": talvsim). Null
// when the named machine cannot be reached.
HidService* GetHid();
// Installs `service` (not owned); nullptr goes back to TALV_MACHINE's choice.
void SetHid(HidService* service);

std::unique_ptr<HidService> CreateHostHid();
// HID of the `talvsim` server at `socketPath` (platform/Simprotocol.h); null
// when it cannot be reached.
std::unique_ptr<HidService> CreateSimClientHid(const std::string& socketPath);

// What a backend that can only ask "is a report there yet?" answers to one try.
enum class HidPoll : uint8_t { Report, Empty, Gone, Failed };

// The wait of such backends: tries `tryRead` until it gives a report (Ok), the
// device is gone, the abort or `cancelled` is set, or the time-out passes on
// the process clock (virtual time in tests). Pauses between tries grow to
// 10 ms; the last try falls on the deadline, so a report due by then is taken.
HidStatus PollForReport(const std::function<HidPoll()>& tryRead, uint32_t timeoutMs, HidAbort* abort,
                        const std::atomic<bool>* cancelled);
// Waits `ms` on the process clock the same way, giving up early on the abort
// or `cancelled` (Aborted); Ok when the time ran out.
HidStatus WaitHid(uint32_t ms, HidAbort* abort, const std::atomic<bool>* cancelled);

}  // namespace platform
