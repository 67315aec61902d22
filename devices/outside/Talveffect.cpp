/*
 * Gives, for each effect mode, the effect number, colour and four values that SetTALVEffect is
 * sent with. Mode 0 becomes effect 1 with colour 0.
 */
#include "devices/outside/Talveffect.h"

namespace outside {

std::optional<TalvEffectCall> TalvEffect(uint8_t mode, uint32_t argbColour) {
    switch (mode) {
    case 0: return TalvEffectCall{1, 0, {0, 0, 0, 0}};
    // These modes pass through as their own effect number, with the colour and four zeros.
    case 1: case 3: case 5: case 6: return TalvEffectCall{mode, argbColour, {0, 0, 0, 0}};
    case 2: return TalvEffectCall{2, argbColour, {1280, 50, 1280, 100}};
    case 4: return TalvEffectCall{4, argbColour, {300, 0, 0, 0}};
    case 7: return TalvEffectCall{7, argbColour, {10, 0, 0, 0}};
    default: return std::nullopt;
    }
}

}  // namespace outside
