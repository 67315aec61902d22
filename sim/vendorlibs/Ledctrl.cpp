// "LedCtrl.dll": the graphics-card maker's LED library. GPUs are addressed by
// their GPU index; colours arrive as 0x00BBGGRR. A GPU index the machine does
// not have is journaled and changes nothing.
#include "sim/vendorlibs/Vendorstate.h"

using sim::VendorState;

#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

// Hands a test or tool this library's VendorControl, found by the name kVendorControlEntry.
TALV_EXPORT sim::VendorControl* TalvSimVendorControl() { return &VendorState::Instance(); }

TALV_EXPORT uint32_t GetGpuCount() {
    VendorState::Instance().Record("GetGpuCount", {});
    // The count comes from the description's GetGpuCount answer, default 0; it also bounds which
    // GPU indices have a device.
    return static_cast<uint32_t>(VendorState::Instance().Answer("GetGpuCount"));
}

TALV_EXPORT uint32_t Initialize(uint32_t index) {
    VendorState& state = VendorState::Instance();
    state.Record("Initialize", {index});
    // A GPU the machine lacks answers 0; otherwise Initialize.N is used, falling back to the
    // Initialize answer.
    if (!state.HasDevice(static_cast<int>(index))) return 0;
    return static_cast<uint32_t>(state.Answer("Initialize." + std::to_string(index)));
}

TALV_EXPORT void SetLed(uint32_t index, uint32_t colour) {
    VendorState::Instance().Record("SetLed", {index, colour});
    // The colour is stored decoded: 0x000000FF (red in BGR) becomes 0x00FF0000.
    VendorState::Instance().Show(static_cast<int>(index), "static", sim::FromBgr(colour), {});
}

TALV_EXPORT void StaticOff(uint32_t index) {
    VendorState::Instance().Record("StaticOff", {index});
    // Off keeps colour 0 and no values.
    VendorState::Instance().Show(static_cast<int>(index), "off", 0, {});
}

TALV_EXPORT void Breathing(uint32_t index, uint32_t colour, uint32_t a, uint32_t period) {
    VendorState::Instance().Record("Breathing", {index, colour, a, period});
    // a and period are kept as given, in order, after the decoded colour.
    VendorState::Instance().Show(static_cast<int>(index), "breathing", sim::FromBgr(colour), {a, period});
}

TALV_EXPORT void Pulse(uint32_t index, uint32_t colour, uint32_t a, uint32_t on, uint32_t off) {
    VendorState::Instance().Record("Pulse", {index, colour, a, on, off});
    VendorState::Instance().Show(static_cast<int>(index), "pulse", sim::FromBgr(colour), {a, on, off});
}

TALV_EXPORT void Rainbow(uint32_t index, uint32_t speed) {
    VendorState::Instance().Record("Rainbow", {index, speed});
    VendorState::Instance().Show(static_cast<int>(index), "rainbow", 0, {speed});
}

TALV_EXPORT void Save(uint32_t index) {
    VendorState::Instance().Record("Save", {index});
    // Each Save adds one to the GPU's saves count; an unknown index changes nothing.
    VendorState::Instance().Save(static_cast<int>(index));
}
