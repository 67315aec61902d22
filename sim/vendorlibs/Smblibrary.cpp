// The entry points every memory maker's SMBus library shares: opening and
// closing the library's bus access, and the module check.
#include "sim/vendorlibs/Vendorstate.h"

using sim::VendorState;

#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

TALV_EXPORT uint32_t InitializeSMB(uintptr_t argument) {
    VendorState& state = VendorState::Instance();
    state.Record("InitializeSMB", {static_cast<int64_t>(argument)});
    uint32_t result = static_cast<uint32_t>(state.Answer("InitializeSMB"));
    if ((result & 0xFF) != 0) state.SetOpen(true);
    return result;
}

TALV_EXPORT void ShutdownSMB() {
    VendorState::Instance().Record("ShutdownSMB", {});
    VendorState::Instance().SetOpen(false);
}

TALV_EXPORT uint32_t CheckSPD() {
    VendorState::Instance().Record("CheckSPD", {});
    return static_cast<uint32_t>(VendorState::Instance().Answer("CheckSPD"));
}
