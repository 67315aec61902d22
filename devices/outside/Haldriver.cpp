/*
 * Drives LED devices reached through a COM server. Init tries each class id from the traits in
 * turn and keeps the first server that reports at least one device. It then fetches those devices
 * and parses their descriptions to learn the LED count. Every public call takes lock_, and
 * StartOver releases the devices, each counted server reference and the driver's COM
 * initialisation, so Init can run again. Effect calls fill one colour per LED and send it to each
 * device. The five derived classes differ only in their traits; the memory class adds a period
 * table for stepping effects.
 */
#include "devices/outside/Haldriver.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "devices/outside/Outsidecommon.h"

HalLedDriver::HalLedDriver(const HalDriverTraits& traits) : traits_(traits) {}

HalLedDriver::~HalLedDriver() {
    std::lock_guard<std::mutex> guard(lock_);
    // Taking lock_ makes destruction wait for a call that is running on another thread.
    StartOver();
}

void HalLedDriver::ReleaseDevices() {
    for (platform::IHalDevice* device : devices_) device->Release();
    devices_.clear();
}

void HalLedDriver::ReleaseServer() {
    // serverReferences_ counts the references this driver took: 2 after a successful create (the
    // creation plus its AddRef). Each is released once, and with 0 the loop does nothing.
    for (; serverReferences_ > 0; --serverReferences_) server_->Release();
    server_ = nullptr;
}

void HalLedDriver::StartOver() {
    supported_ = false;
    ReleaseDevices();
    descriptions_.clear();
    colours_.clear();
    ledCount_ = 0;
    ReleaseServer();
    // comHeld_ ensures CoUninitialize only balances a CoInitialize this driver made.
    if (comHeld_) platform::CoUninitialize();
    comHeld_ = false;
}

void HalLedDriver::Init() {
    std::lock_guard<std::mutex> guard(lock_);
    StartOver();
    platform::CoInitialize();
    comHeld_ = true;

    const platform::Guid iid = *platform::ParseGuid(platform::kHalServerInterface);
    uint32_t count = 0;
    for (const char* classId : traits_.classIds) {
        outside::Log(traits_.tag, "CoCreateInstance before", LogColour::Red);
        void* object = nullptr;
        result_ = platform::CoCreateInstance(*platform::ParseGuid(classId), nullptr, platform::CLSCTX_INPROC_SERVER,
                                             iid, &object);
        outside::Log(traits_.tag, "HAL:" + std::to_string(reinterpret_cast<uintptr_t>(object)), LogColour::Green);
        outside::Log(traits_.tag, "hr:" + std::to_string(static_cast<uint32_t>(result_)), LogColour::Green);
        // A failed creation leaves object null and moves on to the next class id; result_ keeps
        // the last creation's result either way.
        if (object == nullptr) continue;
        server_ = static_cast<platform::IHalServer*>(object);
        serverReferences_ = 1;
        server_->AddRef();
        ++serverReferences_;
        outside::Log(traits_.tag, "AddRef", LogColour::Red);
        count = 0;
        // With a null array, this call serves only for the count that decides whether this server
        // is kept.
        server_->EnumerateDevices(nullptr, &count);
        outside::Log(traits_.tag, traits_.countLabel + std::to_string(static_cast<int32_t>(count)), LogColour::Green);
        if (count > 0) {
            supported_ = true;
            break;
        }
        // Nothing to drive here: give this server back before the next class id.
        ReleaseServer();
        if (traits_.cycleComOnEmptyServer) {
            platform::CoUninitialize();
            platform::CoInitialize();
        }
    }

    if (supported_) {
        // The count comes from outside: never more entries than a machine can have.
        std::vector<platform::IHalDevice*> fetched(std::min(count, kMaxDevices), nullptr);
        uint32_t got = static_cast<uint32_t>(fetched.size());
        server_->EnumerateDevices(fetched.data(), &got);
        // The server may write back a larger count than the array holds, so it is clamped again
        // before the array is read; null entries are skipped.
        got = std::min(got, static_cast<uint32_t>(fetched.size()));
        for (uint32_t i = 0; i < got; ++i)
            if (fetched[i] != nullptr) devices_.push_back(fetched[i]);
        // With checkFetch set, a server that reported devices but returned none counts as
        // unsupported. Without it, supported_ stays true with no devices, and effect calls loop
        // over nothing.
        if (traits_.checkFetch && devices_.empty()) {
            outside::Log(traits_.tag, "Enumerate fail. DeviceCount change to 0.", LogColour::Red);
            supported_ = false;
        }
    }

    if (supported_) {
        for (platform::IHalDevice* device : devices_) {
            platform::BSTR text = nullptr;
            device->GetDescription(&text);
            LedCapability capability;
            ParseHalXml(text, &capability);  // a text that does not parse leaves an empty record
            descriptions_.push_back(std::move(capability));
            platform::SysFreeString(text);
        }
        int32_t leds = 0;
        // The first device's first layout sets the LED count for all devices; an empty description
        // gives 0.
        if (!descriptions_.empty() && !descriptions_.front().device.empty())
            leds = descriptions_.front().device.front().layout.led_count;
        // A count outside 1 to kMaxLeds becomes 0, which makes every later effect call a no-op
        // through FillAndSend.
        ledCount_ = leds > 0 && leds <= kMaxLeds ? static_cast<uint32_t>(leds) : 0;
        colours_.assign(ledCount_, 0);
        outside::Log(traits_.tag, traits_.supported, LogColour::Green);
        return;
    }

    outside::Log(traits_.tag, traits_.unsupported, LogColour::Red);
    // After the loop, a server is still held only if it reported devices but the fetch left none.
    if (traits_.cycleComWhenUnsupported && server_ != nullptr) {
        ReleaseServer();
        platform::CoUninitialize();
        platform::CoInitialize();
    }
}

bool HalLedDriver::IsSupported() const {
    std::lock_guard<std::mutex> guard(lock_);
    return supported_;
}

uint32_t HalLedDriver::DeviceCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<uint32_t>(devices_.size());
}

uint32_t HalLedDriver::LedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ledCount_;
}

std::vector<LedCapability> HalLedDriver::Descriptions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return descriptions_;
}

platform::HRESULT HalLedDriver::CreationResult() const {
    std::lock_guard<std::mutex> guard(lock_);
    return result_;
}

void HalLedDriver::FillAndSend(uint32_t code, uint32_t bgr, bool asEffect) {
    // Runs with lock_ already held by SetEffect; the buffer has ledCount_ entries.
    if (ledCount_ == 0) return;
    for (platform::IHalDevice* device : devices_) {
        // Refilled for every device: a server may keep or change what it was given.
        std::fill(colours_.begin(), colours_.end(), bgr);
        if (asEffect)
            device->ApplyEffect(code, colours_.data(), ledCount_, 0, 1);
        else
            device->ApplyColors(code, colours_.data(), ledCount_);
    }
}

void HalLedDriver::SetEffect(uint8_t code, uint32_t colour) {
    const uint32_t bgr = outside::ToBgr(colour);
    std::lock_guard<std::mutex> guard(lock_);
    // First-style servers take only codes 1 to 5 and 255, always as plain colours. Second-style
    // servers send 0 and 1 as colours and 2 to 13 as effects, and drop anything above 13.
    if (traits_.style == HalCodeStyle::First) {
        if ((code >= 1 && code <= 5) || code == 255) FillAndSend(code, bgr, false);
        return;
    }
    if (code <= 1)
        FillAndSend(code, bgr, false);
    else if (code <= 13)
        FillAndSend(code, bgr, true);
}

void HalLedDriver::AdvanceDevices(uint32_t code, uint64_t elapsedMs,
                                  uint64_t (*period)(uint32_t code, int64_t speed, uint32_t leds), int64_t speed) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t length = period(code, speed, ledCount_);
    if (length == 0) return;  // no step for an effect without a period
    // Example: 100 ms elapsed with a period of 50 gives step 100 * 30 / 50 = 60.
    const uint64_t step = elapsedMs * 30 / length;
    for (platform::IHalDevice* device : devices_) device->AdvanceEffect(code, step);
}

namespace {

constexpr const char* kMemoryClasses[] = {platform::kHalMemoryV2Class};
constexpr const char* kSsdClasses[] = {platform::kHalSsdClass, platform::kHalSsdAltClass};
constexpr const char* kSsdV1Classes[] = {platform::kHalSsdV1Class};
constexpr const char* kExtHddClasses[] = {platform::kHalExtHddClass};
constexpr const char* kMousePadClasses[] = {platform::kHalMousePadClass};

constexpr HalDriverTraits kMemoryV2{"MemCtrl", kMemoryClasses, "MemCount = ", true, false, false,
                                    HalCodeStyle::Second, "ASUS Type Mem v2 Support!",
                                    "ASUS Type Mem v2 Not Support!"};
constexpr HalDriverTraits kSsd{"SSDCtrl", kSsdClasses, "DeviceCount = ", false, true, true, HalCodeStyle::Second,
                               "ASUS Type SSD Support!", "ASUS Type SSD Not Support!"};
constexpr HalDriverTraits kSsdV1{"SSDCtrl", kSsdV1Classes, "SSDCount = ", false, false, true, HalCodeStyle::First,
                                 "ASUS Type SSD v1 Support!", "ASUS Type SSD v1 Not Support!"};
constexpr HalDriverTraits kExtHdd{"ExtHddCtrl", kExtHddClasses, "DeviceCount = ", false, true, true,
                                  HalCodeStyle::Second, "ENE Type EXTHDD Support!", "ENE Type EXTHDD Not Support!"};
constexpr HalDriverTraits kMousePad{"MousePadCtrl", kMousePadClasses, "DeviceCount = ", false, true, true,
                                    HalCodeStyle::Second, "ENE Type MousePad Support!",
                                    "ENE Type MousePad Not Support!"};

// Periods of codes 2 to 13 at speeds -2 to 2; code 12 is computed from the LED count.
constexpr uint64_t kPeriods[12][5] = {
    {10, 20, 30, 40, 50},   {30, 35, 40, 45, 50},    {9, 20, 31, 42, 53}, {20, 25, 30, 35, 40},
    {10, 20, 30, 40, 50},   {60, 80, 100, 120, 140}, {60, 80, 100, 120, 140}, {33, 40, 47, 54, 61},
    {33, 40, 47, 54, 61},   {26, 33, 40, 47, 54},    {0, 0, 0, 0, 0},     {18, 25, 32, 39, 46},
};
// Code 12: half the LEDs times a factor per speed, in thousandths. Speed 0 takes
// the factor halfway between its neighbours, so the row rises evenly as the others do.
constexpr uint64_t kYoYoFactors[5] = {14375, 18750, 23125, 27500, 31875};

}  // namespace

ASUSTypeMemV2::ASUSTypeMemV2() : HalLedDriver(kMemoryV2) {}
ASUSTypeSSD::ASUSTypeSSD() : HalLedDriver(kSsd) {}
ASUSTypeSSDv1::ASUSTypeSSDv1() : HalLedDriver(kSsdV1) {}
EneExtHDD::EneExtHDD() : HalLedDriver(kExtHdd) {}
EneMousePad::EneMousePad() : HalLedDriver(kMousePad) {}

uint64_t ASUSTypeMemV2::EffectPeriod(uint32_t code, int64_t speed, uint32_t leds) {
    if (code <= 1) return 1;
    // The speed is cut to its low 32 bits and read as signed. Only -2 to 2 select a column; any
    // other value gives period 0, and AdvanceDevices then sends no step.
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(speed)));
    if (code > 13 || s < -2 || s > 2) return 0;
    const size_t column = static_cast<size_t>(s + 2);
    // Example: 40 LEDs at speed 0 give 20 * 23125 / 1000 = 462.
    if (code == 12) return uint64_t{leds / 2} * kYoYoFactors[column] / 1000;
    // Row code - 2 covers codes 2 to 13; code 12's row is all zeros and is never read here.
    return kPeriods[code - 2][column];
}

uint64_t ASUSTypeMemV2::GetEffectPeriod(uint8_t code, int64_t speed) const {
    return EffectPeriod(code, speed, LedCount());
}

void ASUSTypeMemV2::StepEffect(uint8_t code, uint64_t elapsedMs, int64_t speed) {
    // AdvanceDevices holds lock_ and passes ledCount_ itself, which is why EffectPeriod takes the
    // count as a parameter instead of calling the locking LedCount.
    AdvanceDevices(code, elapsedMs, &ASUSTypeMemV2::EffectPeriod, speed);
}
