#pragma once
// Simulated lighting-HAL servers: in-process servers registered by class id in
// the layer's class registry, each with device objects whose description,
// colours and effect steps can be inspected.
//
// Where the outside servers' behaviour is not written down, the models take
// the simplest reading: ApplyColors shows one colour per LED at once,
// ApplyEffect starts the effect at step 0 with its colours, AdvanceEffect moves
// a running effect to the step given. The objects are owned by `HalServers`
// and are never deleted by Release; their reference counts are kept so tests
// see that every reference taken is given back.
//
// A server can be unplugged (the external drive, the mouse pad): it then
// enumerates no device, and its devices refuse every call with
// kHalDeviceNotConnected and keep showing what they showed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Lightinghal.h"
#include "sim/outside/Outsideprofile.h"

namespace sim {

// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED): what an unplugged device answers.
constexpr platform::HRESULT kHalDeviceNotConnected = static_cast<platform::HRESULT>(0x8007048Fu);

// What a device shows now and how it got there.
struct HalDeviceView {
    std::string how = "none";       // "colors" or "effect"
    uint32_t code = 0;
    std::vector<uint32_t> colours;  // 0x00BBGGRR as received, one per LED
    uint32_t arg1 = 0, arg2 = 0;    // ApplyEffect's last two arguments
    uint64_t step = 0;
    int colourCalls = 0, effectCalls = 0, advanceCalls = 0, descriptionCalls = 0;
};

class HalDevice final : public platform::IHalDevice {
public:
    // `present` says whether the device is plugged in (none: always).
    explicit HalDevice(HalDeviceSpec spec, std::function<bool()> present = {});

    platform::HRESULT QueryInterface(const platform::Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT GetDescription(platform::BSTR* description) override;
    platform::HRESULT ApplyColors(uint32_t code, const uint32_t* colours, uint32_t count) override;
    platform::HRESULT AdvanceEffect(uint32_t code, uint64_t step) override;
    platform::HRESULT ApplyEffect(uint32_t code, const uint32_t* colours, uint32_t count, uint32_t arg1,
                                  uint32_t arg2) override;

    HalDeviceView Shown() const;
    int References() const { return references_.load(); }
    std::string Description() const;
    // What the device shows at start (kept from an earlier run); the call counts stay.
    void Restore(const HalDeviceView& shown);
    // Called after every change, with the lock held so the calls come in the
    // order of the changes. Set before the device is used.
    void OnChange(std::function<void(const HalDeviceView&)> hook) { onChange_ = std::move(hook); }

private:
    bool Present() const { return !present_ || present_(); }
    // Under lock_.
    void Changed();

    HalDeviceSpec spec_;
    std::function<bool()> present_;
    std::function<void(const HalDeviceView&)> onChange_;
    std::atomic<int> references_{0};
    mutable std::mutex lock_;
    HalDeviceView view_;
};

class HalServer final : public platform::IHalServer {
public:
    explicit HalServer(const std::vector<HalDeviceSpec>& devices, std::string id = {});

    platform::HRESULT QueryInterface(const platform::Guid& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT EnumerateDevices(platform::IHalDevice** devices, uint32_t* count) override;

    size_t DeviceCount() const { return devices_.size(); }
    HalDevice& Device(size_t index) { return *devices_.at(index); }
    int References() const { return references_.load(); }
    int Creations() const { return creations_.load(); }
    void CountCreation() { ++creations_; }
    // The next `times` enumerations that hand out devices find none (a
    // device gone between the count and the fetch).
    void LoseDevicesOnFetch(int times) { lostFetches_ = times; }
    // What the count query answers instead of the real number (a server
    // reporting more than it has).
    void ClaimCount(uint32_t count) { claimed_ = count; }

    const std::string& Id() const { return id_; }
    // Plugs the server's devices in or out.
    void SetPresent(bool present) { present_ = present; }
    // Presence asked of `source` on every call instead (a server in another
    // process than the one plugging it). Set before the server is used.
    void WatchPresence(std::function<bool()> source) { presenceSource_ = std::move(source); }
    bool Present() const { return presenceSource_ ? presenceSource_() : present_.load(); }

private:
    std::string id_;
    std::atomic<bool> present_{true};
    std::function<bool()> presenceSource_;
    std::vector<std::unique_ptr<HalDevice>> devices_;
    std::atomic<int> references_{0};
    std::atomic<int> creations_{0};
    std::atomic<int> lostFetches_{0};
    std::atomic<int64_t> claimed_{-1};
};

// The servers of one simulated machine, registered while the object lives.
class HalServers {
public:
    HalServers() = default;
    explicit HalServers(const std::vector<HalServerSpec>& specs);
    ~HalServers();
    HalServers(const HalServers&) = delete;
    HalServers& operator=(const HalServers&) = delete;

    // Registers a server under `clsid` (replacing one there).
    HalServer& Add(const platform::Guid& clsid, const std::vector<HalDeviceSpec>& devices);
    HalServer& Add(const HalServerSpec& spec) { return Add(spec.clsid, spec.devices); }
    // Unregisters `clsid` (the server object stays for inspection).
    void Remove(const platform::Guid& clsid);
    // The server added last under `clsid`, registered or not; null when none was.
    HalServer* Find(const platform::Guid& clsid);
    // The server registered last under a name: its id (HalIdOf) or its braced
    // class id. Null for none.
    HalServer* Find(const std::string& name);

private:
    std::vector<std::pair<platform::Guid, std::unique_ptr<HalServer>>> servers_;
};

// The description a device of `leds` LEDs gives by default.
std::string HalDescription(const HalDeviceSpec& spec, int id);

}  // namespace sim
