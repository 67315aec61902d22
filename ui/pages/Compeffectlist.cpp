/*
 * Picks the effect list a lighting device offers, from its channel and type. Each entry pairs a
 * caption, padded with two leading spaces, with a number, a control kind and a flag, and one list
 * can serve several devices. CompEffectsFor walks kLists in order and answers the first list whose
 * channel matches and whose type matches or is kAnyType, else an empty span.
 */
#include "ui/pages/Compeffectlist.h"

#include <array>

#include "devices/sync/Comphub.h"

namespace {

// One-letter aliases keep each entry on one short line; each names a CompColorControl kind.
constexpr auto C = CompColorControl::Colour;
constexpr auto S = CompColorControl::Switch;
constexpr auto B = CompColorControl::Bars;
constexpr auto N = CompColorControl::None;

// The lighting-HAL devices' effects: ASUS-type memory (second generation) and
// SSD, the external drive and the mouse pad.
constexpr CompEffect kHalList[] = {
    {"  Static", 1, C, false},         {"  Breathing", 2, C, false},
    {"  Flashing", 3, C, false},       {"  ColorCycle", 4, N, false},
    {"  Rainbow", 5, N, false},        {"  Breathing Rainbow", 6, N, false},
    {"  Comet", 7, C, false},          {"  Comet Rainbow", 8, N, false},
    {"  Moving Flash", 9, C, false},   {"  Moving Flash Rainbow", 10, N, false},
    {"  Wave", 11, N, false},          {"  Glowing YoYo", 12, N, false},
    {"  Starry Night", 13, N, false},
};

// Entry numbers are not positions: this list ends with 255, and others start at 0 or 2 or skip
// values, so an entry's number cannot be derived from its index.
constexpr CompEffect kAsusMemory[] = {
    {"  Static", 1, C, false},     {"  Breathing", 2, C, false}, {"  Strobe", 3, C, false},
    {"  ColorCycle", 4, N, false}, {"  Default", 255, N, false},
};

constexpr CompEffect kPatriot[] = {
    {"  Breathing", 1, S, false}, {"  Viper", 2, S, false},  {"  Heartbeat", 3, S, false},
    {"  Marquee", 4, S, false},   {"  Raindrop", 5, S, false}, {"  Aurora", 6, N, false},
    {"  Static", 7, C, false},    {"  ColorCycle", 8, N, false},
};

constexpr CompEffect kKingston[] = {
    {"  Running", 2, S, false},      {"  Breath", 3, S, false},  {"  Color Cycle", 4, N, false},
    {"  Rainbow", 5, N, false},      {"  Blink", 6, S, false},   {"  Double Blink", 7, S, false},
    {"  Meteor", 8, S, false},       {"  Static", 9, C, false},
};

constexpr CompEffect kVcolor[] = {
    {"  Static", 1, C, false}, {"  Pulse", 2, C, false}, {"  Flash", 3, S, false},  {"  Color Cycle", 4, N, false},
    {"  Meteor", 5, S, false}, {"  Wave", 6, N, false},  {"  Ripple", 7, N, false},
};

constexpr CompEffect kCorsair[] = {
    {"  Color Shift", 0, N, false}, {"  Color Pulse", 1, S, false}, {"  Rainbow Wave", 3, N, false},
    {"  Color Wave", 4, S, false},  {"  Visor", 5, S, false},       {"  Rain", 6, S, false},
    {"  Marquee", 7, S, false},     {"  Rainbow", 8, N, false},     {"  Sequential", 9, N, false},
    {"  Static", 16, C, false},
};

constexpr CompEffect kGalax[] = {
    {"  Static", 1, C, false},     {"  Breathing", 2, C, false},   {"  Flash", 3, C, false},
    {"  DoubleFlash", 4, C, false}, {"  Rainbow", 5, N, false},    {"  Aurora", 6, N, false},
    {"  Meteor", 7, N, false},     {"  Marquee", 8, N, false},     {"  Twinkling", 9, N, false},
    {"  ColorCycle", 10, N, false}, {"  Cycling", 11, B, false},   {"  Wave", 12, N, false},
};

constexpr CompEffect kCorsairCmr[] = {
    {"  Solid", 0, C, false},
    {"  Single Color Pulse", 1, C, false},
    {"  Color Shift", 2, N, false},
    {"  Color Pulse", 3, N, false},
};

constexpr CompEffect kUh[] = {
    {"  Static", 1, C, false},
    {"  Breathing", 2, C, false},
    {"  Cycling", 4, B, false},
    {"  Wave", 7, N, false},
};

constexpr CompEffect kEvag[] = {
    {"  Static", 1, C, false},
    {"  Breathing", 2, C, false},
    {"  Pulse", 3, C, false},
    {"  Rainbow", 4, N, false},
};

// The only list that sets the flag, on every entry except Static.
constexpr CompEffect kPhison[] = {
    {"  Breathing", 1, C, true}, {"  Default", 2, N, true},    {"  Static", 3, C, false},
    {"  Blink", 4, C, true},     {"  ColorCycle", 5, C, true}, {"  Random", 6, N, true},
    {"  Wave", 7, N, true},      {"  Rainbow", 8, N, true},    {"  Two Blink", 9, C, true},
};

// The first-generation SSD list; its caption "ColorCyle" is the device's own.
constexpr CompEffect kAsusSsdV1[] = {
    {"  Static", 1, C, false},    {"  Breathing", 2, C, false}, {"  Strobe", 3, C, false},
    {"  ColorCyle", 4, N, false}, {"  Default", 255, N, false},
};

// Matches any type of its channel, so it has to come after that channel's named types.
constexpr int kAnyType = -1;

struct ListChoice {
    uint8_t channel;
    int type;  // kAnyType: every type of the channel not named before it
    std::span<const CompEffect> entries;
};

// Order matters because the first match wins: a kAnyType entry ahead of a named type of the same
// channel would hide it.
constexpr ListChoice kLists[] = {
    {CompDram, 1, kAsusMemory},
    {CompDram, comptype::Patriot, kPatriot},
    {CompDram, comptype::Kingston, kKingston},
    {CompDram, comptype::Vcolor, kVcolor},
    {CompDram, comptype::Corsair, kCorsair},
    {CompDram, comptype::Galax, kGalax},
    {CompDram, comptype::CorsairCMR, kCorsairCmr},
    {CompDram, comptype::AsusV2, kHalList},
    {CompDram, comptype::UH, kUh},
    {CompVGA, comptype::Evag, kEvag},
    {CompSSD, comptype::AsusSsd, kHalList},
    {CompSSD, comptype::Phison, kPhison},
    {CompSSD, kAnyType, kAsusSsdV1},
    {CompExtHdd, comptype::Ene, kHalList},
    {CompMousePad, comptype::Ene, kHalList},
};

}  // namespace

// A linear search over kLists: CompSSD with comptype::Phison reaches the twelfth choice and
// returns kPhison, while CompVGA with a type other than Evag finds nothing.
std::span<const CompEffect> CompEffectsFor(uint8_t channel, int type) {
    for (const ListChoice& choice : kLists)
        if (choice.channel == channel && (choice.type == type || choice.type == kAnyType)) return choice.entries;
    // An empty span has size zero, so a caller looping over it shows no effects.
    return {};
}
