// "Phison.dll": the SSD maker's LED library. Colours arrive as 0x00BBGGRR.
#include "sim/vendorlibs/Vendorstate.h"

using sim::VendorState;

#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Journals the colour as passed, in BGR, ahead of the effect values, but stores it on device 0
// decoded to 0x00RRGGBB; the stored values exclude the colour.
void Effect(const char* entry, const char* effect, uint32_t bgr, std::initializer_list<int64_t> values) {
    VendorState& state = VendorState::Instance();
    std::vector<int64_t> args{bgr};
    args.insert(args.end(), values);
    state.Record(entry, args);
    state.Show(0, effect, sim::FromBgr(bgr), std::vector<int64_t>(values));
}
// For effects without a colour: the journal holds only the values, and the device's colour becomes
// 0.
void Plain(const char* entry, const char* effect, std::initializer_list<int64_t> values) {
    VendorState& state = VendorState::Instance();
    state.Record(entry, values);
    state.Show(0, effect, 0, std::vector<int64_t>(values));
}
}  // namespace

TALV_EXPORT sim::VendorControl* TalvSimVendorControl() { return &VendorState::Instance(); }

TALV_EXPORT int32_t scan_driver() {
    VendorState::Instance().Record("scan_driver", {});
    // With no description line this is -1, meaning no drive; a nohw build always answers -1.
    return static_cast<int32_t>(VendorState::Instance().Answer("scan_driver"));
}

TALV_EXPORT void set_off() { Plain("set_off", "off", {}); }
// Reset is stored as the effect named default, with colour 0.
TALV_EXPORT void reset() { Plain("reset", "default", {}); }
TALV_EXPORT void set_static_color(uint32_t colour) { Effect("set_static_color", "static", colour, {}); }
TALV_EXPORT void set_breathing(uint32_t colour, uint32_t level) {
    Effect("set_breathing", "breathing", colour, {level});
}
TALV_EXPORT void set_blink(uint32_t colour, uint32_t on, uint32_t off) {
    Effect("set_blink", "blink", colour, {on, off});
}
TALV_EXPORT void set_color_cycle(uint32_t colour, uint32_t speed) {
    Effect("set_color_cycle", "color cycle", colour, {speed});
}
TALV_EXPORT void set_random(uint32_t speed) { Plain("set_random", "random", {speed}); }
TALV_EXPORT void set_wave(uint32_t speed) { Plain("set_wave", "wave", {speed}); }
// speed and direction are kept in that order.
TALV_EXPORT void set_rainbow(uint32_t speed, uint32_t direction) {
    Plain("set_rainbow", "rainbow", {speed, direction});
}
TALV_EXPORT void set_two_blink(uint32_t colour, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Effect("set_two_blink", "two blink", colour, {a, b, c, d});
}
TALV_EXPORT void get_fw_version(uint8_t* major) {
    VendorState::Instance().Record("get_fw_version", {});
    // The firmware major comes from the fw answer, default 1, cut to a byte; a null pointer is
    // only journaled.
    if (major != nullptr) *major = static_cast<uint8_t>(VendorState::Instance().Answer("fw"));
}
