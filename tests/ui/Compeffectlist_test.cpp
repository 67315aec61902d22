// The components page's effect lists: which list a channel and brand get, and
// every entry's caption, mode number and controls.
#include <gtest/gtest.h>

#include <string>

#include "devices/sync/Comphub.h"
#include "ui/pages/Compeffectlist.h"

namespace {

// An entry written as "caption=mode:controls", controls c(olour), s(witch),
// b(ars), n(one), with "+" for the speed bar; entries joined by "|".
std::string Describe(std::span<const CompEffect> entries) {
    // Indexes the letters by the control enum's value, so its order must be colour, switch, bars,
    // none for the text to match. Captions keep their stored leading spaces.
    std::string text;
    for (const CompEffect& e : entries) {
        if (!text.empty()) text += "|";
        const char controls[] = {'c', 's', 'b', 'n'};
        text += std::string(e.caption) + "=" + std::to_string(e.mode) + ":" +
                controls[static_cast<int>(e.colour)] + (e.speed ? "+" : "");
    }
    return text;
}

// Shared by the second-version DRAM type, the first SSD type, and the external drive and mouse pad
// with the Ene type.
const std::string kHal =
    "  Static=1:c|  Breathing=2:c|  Flashing=3:c|  ColorCycle=4:n|  Rainbow=5:n|  Breathing Rainbow=6:n|"
    "  Comet=7:c|  Comet Rainbow=8:n|  Moving Flash=9:c|  Moving Flash Rainbow=10:n|  Wave=11:n|"
    "  Glowing YoYo=12:n|  Starry Night=13:n";
// Also expected for SSD types 7 and 0.
const std::string kSsdV1 = "  Static=1:c|  Breathing=2:c|  Strobe=3:c|  ColorCyle=4:n|  Default=255:n";

// The type is an int because cases mix raw numbers such as 0, 1, 2 and 7 with comptype constants.
struct ListCase {
    const char* name;
    uint8_t channel;
    int type;
    std::string entries;
};

// Gives gtest the case's name to print instead of its raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

// An empty entries string stands for an empty list.
const ListCase kCases[] = {
    {"AsusMemory", CompDram, 1, "  Static=1:c|  Breathing=2:c|  Strobe=3:c|  ColorCycle=4:n|  Default=255:n"},
    {"Patriot", CompDram, comptype::Patriot,
     "  Breathing=1:s|  Viper=2:s|  Heartbeat=3:s|  Marquee=4:s|  Raindrop=5:s|  Aurora=6:n|  Static=7:c|"
     "  ColorCycle=8:n"},
    {"Kingston", CompDram, comptype::Kingston,
     "  Running=2:s|  Breath=3:s|  Color Cycle=4:n|  Rainbow=5:n|  Blink=6:s|  Double Blink=7:s|  Meteor=8:s|"
     "  Static=9:c"},
    {"Vcolor", CompDram, comptype::Vcolor,
     "  Static=1:c|  Pulse=2:c|  Flash=3:s|  Color Cycle=4:n|  Meteor=5:s|  Wave=6:n|  Ripple=7:n"},
    {"Corsair", CompDram, comptype::Corsair,
     "  Color Shift=0:n|  Color Pulse=1:s|  Rainbow Wave=3:n|  Color Wave=4:s|  Visor=5:s|  Rain=6:s|"
     "  Marquee=7:s|  Rainbow=8:n|  Sequential=9:n|  Static=16:c"},
    {"Galax", CompDram, comptype::Galax,
     "  Static=1:c|  Breathing=2:c|  Flash=3:c|  DoubleFlash=4:c|  Rainbow=5:n|  Aurora=6:n|  Meteor=7:n|"
     "  Marquee=8:n|  Twinkling=9:n|  ColorCycle=10:n|  Cycling=11:b|  Wave=12:n"},
    {"CorsairCmr", CompDram, comptype::CorsairCMR,
     "  Solid=0:c|  Single Color Pulse=1:c|  Color Shift=2:n|  Color Pulse=3:n"},
    {"AsusMemoryV2", CompDram, comptype::AsusV2, kHal},
    {"Uh", CompDram, comptype::UH, "  Static=1:c|  Breathing=2:c|  Cycling=4:b|  Wave=7:n"},
    {"DramUnknown", CompDram, 0, ""},
    {"DramNone", CompDram, comptype::None, ""},
    {"VgaLibrary", CompVGA, comptype::Evag, "  Static=1:c|  Breathing=2:c|  Pulse=3:c|  Rainbow=4:n"},
    {"VgaMcu", CompVGA, comptype::TalvMcu, ""},
    {"AsusSsd", CompSSD, comptype::AsusSsd, kHal},
    {"Phison", CompSSD, comptype::Phison,
     "  Breathing=1:c+|  Default=2:n+|  Static=3:c|  Blink=4:c+|  ColorCycle=5:c+|  Random=6:n+|  Wave=7:n+|"
     "  Rainbow=8:n+|  Two Blink=9:c+"},
    {"AsusSsdV1", CompSSD, comptype::AsusSsdV1, kSsdV1},
    {"SsdOtherType", CompSSD, 7, kSsdV1},
    {"SsdZero", CompSSD, 0, kSsdV1},
    {"ExtHdd", CompExtHdd, comptype::Ene, kHal},
    {"ExtHddOther", CompExtHdd, 2, ""},
    {"MousePad", CompMousePad, comptype::Ene, kHal},
    {"MousePadOther", CompMousePad, 0, ""},
    {"Headset", CompHeadset, 1, ""},
    {"Mouse", CompMouse, 1, ""},
    {"Keyboard", CompKeyboard, 1, ""},
    {"Usb", CompUSB, 1, ""},
    {"UsbZero", CompUSB, 0, ""},
};

class CompEffectLists : public ::testing::TestWithParam<ListCase> {};

}  // namespace

TEST_P(CompEffectLists, EntriesInOrder) {
    const ListCase& c = GetParam();
    EXPECT_EQ(Describe(CompEffectsFor(c.channel, c.type)), c.entries);
}

// Test names come from each case's name, so names must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(ByChannelAndBrand, CompEffectLists, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares every pair within each list, so a mode repeated anywhere in a list fails, as does the
// off mode at any position.
TEST(CompEffectListsWhole, NoListCarriesTheOffModeOrAModeTwice) {
    for (const ListCase& c : kCases) {
        const auto entries = CompEffectsFor(c.channel, c.type);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_NE(entries[i].mode, CompModeOff) << c.name;
            for (size_t j = i + 1; j < entries.size(); ++j) EXPECT_NE(entries[i].mode, entries[j].mode) << c.name;
        }
    }
}
