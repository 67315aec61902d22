// "MsIo32_Galax.dll" and "MsIo32_UH.dll": the effect form of the memory
// makers' SMBus library (the build names which one). Colours arrive as
// 0xFFRRGGBB.
#include "sim/vendorlibs/Vendorstate.h"

using sim::VendorState;

#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

TALV_EXPORT sim::VendorControl* TalvSimVendorControl() { return &VendorState::Instance(); }

TALV_EXPORT void SetTALVEffect(uint32_t effect, uint32_t colour, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    VendorState& state = VendorState::Instance();
    state.Record("SetTALVEffect", {effect, colour, a, b, c, d});
    state.Show(0, "talv " + std::to_string(effect & 0xFF), sim::FromArgb(colour), {a, b, c, d});
}

TALV_EXPORT void SetGalaxEffect(uint32_t effect, uint32_t a, uint32_t b, uint32_t colour) {
    VendorState& state = VendorState::Instance();
    state.Record("SetGalaxEffect", {effect, a, b, colour});
    state.Show(0, "galax " + std::to_string(effect & 0xFF), sim::FromArgb(colour), {a, b});
}

TALV_EXPORT void RGBSMBCMD(uint32_t command) { VendorState::Instance().Record("RGBSMBCMD", {command}); }
