/*
 * Builds the key/value list a card's settings section should hold when its fan curves are those of
 * a newly seen adapter. Nine identity and tuning keys come first. Each of three profiles then adds
 * five fan-curve points, as FanSpeed/FanTemp pairs, followed by its power and temperature limits.
 */
#include "Settingsfile.h"

namespace gputest {

KeyValues ExpectedSection(const SectionValues& values) {
    // Profile 0 unset, 1 flat at 20 % from 50 degrees, 2 rising to 100 % at 90 degrees.
    const int curves[3][5][2] = {
        {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
        {{20, 50}, {20, 50}, {20, 50}, {20, 50}, {20, 50}},
        {{0, 50}, {20, 50}, {30, 70}, {60, 85}, {100, 90}},
    };
    KeyValues out = {
        {"Bus", std::to_string(values.bus)},
        {"UDID", values.udid},
        {"AdapterName", values.name},
        {"TweakerMode", "1"},
        {"UserGpuClock", std::to_string(values.gpuClock)},
        {"UserGpuVoltage", std::to_string(values.gpuVoltage)},
        {"UserMemClock", std::to_string(values.memClock)},
        {"UserMemVoltage", std::to_string(values.memVoltage)},
        {"FanMode", std::to_string(values.fanMode)},
    };
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 5; ++k) {
            // Points are named profile then index: p=2, k=4 gives FanSpeed2_4=100 and
            // FanTemp2_4=90.
            std::string point = std::to_string(p) + "_" + std::to_string(k);
            out.emplace_back("FanSpeed" + point, std::to_string(curves[p][k][0]));
            out.emplace_back("FanTemp" + point, std::to_string(curves[p][k][1]));
        }
        // Every profile gets the same two limits, so the list holds 9 + 3 × (5 × 2 + 2) = 45 keys.
        out.emplace_back("PowerLimit" + std::to_string(p), std::to_string(values.power));
        out.emplace_back("TempLimit" + std::to_string(p), std::to_string(values.temperature));
    }
    return out;
}

}  // namespace gputest
