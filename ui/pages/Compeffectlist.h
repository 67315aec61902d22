#pragma once
// The effects a component channel offers on the components page: one list per
// channel and detected brand, each entry a caption, the brand driver's own
// mode number and the colour and speed controls the page shows while the
// entry is the channel's mode. Mode numbers go to the hub unchanged; they are
// the driver's numbers, not board modes.
#include <cstdint>
#include <span>

// The colour controls of an entry.
enum class CompColorControl : uint8_t {
    Colour,  // wheel and bars enabled with the stored colour; no colour switch
    Switch,  // colour switch shown; the wheel follows the hub's colour switch
    Bars,    // wheel shows its disabled picture, the bars stay usable
    None,    // wheel and bars disabled; no colour switch
};

struct CompEffect {
    const char* caption;  // as shown, with its two leading blanks
    int mode;
    CompColorControl colour;
    bool speed;  // the speed bar is shown too
};

// The list of a channel (CompChannel) with the brand (CompType) the hub
// detected on it; empty for channels and brands without effects.
std::span<const CompEffect> CompEffectsFor(uint8_t channel, int type);
