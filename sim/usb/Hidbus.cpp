/*
 * Simulates a USB HID bus. Devices carry a spec, a model and a fault list, and the bus holds them
 * with every open handle under one recursive mutex. A host Write runs the device's write faults,
 * then hands the report to the model, which answers through Input. Input runs the read faults and
 * Deliver queues the reply, with a due time, on each live read handle, where TryRead takes it once
 * due. Leave and Arrive bump the device's generation, which makes older handles Gone, and Tick,
 * run by host calls, brings back devices whose timed return has passed. SimHandle and
 * HidConnection wrap the non-blocking bus calls into the platform's blocking HID service.
 */
#include "sim/usb/Hidbus.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/Clock.h"
#include "platform/Lasterror.h"

namespace sim {

namespace {

// Cap on each handle's input queue; Deliver drops the oldest report when a queue has reached it.
constexpr size_t kMaxQueued = 64;
// Error values handed to Open's caller and to SetLastError: 2 when no present device has the path,
// 5 when a handle lacks the access a request needs.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;

// True when `have` and `want` share a bit of the access flags.
bool Can(platform::HidAccess have, platform::HidAccess want) { return uint8_t(have) & uint8_t(want); }

// Locks the device's bus when it is on one.
class BusLock {
public:
    explicit BusLock(std::recursive_mutex* m) : m_(m) {
        if (m_) m_->lock();
    }
    ~BusLock() {
        if (m_) m_->unlock();
    }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;

private:
    std::recursive_mutex* m_;
};

}  // namespace

// Takes the bus's mutex only when the device is on a bus. Because the mutex is recursive, bus code
// that already holds it can call these accessors, as Add and Leave do through Path().
#define DEVICE_LOCK BusLock guard(bus_ ? &bus_->lock_ : nullptr)

void HidEchoModel::OnOutput(HidDevice& device, const HidReport& report) { device.Input(report); }

// A null model becomes a silent one, so model_ is never null. A zero report size is raised to 1,
// so the resize in Input always keeps byte 0, the report number.
HidDevice::HidDevice(const HidDeviceSpec& spec, std::shared_ptr<HidModel> model)
    : spec_(spec), model_(model ? std::move(model) : std::make_shared<HidSilentModel>()) {
    if (spec_.reportSize == 0) spec_.reportSize = 1;
}

uint16_t HidDevice::VendorId() const {
    DEVICE_LOCK;
    return spec_.vendorId;
}

uint16_t HidDevice::ProductId() const {
    DEVICE_LOCK;
    return spec_.productId;
}

std::string HidDevice::Path() const {
    DEVICE_LOCK;
    return spec_.path.empty() ? DefaultPath() : spec_.path;
}

// slot_ is the device's index in the bus's list. For example, vendor 0x1234 and product 0x5678 at
// slot 2 give "sim:hid#vid_1234&pid_5678#2". The product id is read on each call, so the path
// follows a product id change.
std::string HidDevice::DefaultPath() const {
    char path[64];
    std::snprintf(path, sizeof path, "sim:hid#vid_%04x&pid_%04x#%zu", spec_.vendorId, spec_.productId, slot_);
    return path;
}

// Ticks first, so a device whose timed return has passed shows as present.
bool HidDevice::Present() const {
    DEVICE_LOCK;
    if (bus_) bus_->Tick();
    return present_;
}

// Read faults run first: Gone takes the device off the bus and drops the report, NoAnswer drops
// it, Garbage rewrites it in place, and Late adds to its delay.
void HidDevice::Input(HidReport report) {
    DEVICE_LOCK;
    if (!present_) return;
    Plan plan = Match(false, &report);
    if (plan.gone) {
        if (bus_) bus_->Leave(*this, plan.goneBackMs, std::nullopt);
        return;
    }
    if (plan.noAnswer) return;
    report.resize(spec_.reportSize, 0);
    // The due time adds the delay of the write whose model call sent this reply, so an answer to a
    // late write is not due before the write itself completes.
    if (bus_) bus_->Deliver(*this, std::move(report), platform::NowMs() + writeDelayMs_ + plan.delayMs);
}

// Marking the device unpowered before it leaves makes its next arrival call PoweredUp. Leave bumps
// the generation, so every open handle stays Gone. Without a bus, only presence turns off.
void HidDevice::Unplug(uint32_t backMs, std::optional<uint16_t> productId) {
    DEVICE_LOCK;
    unpowered_ = true;
    if (bus_) {
        bus_->Leave(*this, backMs, productId);
    } else {
        present_ = false;
    }
}

void HidDevice::Replug(std::optional<uint16_t> productId) {
    DEVICE_LOCK;
    if (bus_) {
        bus_->Arrive(*this, productId);
    } else {
        // PoweredUp runs only when an absent device was unplugged, not when it was dropped by a
        // Gone fault.
        if (!present_ && std::exchange(unpowered_, false)) model_->PoweredUp();
        present_ = true;
        if (productId) spec_.productId = *productId;
    }
}

int HidDevice::AddFault(const HidFault& fault) {
    DEVICE_LOCK;
    Entry entry;
    entry.fault = fault;
    // A seed of 0 is replaced by 1.
    entry.rng = fault.seed ? fault.seed : 1;  // xorshift must not start at 0
    faults_.emplace(nextFault_, entry);
    // Ids count up from 1, so a removed id does not come back while the counter grows.
    return nextFault_++;
}

bool HidDevice::RemoveFault(int id) {
    DEVICE_LOCK;
    return faults_.erase(id) != 0;
}

void HidDevice::ClearFaults() {
    DEVICE_LOCK;
    faults_.clear();
}

std::vector<HidReport> HidDevice::TakeOutputs() {
    DEVICE_LOCK;
    return std::exchange(outputs_, {});
}

// Handles that went Gone still count, because Leave keeps them in the map until they are closed.
size_t HidDevice::OpenHandles() const {
    DEVICE_LOCK;
    if (!bus_) return 0;
    return static_cast<size_t>(std::count_if(bus_->handles_.begin(), bus_->handles_.end(),
                                             [this](const auto& entry) { return entry.second.device.get() == this; }));
}

uint64_t HidDevice::ReadPolls() const {
    DEVICE_LOCK;
    return readPolls_;
}

// Walks the faults in id order and folds every match into one plan: Late delays add up, the last
// Gone sets the back time, and only the first Garbage rewrites the report. After a hit, a fault
// with non-zero `times` is erased once it reaches that count. For example, skip 2 and times 1 pass
// reports 1 and 2, hit report 3, then remove the fault.
HidDevice::Plan HidDevice::Match(bool write, HidReport* report) {
    Plan plan;
    for (auto it = faults_.begin(); it != faults_.end();) {
        Entry& e = it->second;
        const HidFault& f = e.fault;
        const bool matches = f.direction == Direction::Both || (f.direction == Direction::Write) == write;
        // Because of the short-circuit, `seen` grows only for reports in the fault's direction.
        if (!matches || e.seen++ < f.skip) {
            ++it;
            continue;
        }
        switch (f.kind) {
        case HidFaultKind::NoAnswer: plan.noAnswer = true; break;
        case HidFaultKind::Late:
            plan.late = true;
            plan.delayMs += f.delayMs;
            break;
        case HidFaultKind::Gone:
            plan.gone = true;
            plan.goneBackMs = f.delayMs;
            break;
        case HidFaultKind::Garbage:
            if (!plan.garbage) {
                plan.garbage = true;
                // The report number stays: it is the host's framing, not the device's data.
                for (size_t i = 1; i < report->size(); ++i) {
                    if (f.pattern) {
                        (*report)[i] = static_cast<uint8_t>(*f.pattern >> (8 * ((i - 1) % 8)));
                    } else {
                        // The stream state lives in the entry, so it continues from where the
                        // previous report stopped.
                        e.rng ^= e.rng << 13;
                        e.rng ^= e.rng >> 7;
                        e.rng ^= e.rng << 17;
                        (*report)[i] = static_cast<uint8_t>(e.rng >> 24);
                    }
                }
            }
            break;
        }
        if (f.times && ++e.hits >= f.times) {
            it = faults_.erase(it);
            continue;
        }
        ++it;
    }
    return plan;
}

#undef DEVICE_LOCK

bool HidBus::Add(std::shared_ptr<HidDevice> device) {
    if (!device) return false;
    std::lock_guard guard(lock_);
    // The slot is the list index before the push. The path is worked out here because bus_ is not
    // yet set. A path clash with any device, present or not, refuses the add and leaves the device
    // off the bus.
    device->slot_ = devices_.size();
    const std::string path = device->spec_.path.empty() ? device->DefaultPath() : device->spec_.path;
    for (const auto& other : devices_)
        if (other->Path() == path) return false;
    device->bus_ = this;
    devices_.push_back(std::move(device));
    return true;
}

std::shared_ptr<HidDevice> HidBus::Find(const std::string& path) {
    std::lock_guard guard(lock_);
    // Only present devices match, after Tick has brought back any whose time has come.
    Tick();
    for (const auto& device : devices_)
        if (device->present_ && device->Path() == path) return device;
    return nullptr;
}

std::vector<std::shared_ptr<HidDevice>> HidBus::Devices() {
    std::lock_guard guard(lock_);
    return devices_;
}

std::vector<platform::HidDeviceInfo> HidBus::Enumerate() {
    std::lock_guard guard(lock_);
    Tick();
    std::vector<platform::HidDeviceInfo> found;
    for (const auto& device : devices_)
        if (device->present_) found.push_back({device->Path(), device->spec_.vendorId, device->spec_.productId});
    return found;
}

uint64_t HidBus::NewOwner() {
    std::lock_guard guard(lock_);
    return nextOwner_++;
}

// The lock is held across Find and the insert. The handle records the current generation, and any
// later Leave or Arrive makes Alive report it Gone.
uint32_t HidBus::Open(const std::string& path, platform::HidAccess access, uint64_t owner, uint32_t* error) {
    std::lock_guard guard(lock_);
    auto device = Find(path);
    if (!device) {
        if (error) *error = kErrorFileNotFound;
        return 0;
    }
    const uint32_t id = nextHandle_++;
    // A wrapped counter skips 0, because 0 means failure.
    if (nextHandle_ == 0) nextHandle_ = 1;
    Handle& handle = handles_[id];
    handle.device = std::move(device);
    handle.generation = handle.device->generation_;
    handle.access = access;
    handle.owner = owner;
    return id;
}

void HidBus::Close(uint32_t handle) {
    std::lock_guard guard(lock_);
    handles_.erase(handle);
}

bool HidBus::Owns(uint32_t handle, uint64_t owner) {
    std::lock_guard guard(lock_);
    auto it = handles_.find(handle);
    return it != handles_.end() && it->second.owner == owner;
}

void HidBus::CloseOwner(uint64_t owner) {
    std::lock_guard guard(lock_);
    std::erase_if(handles_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

bool HidBus::Alive(const Handle& handle) const {
    return handle.device->present_ && handle.device->generation_ == handle.generation;
}

// An unknown id fails, and a dead handle reports Gone before access is checked. A report is taken
// only once it is due; queues are sorted by due time, so a front that is not yet due means nothing
// behind it is due either.
platform::HidPoll HidBus::TryRead(uint32_t id, HidReport* report) {
    std::lock_guard guard(lock_);
    Tick();
    auto it = handles_.find(id);
    if (it == handles_.end()) return platform::HidPoll::Failed;
    Handle& handle = it->second;
    if (!Alive(handle)) return platform::HidPoll::Gone;
    if (!Can(handle.access, platform::HidAccess::Read)) {
        platform::SetLastError(kErrorAccessDenied);
        return platform::HidPoll::Failed;
    }
    ++handle.device->readPolls_;
    if (handle.queue.empty() || handle.queue.front().first > platform::NowMs()) return platform::HidPoll::Empty;
    *report = std::move(handle.queue.front().second);
    handle.queue.pop_front();
    return platform::HidPoll::Report;
}

HidWriteResult HidBus::Write(uint32_t id, const HidReport& written, uint32_t timeoutMs) {
    std::lock_guard guard(lock_);
    Tick();
    HidWriteResult result;
    auto it = handles_.find(id);
    // An unknown handle or an empty report returns Failed without setting the last error.
    if (it == handles_.end() || written.empty()) return result;
    Handle& handle = it->second;
    if (!Alive(handle)) {
        result.status = platform::HidStatus::Gone;
        return result;
    }
    if (!Can(handle.access, platform::HidAccess::Write)) {
        platform::SetLastError(kErrorAccessDenied);
        return result;
    }
    std::shared_ptr<HidDevice> device = handle.device;
    const uint64_t owner = handle.owner;
    // Faults act on a copy, so outputs_ and the model see the garbled bytes while `written` counts
    // the caller's length.
    HidReport report = written;
    HidDevice::Plan plan = device->Match(true, &report);
    if (plan.gone) {
        Leave(*device, plan.goneBackMs, std::nullopt);
        result.status = platform::HidStatus::Gone;
        return result;
    }
    // For example, a timeout of 100 with a Late delay of 150 times out and the writer waits its
    // whole timeout; a delay of 50 is taken and the writer waits 50. A timed-out write never
    // reaches the model.
    if (plan.noAnswer || (plan.late && timeoutMs != platform::kInfiniteHid && plan.delayMs > timeoutMs)) {
        result.status = platform::HidStatus::Timeout;
        result.waitMs = timeoutMs;
        return result;
    }
    // What was due before this request answered something earlier.
    const uint64_t now = platform::NowMs();
    // Only queues of this owner's handles to this device are purged, so other programs keep their
    // backlog; reports not yet due survive.
    for (auto& [other, h] : handles_) {
        if (h.owner != owner || h.device != device) continue;
        std::erase_if(h.queue, [now](const auto& queued) { return queued.first <= now; });
    }
    device->outputs_.push_back(report);
    // The delay is set only for the model call, so inputs the model sends at other times are not
    // delayed.
    device->writeDelayMs_ = plan.delayMs;
    device->model_->OnOutput(*device, report);
    device->writeDelayMs_ = 0;
    result.status = platform::HidStatus::Ok;
    result.waitMs = plan.delayMs;
    result.written = written.size();
    return result;
}

// Returns happen only when something calls Tick, not at the due time itself; each one uses the
// product id stored by Leave.
void HidBus::Tick() {
    const uint64_t now = platform::NowMs();
    for (const auto& device : devices_) {
        if (!device->present_ && device->backAt_ && now >= *device->backAt_) Arrive(*device, device->backAs_);
    }
}

void HidBus::Deliver(HidDevice& device, HidReport report, uint64_t dueMs) {
    for (auto& [id, handle] : handles_) {
        if (handle.device.get() != &device || !Alive(handle) || !Can(handle.access, platform::HidAccess::Read))
            continue;
        // Dropping before the insert keeps each queue at most kMaxQueued. upper_bound puts the
        // report after any with the same due time, so equal times keep their arrival order.
        if (handle.queue.size() >= kMaxQueued) handle.queue.pop_front();
        // Keep the queue in due order: a late report does not overtake a later one.
        auto at = std::upper_bound(handle.queue.begin(), handle.queue.end(), dueMs,
                                   [](uint64_t due, const auto& queued) { return due < queued.first; });
        handle.queue.insert(at, {dueMs, report});
    }
}

void HidBus::SetPresenceListener(PresenceListener listener) {
    std::lock_guard guard(lock_);
    presence_ = std::move(listener);
}

// Only a present device bumps its generation and tells the listener. A repeated Leave only updates
// the return time and product id. A backMs of 0 cancels any pending timed return.
void HidBus::Leave(HidDevice& device, uint32_t backMs, std::optional<uint16_t> productId) {
    const bool wasPresent = device.present_;
    if (device.present_) {
        device.present_ = false;
        ++device.generation_;
    }
    if (wasPresent && presence_) presence_({device.Path(), device.VendorId(), device.ProductId()}, false);
    device.backAs_ = productId;
    if (backMs)
        device.backAt_ = platform::NowMs() + backMs;
    else
        device.backAt_.reset();
    for (auto& [id, handle] : handles_)
        if (handle.device.get() == &device) handle.queue.clear();
}

// The product id and the pending return are reset even for a present device. PoweredUp runs before
// the listener hears of the arrival.
void HidBus::Arrive(HidDevice& device, std::optional<uint16_t> productId) {
    if (productId) device.spec_.productId = *productId;
    device.backAt_.reset();
    device.backAs_.reset();
    if (!device.present_) {
        device.present_ = true;
        ++device.generation_;
        if (std::exchange(device.unpowered_, false)) device.model_->PoweredUp();
        if (presence_) presence_({device.Path(), device.VendorId(), device.ProductId()}, true);
    }
}

// --- The in-process service ---

namespace {

// Owns one bus handle id and closes it on destruction; the waiting and cancellation happen here,
// while the bus calls stay non-blocking.
class SimHandle final : public platform::HidHandle {
public:
    SimHandle(std::shared_ptr<HidBus> bus, uint32_t id) : bus_(std::move(bus)), id_(id) {}
    ~SimHandle() override { bus_->Close(id_); }

    platform::HidStatus Read(uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs,
                             platform::HidAbort* abort) override {
        if (!buffer || length == 0) return platform::HidStatus::Failed;
        HidReport report;
        platform::HidStatus status =
            platform::PollForReport([&] { return bus_->TryRead(id_, &report); }, timeoutMs, abort, &cancelled_);
        if (status != platform::HidStatus::Ok) return status;
        // A report longer than the buffer is cut to `length`.
        const size_t stored = std::min(length, report.size());
        std::copy_n(report.begin(), stored, buffer);
        if (count) *count = stored;
        return status;
    }

    platform::HidStatus Write(const uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs,
                              platform::HidAbort* abort) override {
        if (!buffer || length == 0) return platform::HidStatus::Failed;
        // A pending Cancel or abort stops the write before the bus sees it.
        if (cancelled_) return platform::HidStatus::Aborted;
        if (abort && abort->Consume()) return platform::HidStatus::Aborted;
        HidWriteResult result = bus_->Write(id_, HidReport(buffer, buffer + length), timeoutMs);
        // The writer waits waitMs on the process clock. An abort or cancel during that wait
        // replaces the bus's status, even though the report already reached the device.
        if (result.waitMs) {
            platform::HidStatus waited = platform::WaitHid(result.waitMs, abort, &cancelled_);
            if (waited != platform::HidStatus::Ok) return waited;
        }
        if (result.status == platform::HidStatus::Ok && count) *count = result.written;
        return result.status;
    }

    // Nothing here clears the flag, so every later Write on this handle returns Aborted.
    void Cancel() override { cancelled_ = true; }

private:
    std::shared_ptr<HidBus> bus_;
    uint32_t id_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

// owner_ is declared after bus_, so bus_ is set when NewOwner runs. Each connection gets its own
// owner, so Write's purge touches only its handles.
HidConnection::HidConnection(std::shared_ptr<HidBus> bus) : bus_(std::move(bus)), owner_(bus_->NewOwner()) {}

HidConnection::~HidConnection() = default;

std::vector<platform::HidDeviceInfo> HidConnection::Enumerate() { return bus_->Enumerate(); }

std::unique_ptr<platform::HidHandle> HidConnection::Open(const std::string& path, platform::HidAccess access) {
    uint32_t error = 0;
    const uint32_t id = bus_->Open(path, access, owner_, &error);
    if (!id) {
        platform::SetLastError(error);
        return nullptr;
    }
    // The handle shares ownership of the bus, so the bus outlives it.
    return std::make_unique<SimHandle>(bus_, id);
}

}  // namespace sim
