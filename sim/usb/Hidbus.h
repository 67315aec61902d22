#pragma once
// The simulated machine's USB HID devices and the handles programs hold to
// them. A device has a vendor and product id, a path, the length of its input
// reports and a model (its protocol: what it does with an output report). It
// can be unplugged and plugged in again, under another product id when a
// model says so (a boot loader), and it can be told to misbehave.
//
// Where the devices' behaviour varies, the model keeps the simplest form that fits
// every caller:
// - Enumeration lists present devices in the order they were added; a device
//   plugged in again keeps its place.
// - A device's default path is "sim:hid#vid_VVVV&pid_PPPP#N" (N its place), so
//   it changes with the product id, as a re-enumerated device's does. A given
//   path stays.
// - Each open handle with read access has its own queue of input reports (at
//   most 64, the oldest dropped), as each open hidraw file has; every input
//   report of the device goes to every such handle. Byte 0 of a report is its
//   report number; reports are padded with zeros or cut to the device's input
//   report length.
// - Writing an output report first drops the reports already due on the
//   writer's own read handles to that device, then hands the report to the
//   model, which answers through Input().
// - Unplugging kills every open handle for good (Gone), also after the device
//   comes back: a program must open it again.
// - Unplugging also takes the device's power: when it comes back its model
//   is told (HidModel::PoweredUp) before anyone hears of the arrival. A Gone
//   fault only drops the device off the bus, as a hub or cable glitch does;
//   it keeps its power and what it holds.
// - Time is the process clock (virtual time in tests, real time in talvsim).
//
// Faults (AddFault), on the output reports the host writes (Direction::Write)
// or on the input reports the device sends (Direction::Read):
//   NoAnswer  a write is not taken (the writer times out); an input report is
//             never sent
//   Late      a write is taken delayMs late (a time-out shorter than that
//             loses it); an input report arrives delayMs late
//   Garbage   the bytes after the report number are garbage
//   Gone      the device vanishes at that report; back after delayMs (0: only
//             when Replug is called)
// `skip` matching reports pass first; the fault wears off after `times` hits
// (0: never).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hid.h"
#include "sim/Faults.h"

namespace sim {

class HidBus;
class HidDevice;

using HidReport = std::vector<uint8_t>;

// A device's protocol: the hook its model implements.
class HidModel {
public:
    virtual ~HidModel() = default;
    // An output report arrived (byte 0 the report number, as written); the
    // model answers with device.Input(). Called with the bus locked.
    virtual void OnOutput(HidDevice& device, const HidReport& report) = 0;
    // The device is back after it was unplugged: it had no power meanwhile,
    // so a model that holds its state in RAM starts afresh. Called with the
    // bus locked.
    virtual void PoweredUp() {}
};

// Answers every output report with the same bytes (a test device).
class HidEchoModel final : public HidModel {
public:
    void OnOutput(HidDevice& device, const HidReport& report) override;
};

// Takes every output report and never answers.
class HidSilentModel final : public HidModel {
public:
    void OnOutput(HidDevice&, const HidReport&) override {}
};

// A model made of a function, for tests.
class HidFunctionModel final : public HidModel {
public:
    explicit HidFunctionModel(std::function<void(HidDevice&, const HidReport&)> onOutput)
        : onOutput_(std::move(onOutput)) {}
    void OnOutput(HidDevice& device, const HidReport& report) override { onOutput_(device, report); }

private:
    std::function<void(HidDevice&, const HidReport&)> onOutput_;
};

enum class HidFaultKind : uint8_t { NoAnswer, Late, Garbage, Gone };

struct HidFault {
    HidFaultKind kind = HidFaultKind::NoAnswer;
    Direction direction = Direction::Both;
    uint32_t delayMs = 0;               // Late; Gone: back after this (0: never by itself)
    std::optional<uint64_t> pattern;    // Garbage: these bytes (little endian, repeated) ...
    uint64_t seed = 0x9E3779B97F4A7C15; // ... else a pseudo-random stream from this seed
    uint32_t skip = 0;
    uint32_t times = 0;
};

inline HidFault MakeHidFault(HidFaultKind kind, Direction direction, uint32_t delayMs = 0, uint32_t times = 0,
                             uint32_t skip = 0, std::optional<uint64_t> pattern = std::nullopt) {
    HidFault fault;
    fault.kind = kind;
    fault.direction = direction;
    fault.delayMs = delayMs;
    fault.times = times;
    fault.skip = skip;
    fault.pattern = pattern;
    return fault;
}

struct HidDeviceSpec {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string path;        // empty: the default path
    size_t reportSize = 65;  // input report length, report number included
};

class HidDevice {
public:
    HidDevice(const HidDeviceSpec& spec, std::shared_ptr<HidModel> model);

    uint16_t VendorId() const;
    uint16_t ProductId() const;
    std::string Path() const;
    bool Present() const;

    // --- For the model (and tests acting as the device) ---
    // Sends an input report to every open read handle (read faults apply).
    void Input(HidReport report);
    // Leaves the bus now; comes back after `backMs` when it is non-zero.
    void Unplug(uint32_t backMs = 0, std::optional<uint16_t> productId = std::nullopt);
    // Comes back now, optionally under another product id.
    void Replug(std::optional<uint16_t> productId = std::nullopt);

    // --- For tests ---
    int AddFault(const HidFault& fault);
    bool RemoveFault(int id);
    void ClearFaults();
    // The output reports the device took since the last call, as it got them.
    std::vector<HidReport> TakeOutputs();
    // Handles open to the device now.
    size_t OpenHandles() const;
    // How often a reader looked for a report (a reader is waiting when it grows).
    uint64_t ReadPolls() const;
    HidModel& Model() { return *model_; }

private:
    friend class HidBus;
    struct Entry {
        HidFault fault;
        uint32_t seen = 0;
        uint32_t hits = 0;
        uint64_t rng = 0;
    };
    struct Plan {
        bool noAnswer = false, late = false, garbage = false, gone = false;
        uint32_t delayMs = 0, goneBackMs = 0;
    };
    Plan Match(bool write, HidReport* report);
    std::string DefaultPath() const;

    HidBus* bus_ = nullptr;  // set when added; the bus outlives its devices' use
    size_t slot_ = 0;
    HidDeviceSpec spec_;
    std::shared_ptr<HidModel> model_;
    bool present_ = true;
    bool unpowered_ = false;  // unplugged, not merely dropped off the bus
    uint64_t generation_ = 0;
    std::optional<uint64_t> backAt_;
    std::optional<uint16_t> backAs_;
    std::map<int, Entry> faults_;
    int nextFault_ = 1;
    std::vector<HidReport> outputs_;
    uint64_t readPolls_ = 0;
    uint64_t writeDelayMs_ = 0;  // the write being handled was taken this late
};

// What a write came to.
struct HidWriteResult {
    platform::HidStatus status = platform::HidStatus::Failed;
    uint32_t waitMs = 0;  // how long the writer waits before it learns so
    size_t written = 0;
};

class HidBus {
public:
    HidBus() = default;
    HidBus(const HidBus&) = delete;
    HidBus& operator=(const HidBus&) = delete;

    // Adds a device at the next place; false when its path is taken.
    bool Add(std::shared_ptr<HidDevice> device);
    std::shared_ptr<HidDevice> Find(const std::string& path);
    std::vector<std::shared_ptr<HidDevice>> Devices();

    // --- The host side: non-blocking, one call per request ---
    std::vector<platform::HidDeviceInfo> Enumerate();
    // A new owner: each program (connection) holds its handles as one owner.
    uint64_t NewOwner();
    // 0 with `error` set (2: no such device) when it cannot.
    uint32_t Open(const std::string& path, platform::HidAccess access, uint64_t owner, uint32_t* error);
    void Close(uint32_t handle);
    // Whether `handle` is open and belongs to `owner`.
    bool Owns(uint32_t handle, uint64_t owner);
    // Every handle of `owner` (a program went away).
    void CloseOwner(uint64_t owner);
    platform::HidPoll TryRead(uint32_t handle, HidReport* report);
    HidWriteResult Write(uint32_t handle, const HidReport& report, uint32_t timeoutMs);

    // Told whenever a device leaves the bus or comes back (with the ids and
    // path it has then). Called with the bus locked: it must not call back.
    using PresenceListener = std::function<void(const platform::HidDeviceInfo& device, bool present)>;
    void SetPresenceListener(PresenceListener listener);

private:
    friend class HidDevice;
    struct Handle {
        std::shared_ptr<HidDevice> device;
        uint64_t generation = 0;
        platform::HidAccess access = platform::HidAccess::ReadWrite;
        uint64_t owner = 0;
        std::deque<std::pair<uint64_t, HidReport>> queue;  // due time, report
    };
    // Brings back devices whose time has come.
    void Tick();
    void Deliver(HidDevice& device, HidReport report, uint64_t dueMs);
    void Leave(HidDevice& device, uint32_t backMs, std::optional<uint16_t> productId);
    void Arrive(HidDevice& device, std::optional<uint16_t> productId);
    bool Alive(const Handle& handle) const;

    mutable std::recursive_mutex lock_;
    std::vector<std::shared_ptr<HidDevice>> devices_;
    std::map<uint32_t, Handle> handles_;
    uint32_t nextHandle_ = 1;
    uint64_t nextOwner_ = 1;
    PresenceListener presence_;
};

// One program's view of the bus as the platform's HID service (in-process:
// tests install it with platform::SetHid). Reads and write delays wait on the
// process clock.
class HidConnection final : public platform::HidService {
public:
    explicit HidConnection(std::shared_ptr<HidBus> bus);
    ~HidConnection() override;
    std::vector<platform::HidDeviceInfo> Enumerate() override;
    std::unique_ptr<platform::HidHandle> Open(const std::string& path, platform::HidAccess access) override;

private:
    std::shared_ptr<HidBus> bus_;
    uint64_t owner_;
};

}  // namespace sim
