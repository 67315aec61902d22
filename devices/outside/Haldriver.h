#pragma once
// The state and steps the five lighting-HAL drivers share: the server created
// by class id, its device objects and their descriptions, the colour buffer,
// and the effect calls of both code styles.
//
// One lock guards all of it: the UI thread runs Init (again on resume or after
// a device change) while SyncAllThread, DimmSyncThread and ChromaSetColorThread
// call SetEffect and StepEffect on the same object, so a re-run never empties
// the device list under a caller. Every reference the driver takes (server,
// devices, the thread's COM initialisation) is given back when it starts over
// or is destroyed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "devices/outside/Halxml.h"
#include "platform/Lightinghal.h"

enum class HalCodeStyle {
    First,   // codes 1 to 5 and 255, all as colours
    Second,  // codes 0 and 1 as colours, 2 to 13 as effects
};

struct HalDriverTraits {
    const char* tag;
    std::span<const char* const> classIds;  // tried in order
    const char* countLabel;
    bool cycleComOnEmptyServer;  // a server without devices: release it and start COM over
    bool checkFetch;             // a fetch that brings no device makes the driver unsupported
    bool cycleComWhenUnsupported;
    HalCodeStyle style;
    const char* supported;
    const char* unsupported;
};

class HalLedDriver {
public:
    // Bounds for what servers and descriptions report.
    static constexpr uint32_t kMaxDevices = 64;
    static constexpr int32_t kMaxLeds = 1024;

    // Probes (again): creates the server, enumerates its devices, reads their
    // descriptions and logs the outcome. Call on a thread that may initialise COM.
    void Init();
    bool IsSupported() const;
    // `colour` 0x00RRGGBB; a code outside the driver's style sends nothing.
    void SetEffect(uint8_t code, uint32_t colour);

    uint32_t DeviceCount() const;
    // LEDs per device, from the first device of the first description; 0 when
    // that is absent, negative or above kMaxLeds (then no colours are sent).
    uint32_t LedCount() const;
    std::vector<LedCapability> Descriptions() const;
    platform::HRESULT CreationResult() const;

    virtual ~HalLedDriver();
    HalLedDriver(const HalLedDriver&) = delete;
    HalLedDriver& operator=(const HalLedDriver&) = delete;

protected:
    explicit HalLedDriver(const HalDriverTraits& traits);
    // Sends `step` of `code` to every device; `period` 0 sends nothing.
    void AdvanceDevices(uint32_t code, uint64_t elapsedMs, uint64_t (*period)(uint32_t code, int64_t speed, uint32_t leds),
                        int64_t speed);

private:
    void StartOver();
    void ReleaseServer();
    void ReleaseDevices();
    void FillAndSend(uint32_t code, uint32_t bgr, bool asEffect);

    const HalDriverTraits& traits_;
    mutable std::mutex lock_;
    bool supported_ = false;
    bool comHeld_ = false;
    platform::IHalServer* server_ = nullptr;
    int serverReferences_ = 0;
    platform::HRESULT result_ = 0;
    std::vector<platform::IHalDevice*> devices_;
    std::vector<LedCapability> descriptions_;
    uint32_t ledCount_ = 0;
    std::vector<uint32_t> colours_;
};

// GetInstance / FreeInstance of each driver class.
template <class T>
class HalSingleton {
public:
    // Created on the first call without any COM activity; unsupported until Init.
    static T* GetInstance() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!instance_) instance_.reset(new T());
        return instance_.get();
    }
    // Destroys the instance; the next GetInstance creates a new one.
    static void FreeInstance() {
        std::lock_guard<std::mutex> guard(lock_);
        instance_.reset();
    }

private:
    static inline std::mutex lock_;
    static inline std::unique_ptr<T> instance_;
};

class ASUSTypeMemV2 final : public HalLedDriver, public HalSingleton<ASUSTypeMemV2> {
public:
    // `speed`: only its low 32 bits count, as a signed number -2 to 2.
    void StepEffect(uint8_t code, uint64_t elapsedMs, int64_t speed);
    uint64_t GetEffectPeriod(uint8_t code, int64_t speed) const;
    // The period table for a device of `leds` LEDs; 0 where the table has none.
    static uint64_t EffectPeriod(uint32_t code, int64_t speed, uint32_t leds);

private:
    friend class HalSingleton<ASUSTypeMemV2>;
    ASUSTypeMemV2();
};

class ASUSTypeSSD final : public HalLedDriver, public HalSingleton<ASUSTypeSSD> {
private:
    friend class HalSingleton<ASUSTypeSSD>;
    ASUSTypeSSD();
};

class ASUSTypeSSDv1 final : public HalLedDriver, public HalSingleton<ASUSTypeSSDv1> {
private:
    friend class HalSingleton<ASUSTypeSSDv1>;
    ASUSTypeSSDv1();
};

class EneExtHDD final : public HalLedDriver, public HalSingleton<EneExtHDD> {
private:
    friend class HalSingleton<EneExtHDD>;
    EneExtHDD();
};

class EneMousePad final : public HalLedDriver, public HalSingleton<EneMousePad> {
private:
    friend class HalSingleton<EneMousePad>;
    EneMousePad();
};
