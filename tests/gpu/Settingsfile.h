#pragma once
// What a card's section of the video-card settings file holds, key by key and
// in the order the file keeps them, for a card whose fan curves are those of a
// newly seen adapter.
#include <string>
#include <utility>
#include <vector>

namespace gputest {

struct SectionValues {
    int bus;
    std::string udid;
    std::string name;
    int gpuClock = -1;
    int gpuVoltage = -1;
    int memClock = -1;
    int memVoltage = -1;
    int fanMode = -1;
    int power = -1;        // the power limit of all three profiles
    int temperature = -1;  // the temperature limit of all three profiles
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

KeyValues ExpectedSection(const SectionValues& values);

}  // namespace gputest
