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
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Lightinghal.h"
#include "sim/outside/Outsideprofile.h"

namespace sim {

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
    explicit HalDevice(HalDeviceSpec spec);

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

private:
    HalDeviceSpec spec_;
    std::atomic<int> references_{0};
    mutable std::mutex lock_;
    HalDeviceView view_;
};

class HalServer final : public platform::IHalServer {
public:
    explicit HalServer(const std::vector<HalDeviceSpec>& devices);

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

private:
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

private:
    std::vector<std::pair<platform::Guid, std::unique_ptr<HalServer>>> servers_;
};

// The description a device of `leds` LEDs gives by default.
std::string HalDescription(const HalDeviceSpec& spec, int id);

}  // namespace sim
