// Effects of the five vendor-library drivers as the simulated devices behind
// the stand-in libraries show them, with each library's call table.
#include <gtest/gtest.h>

#include <optional>

#include "Outsidetest.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"

using namespace outsidetest;
using Args = std::vector<int64_t>;

namespace {

constexpr int kColour = 0x123456;          // red 0x12, green 0x34, blue 0x56
// kColour with a top byte of 0xFF added.
constexpr int64_t kArgb = 0xFF123456;      // as the memory libraries take it
// kColour with its first and last bytes swapped: 0x12,0x34,0x56 becomes 0x563412.
constexpr int64_t kBgr = 0x563412;         // as the SSD and graphics libraries take it

// A supported driver over the program folder's stand-in.
template <class T>
class Supported : public ::testing::Test {
protected:
    // Members start in declaration order, so the folder override exists before the StandIn loads.
    // Detection runs next, then the journal is cleared so each test sees only its own calls.
    Supported(const char* file, const std::string& description)
        : program_(ProgramDir()), standIn_(ProgramDir(), file, description) {
        testsupport::LogCapture();
        driver_ = T::GetInstance();
        EXPECT_TRUE(driver_->IsSupported());
        standIn_.Control().ClearJournal();
    }
    // FreeInstance runs before the members are destroyed, so the driver is deleted while its
    // library is still loaded.
    ~Supported() override { T::FreeInstance(); }

    ScopedProgramFolder program_;
    StandIn standIn_;
    T* driver_ = nullptr;
};

// Each fixture uses a description that the detection table marks as supported.
class PatriotEffects : public Supported<PatriotMem> {
protected:
    PatriotEffects() : Supported("MsIo32.dll", "MsIo32.dll CheckSPD=1") {}
};

class UhEffects : public Supported<UHMem> {
protected:
    UhEffects() : Supported("MsIo32_UH.dll", "MsIo32_UH.dll CheckSPD=2") {}
};

class GalaxEffects : public Supported<GalaxMem> {
protected:
    GalaxEffects() : Supported("MsIo32_Galax.dll", "MsIo32_Galax.dll CheckSPD=8") {}
};

class PhisonEffects : public Supported<PHISONLed> {
protected:
    // fw=0x2A is what get_fw_version reports, printed as "2a" by the firmware test.
    PhisonEffects() : Supported("Phison.dll", "Phison.dll scan_driver=0 fw=0x2A") {}
};

class EvagEffects : public Supported<EvagGraphics> {
protected:
    // Three GPUs, with Initialize failing for GPU 1 only, leaves GPUs 0 and 2 ready.
    EvagEffects() : Supported("LedCtrl.dll", "LedCtrl.dll GetGpuCount=3 Initialize.1=0") {}
};

}  // namespace

TEST_F(PatriotEffects, PatternAndColourReachTheModules) {
    driver_->SetPattern(0, 0);
    driver_->SetRGB(5, kColour);
    driver_->SetPattern(2, 6);
    // SetRGB reaches the library with the colour split into its three bytes. SetPattern arguments
    // pass through unchanged, and the device shows the last pattern.
    EXPECT_EQ(standIn_.Calls("SetRGB"), (std::vector<Args>{{5, 0x12, 0x34, 0x56}}));
    EXPECT_EQ(standIn_.Calls("SetPattern"), (std::vector<Args>{{0, 0}, {2, 6}}));
    sim::VendorDevice shown = standIn_.Device();
    EXPECT_EQ(shown.effect, "pattern");
    EXPECT_EQ(shown.values, (Args{2, 6}));
    EXPECT_EQ(shown.colour, 0x123456u);
    // The colour's top byte is not part of it.
    driver_->SetRGB(5, static_cast<int>(0xAB654321u));
    EXPECT_EQ(standIn_.Device().colour, 0x654321u);
}

struct TalvCase {
    uint8_t mode;
    std::optional<Args> call;  // SetTALVEffect's six arguments; none: no call
};

void PrintTo(const TalvCase& c, std::ostream* out) { *out << "mode " << int(c.mode); }

// Mode 0 sends effect 1 with colour 0. Modes 1 to 7 send their own number with the ARGB colour and
// per-mode values, and mode 8 or higher sends nothing.
const TalvCase kUhCases[] = {
    {0, Args{1, 0, 0, 0, 0, 0}},
    {1, Args{1, kArgb, 0, 0, 0, 0}},
    {2, Args{2, kArgb, 1280, 50, 1280, 100}},
    {3, Args{3, kArgb, 0, 0, 0, 0}},
    {4, Args{4, kArgb, 300, 0, 0, 0}},
    {5, Args{5, kArgb, 0, 0, 0, 0}},
    {6, Args{6, kArgb, 0, 0, 0, 0}},
    {7, Args{7, kArgb, 10, 0, 0, 0}},
    {8, std::nullopt},
    {238, std::nullopt},
};

TEST_F(UhEffects, EveryModeAsTheModulesShowIt) {
    for (const TalvCase& c : kUhCases) {
        standIn_.Control().ClearJournal();
        driver_->SetEffect(c.mode, kColour);
        auto calls = standIn_.Calls("SetTALVEffect");
        // LastColour holds the ARGB form even for modes that send no call.
        EXPECT_EQ(driver_->LastColour(), 0xFF123456u) << int(c.mode);
        if (!c.call) {
            EXPECT_TRUE(calls.empty()) << int(c.mode);
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << int(c.mode);
        EXPECT_EQ(calls[0], *c.call) << int(c.mode);
        sim::VendorDevice shown = standIn_.Device();
        // The device names its effect from the first argument, so mode 0 shows as "talv 1".
        EXPECT_EQ(shown.effect, "talv " + std::to_string((*c.call)[0])) << int(c.mode);
        EXPECT_EQ(shown.colour, c.mode == 0 ? 0u : 0x123456u) << int(c.mode);
        // The values shown are the four arguments after the effect and the colour.
        EXPECT_EQ(shown.values, Args(c.call->begin() + 2, c.call->end())) << int(c.mode);
    }
}

TEST_F(UhEffects, OffSendsEffectOneWithoutColour) {
    driver_->SetEffect(3, kColour);
    driver_->SetEffect(0, 0x00FFFFFF);
    EXPECT_EQ(standIn_.Device().effect, "talv 1");
    EXPECT_EQ(standIn_.Device().colour, 0u);
}

// Galax shares SetTALVEffect only for modes 2, 4 and 7, with the same arguments UH sends.
// SetGalaxEffect must stay uncalled in every case.
TEST_F(GalaxEffects, SharedEffectCallOnlyForItsThreeModes) {
    const TalvCase cases[] = {
        {0, std::nullopt}, {1, std::nullopt}, {2, Args{2, kArgb, 1280, 50, 1280, 100}},
        {3, std::nullopt}, {4, Args{4, kArgb, 300, 0, 0, 0}}, {5, std::nullopt},
        {6, std::nullopt}, {7, Args{7, kArgb, 10, 0, 0, 0}}, {8, std::nullopt},
    };
    for (const TalvCase& c : cases) {
        standIn_.Control().ClearJournal();
        driver_->SetEffect(c.mode, kColour);
        auto calls = standIn_.Calls("SetTALVEffect");
        if (c.call) {
            ASSERT_EQ(calls.size(), 1u) << int(c.mode);
            EXPECT_EQ(calls[0], *c.call) << int(c.mode);
        } else {
            EXPECT_TRUE(calls.empty()) << int(c.mode);
        }
        EXPECT_TRUE(standIn_.Calls("SetGalaxEffect").empty());
    }
}

TEST_F(GalaxEffects, OwnEffectsTable) {
    struct GalaxCase {
        uint8_t mode;
        std::optional<Args> call;  // SetGalaxEffect's four arguments
    };
    // Only modes 1 to 4 pass the ARGB colour; modes 2 to 10 also pass a speed-like second value.
    // Mode 11 or higher sends nothing.
    const GalaxCase cases[] = {
        {0, Args{0, 0, 0, 0}},        {1, Args{1, 0, 0, kArgb}},   {2, Args{2, 200, 0, kArgb}},
        {3, Args{3, 100, 0, kArgb}},  {4, Args{4, 100, 0, kArgb}}, {5, Args{5, 20, 0, 0}},
        {6, Args{6, 12, 0, 0}},       {7, Args{7, 12, 0, 0}},      {8, Args{8, 12, 0, 0}},
        {9, Args{9, 16, 0, 0}},       {10, Args{10, 8, 0, 0}},     {11, std::nullopt},
        {255, std::nullopt},
    };
    for (const GalaxCase& c : cases) {
        standIn_.Control().ClearJournal();
        driver_->SetGalaxEffect(c.mode, kColour);
        auto calls = standIn_.Calls("SetGalaxEffect");
        if (!c.call) {
            EXPECT_TRUE(calls.empty()) << int(c.mode);
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << int(c.mode);
        EXPECT_EQ(calls[0], *c.call) << int(c.mode);
        sim::VendorDevice shown = standIn_.Device();
        EXPECT_EQ(shown.effect, "galax " + std::to_string(c.mode));
        // A call whose fourth argument is 0 carries no colour, so the device shows 0.
        EXPECT_EQ(shown.colour, (*c.call)[3] == 0 ? 0u : 0x123456u) << int(c.mode);
    }
    EXPECT_EQ(driver_->LastColour(), 0xFF123456u);
}

// values lists what the device shows. colour says whether the call takes the BGR word first.
struct PhisonCase {
    uint8_t effect;
    uint8_t level;
    const char* entry;  // null: no call
    const char* shows;
    Args values;        // the arguments after the colour (or all, for colourless calls)
    bool colour;
};

void PrintTo(const PhisonCase& c, std::ostream* out) { *out << int(c.effect) << "@" << int(c.level); }

// level indexes each speed table from 0 to 4. At level 2, for example, breathing passes 9, blink
// passes 33 twice, and two-blink passes 18, 18, 18, 48.
std::vector<PhisonCase> PhisonCases() {
    std::vector<PhisonCase> cases;
    const int breathing[] = {1, 5, 9, 15, 21};
    const int blink[] = {1, 17, 33, 49, 65};
    const int cycle[] = {5, 21, 37, 53, 69};
    const int random[] = {12, 21, 30, 39, 48};
    const int twoA[] = {4, 8, 18, 22, 32};
    const int twoB[] = {16, 32, 48, 64, 80};
    for (uint8_t level = 0; level <= 4; ++level) {
        cases.push_back({0, level, "set_off", "off", {}, false});
        cases.push_back({1, level, "set_breathing", "breathing", {breathing[level]}, true});
        cases.push_back({2, level, "reset", "default", {}, false});
        cases.push_back({3, level, "set_static_color", "static", {}, true});
        cases.push_back({4, level, "set_blink", "blink", {blink[level], blink[level]}, true});
        cases.push_back({5, level, "set_color_cycle", "color cycle", {cycle[level]}, true});
        cases.push_back({6, level, "set_random", "random", {random[level]}, false});
        cases.push_back({7, level, "set_wave", "wave", {breathing[level]}, false});
        cases.push_back({8, level, "set_rainbow", "rainbow", {breathing[level], 1}, false});
        cases.push_back(
            {9, level, "set_two_blink", "two blink", {twoA[level], twoA[level], twoA[level], twoB[level]}, true});
        // Effects 10 and 12 journal nothing. Effect 11 is left out because it reads the firmware
        // version, which has its own test.
        cases.push_back({10, level, nullptr, nullptr, {}, false});
        cases.push_back({12, level, nullptr, nullptr, {}, false});
    }
    // A stored speed past the table counts as the fastest.
    cases.push_back({1, 5, "set_breathing", "breathing", {21}, true});
    // Level 255 also takes the last entries, twoA 32 and twoB 80.
    cases.push_back({9, 255, "set_two_blink", "two blink", {32, 32, 32, 80}, true});
    return cases;
}

TEST_F(PhisonEffects, EveryEffectAtEveryLevel) {
    for (const PhisonCase& c : PhisonCases()) {
        standIn_.Control().ClearJournal();
        driver_->SetEffect(c.effect, c.level, kColour);
        auto journal = standIn_.Control().Journal();
        std::string what = std::to_string(c.effect) + "@" + std::to_string(c.level);
        if (c.entry == nullptr) {
            EXPECT_TRUE(journal.empty()) << what;
            continue;
        }
        ASSERT_EQ(journal.size(), 1u) << what;
        EXPECT_EQ(journal[0].entry, c.entry) << what;
        Args expected = c.values;
        // For colour-taking calls, the expected arguments are kBgr followed by the values.
        if (c.colour) expected.insert(expected.begin(), kBgr);
        EXPECT_EQ(journal[0].args, expected) << what;
        sim::VendorDevice shown = standIn_.Device();
        EXPECT_EQ(shown.effect, c.shows) << what;
        EXPECT_EQ(shown.values, c.values) << what;
        EXPECT_EQ(shown.colour, c.colour ? 0x123456u : 0u) << what;
    }
}

// At level 2, twoA gives 18 and twoB gives 48, and 0x112233 travels as 0x332211.
TEST_F(PhisonEffects, TwoBlinkColourWordAndValues) {
    driver_->SetEffect(9, 2, 0x112233);
    auto calls = standIn_.Calls("set_two_blink");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Args{0x332211, 18, 18, 18, 48}));
    EXPECT_EQ(standIn_.Device().colour, 0x112233u);
}

TEST_F(PhisonEffects, FirmwareVersionGoesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    driver_->SetEffect(11, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FIRMWAREMajor=2a\n");
    EXPECT_EQ(standIn_.Calls("get_fw_version").size(), 1u);
}

TEST_F(EvagEffects, EveryModeOnEveryReadyGpu) {
    // GPU 1 failed its initialisation: only 0 and 2 are driven.
    ASSERT_EQ(driver_->ReadyGpus(), (std::vector<uint32_t>{0, 2}));
    struct EvagCase {
        uint8_t mode;
        const char* entry;
        const char* shows;
        Args values;  // after the index and colour
        uint32_t colour;
    };
    // Only StaticOff and Rainbow leave the device colour at 0. The values listed are what follows
    // the GPU index and colour in each call.
    const EvagCase cases[] = {
        {0, "StaticOff", "off", {}, 0},
        {1, "SetLed", "static", {}, 0x123456},
        {2, "Breathing", "breathing", {0, 3000}, 0x123456},
        {3, "Pulse", "pulse", {0, 500, 500}, 0x123456},
        {4, "Rainbow", "rainbow", {5}, 0},
    };
    for (const EvagCase& c : cases) {
        standIn_.Control().ClearJournal();
        driver_->SetEffect(c.mode, kColour);
        auto calls = standIn_.Calls(c.entry);
        ASSERT_EQ(calls.size(), 2u) << int(c.mode);
        // The ready GPUs are called in order, 0 before 2.
        EXPECT_EQ(calls[0][0], 0);
        EXPECT_EQ(calls[1][0], 2);
        auto devices = standIn_.Control().Devices();
        for (int gpu : {0, 2}) {
            EXPECT_EQ(devices[gpu].effect, c.shows) << int(c.mode) << " GPU " << gpu;
            EXPECT_EQ(devices[gpu].colour, c.colour) << int(c.mode);
            EXPECT_EQ(devices[gpu].values, c.values) << int(c.mode);
        }
        EXPECT_EQ(devices.count(1), 0u) << "GPU 1 is never addressed";
    }
    standIn_.Control().ClearJournal();
    // Modes 5 and 238 map to no entry, so the journal stays empty.
    driver_->SetEffect(5, kColour);
    driver_->SetEffect(238, kColour);
    EXPECT_TRUE(standIn_.Control().Journal().empty());
}

TEST_F(EvagEffects, SaveOnEveryReadyGpu) {
    // Save reaches each ready GPU once, and GPU 1 never appears in the device map.
    driver_->Save();
    auto devices = standIn_.Control().Devices();
    EXPECT_EQ(devices[0].saves, 1);
    EXPECT_EQ(devices[2].saves, 1);
    EXPECT_EQ(devices.count(1), 0u);
}
