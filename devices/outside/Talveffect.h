#pragma once
// The SetTALVEffect call of "MsIo32_Galax.dll" and "MsIo32_UH.dll": the six
// arguments each effect mode is sent with.
#include <array>
#include <cstdint>
#include <optional>

namespace outside {

using SetTalvEffectFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

struct TalvEffectCall {
    uint32_t effect;
    uint32_t colour;
    std::array<uint32_t, 4> values;
};

// Modes 0 to 7 (0: effect 1 with colour 0); nothing for 8 and above.
std::optional<TalvEffectCall> TalvEffect(uint8_t mode, uint32_t argbColour);

inline void SendTalvEffect(SetTalvEffectFn fn, const TalvEffectCall& call) {
    fn(call.effect, call.colour, call.values[0], call.values[1], call.values[2], call.values[3]);
}

}  // namespace outside
