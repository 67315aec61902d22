// "MsIo32.dll": the memory maker's SMBus library. Pattern and colour are kept
// apart, as the modules keep them: a pattern keeps the colour and a colour
// keeps the pattern.
#include "sim/vendorlibs/Vendorstate.h"

using sim::VendorState;

#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

TALV_EXPORT sim::VendorControl* TalvSimVendorControl() { return &VendorState::Instance(); }

TALV_EXPORT void SetPattern(uint32_t pattern, uint32_t value) {
    VendorState& state = VendorState::Instance();
    state.Record("SetPattern", {pattern, value});
    state.Modify(0, [&](sim::VendorDevice& device) {
        device.effect = "pattern";
        device.values = {pattern & 0xFF, value & 0xFF};
    });
}

TALV_EXPORT void SetRGB(uint32_t region, uint32_t red, uint32_t green, uint32_t blue) {
    VendorState& state = VendorState::Instance();
    state.Record("SetRGB", {region, red, green, blue});
    state.Modify(0, [&](sim::VendorDevice& device) { device.colour = sim::FromBytes(red, green, blue); });
}

TALV_EXPORT void RGBI2CMode(uint32_t mode) { VendorState::Instance().Record("RGBI2CMode", {mode}); }
