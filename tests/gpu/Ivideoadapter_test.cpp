// The adapter interface's own state and helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Simdisplay.h"

using gputest::SimDisplay;
using gputest::TTestVideoAdapter;

// The test adapter keeps the version it saw while it was being constructed, which is 0, while
// GetOverdriveVersion afterwards reports the 8 passed as its first argument, so the version is
// assigned only once construction is done.
TEST(VideoAdapter, NewAdapterHasVersionZeroAndInitialRecords) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(8, 0);
    EXPECT_EQ(adapter.versionAtConstruction, 0);
    EXPECT_EQ(adapter.GetOverdriveVersion(), 8);

    // All 19 monitor records exist from construction on, each unset with a Value of -1 and Set
    // false, so any id can be looked up with at() without a missing-key exception.
    ASSERT_EQ(adapter.GetHwmValues().size(), 19u);
    for (int32_t id = 0; id < kHwmValueCount; ++id) {
        const auto& record = adapter.GetHwmValues().at(static_cast<_ADL_HWM_ID>(id));
        EXPECT_EQ(record->Value, -1.0);
        EXPECT_EQ(record->Name, "");
        EXPECT_FALSE(record->Set);
    }
    // The 8 setting records start with every byte 0xFF, which reads back as -1 for the integer
    // Supported and as NaN for each double, so a record never filled from a card can be told apart
    // from one that was.
    ASSERT_EQ(adapter.GetODSettingValues().size(), 8u);
    for (const auto& [id, record] : adapter.GetODSettingValues()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
        for (size_t i = 0; i < sizeof(ADL_ODRange); ++i) EXPECT_EQ(bytes[i], 0xFF) << "setting " << id;
        EXPECT_EQ(record->Supported, -1);
        EXPECT_TRUE(std::isnan(record->Default));
    }
}

// SetHwmValue writes into whichever map it is given, filling the value, the id's fixed display
// name and Set; a second call overwrites the value and keeps the name, while a null map or id 19,
// one past the last, is refused.
TEST(VideoAdapter, SetHwmValueStoresValueNameAndFlag) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(7, 0);
    ADL_HwmValues values;
    // The map passed in must already hold a record for every id, so this test creates all 19
    // itself.
    for (int32_t id = 0; id < kHwmValueCount; ++id) values[static_cast<_ADL_HWM_ID>(id)] = std::make_unique<_ADL_HwmValue>();

    EXPECT_TRUE(adapter.SetHwmValue(&values, HWM_GPU_LOAD, 37.0));
    EXPECT_EQ(values[HWM_GPU_LOAD]->Value, 37.0);
    EXPECT_EQ(values[HWM_GPU_LOAD]->Name, "GPU Load");
    EXPECT_TRUE(values[HWM_GPU_LOAD]->Set);
    // Only the record that was written is marked; every other one stays unset.
    for (int32_t id = 0; id < kHwmValueCount; ++id) {
        bool expected = id == HWM_GPU_LOAD;
        EXPECT_EQ(values[static_cast<_ADL_HWM_ID>(id)]->Set, expected) << id;
    }

    EXPECT_TRUE(adapter.SetHwmValue(&values, HWM_GPU_LOAD, 12.5));
    EXPECT_EQ(values[HWM_GPU_LOAD]->Value, 12.5);
    EXPECT_EQ(values[HWM_GPU_LOAD]->Name, "GPU Load");

    EXPECT_TRUE(adapter.SetHwmValue(&values, HWM_TDP_LIMIT, 50.0));
    EXPECT_EQ(values[HWM_TDP_LIMIT]->Name, "TDP Limit");
    EXPECT_FALSE(adapter.SetHwmValue(nullptr, HWM_GPU_LOAD, 1.0));
    EXPECT_FALSE(adapter.SetHwmValue(&values, static_cast<_ADL_HWM_ID>(19), 1.0));
    // The adapter's own map is untouched unless passed.
    EXPECT_FALSE(adapter.GetHwmValues().at(HWM_GPU_LOAD)->Set);
}

// One range case: the default, minimum and maximum given to the call, then the minimum and maximum
// expected after it.
struct RangeCase {
    double def, min, max;
    double expectMin, expectMax;
};

// gtest calls this overload to print a case in failure messages instead of dumping its bytes.
void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << "default " << c.def << " in " << c.min << ".." << c.max;
}

class IncludeDefault : public ::testing::TestWithParam<RangeCase> {};

// IncludeDefaultInRange moves at most the one bound the default lies beyond and never changes the
// default itself.
TEST_P(IncludeDefault, WidensOnlyTheBoundTheDefaultPasses) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(7, 0);
    // The initializer gives Supported 1, the default, a Current of 0, then the maximum before the
    // minimum, the field order these expectations depend on.
    ADL_ODRange range{1, GetParam().def, 0.0, GetParam().max, GetParam().min};
    EXPECT_TRUE(adapter.IncludeDefaultInRange(&range));
    EXPECT_EQ(range.Minimum, GetParam().expectMin);
    EXPECT_EQ(range.Maximum, GetParam().expectMax);
    EXPECT_EQ(range.Default, GetParam().def);
}

// 2100 above 2000 raises the maximum to 2100, and 700 below 800 lowers the minimum to 700; a
// default on either bound or inside the range leaves both bounds as given.
INSTANTIATE_TEST_SUITE_P(Ranges, IncludeDefault,
                         ::testing::Values(RangeCase{2100, 800, 2000, 800, 2100}, RangeCase{700, 800, 2000, 700, 2000},
                                           RangeCase{2000, 800, 2000, 800, 2000}, RangeCase{800, 800, 2000, 800, 2000},
                                           RangeCase{1500, 800, 2000, 800, 2000}));

// A null record is refused; with the all-0xFF fill the default is NaN, every comparison with it is
// false, so neither bound moves: the maximum set to 100 stays and the minimum stays NaN, and the
// call still reports success.
TEST(VideoAdapter, IncludeDefaultInRangeRefusesNullAndKeepsNotANumber) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(7, 0);
    EXPECT_FALSE(adapter.IncludeDefaultInRange(nullptr));
    ADL_ODRange range;
    std::memset(&range, 0xFF, sizeof range);
    range.Maximum = 100.0;
    EXPECT_TRUE(adapter.IncludeDefaultInRange(&range));
    EXPECT_EQ(range.Maximum, 100.0);
    EXPECT_TRUE(std::isnan(range.Minimum));
}

// A card's PCI subsystem as one 32-bit value and the six factors GetPresetFactors should return
// for it, in output order.
struct PresetCase {
    uint32_t subsystem;
    float values[6];
};

void PrintTo(const PresetCase& c, std::ostream* out) { *out << std::hex << c.subsystem; }

class PresetFactors : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetFactors, FollowTheCardsSubsystem) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    // The function sits at bus 1, device 0, function 0, matching pci=01:00.0; the subsystem is
    // split into its low 16 bits, passed first, and its high 16 bits, so 0x50411849 becomes 0x1849
    // and 0x5041.
    sim.AddPciFunction(1, 0, 0, 0x1002, 0x731F, static_cast<uint16_t>(GetParam().subsystem),
                       static_cast<uint16_t>(GetParam().subsystem >> 16));
    TTestVideoAdapter adapter(8, 0);
    float out[6] = {};
    // EXPECT_FLOAT_EQ allows a few units in the last place, since the factors are
    // single-precision.
    ASSERT_TRUE(adapter.GetPresetFactors(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]));
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], GetParam().values[i]) << "factor " << i;
}

// The two subsystems outside the other listed ones, 0x12345678 and 0xFFFFFFFF, both get 1.04,
// 1.004, 50, 0.96, 0.996 and -15.
INSTANTIATE_TEST_SUITE_P(
    Subsystems, PresetFactors,
    ::testing::Values(PresetCase{0x50411849, {1.02f, 1.004f, 50, 0.98f, 0.996f, -15}},
                      PresetCase{0x0B361002, {1.02f, 1.02f, 15, 0.98f, 0.98f, -15}},
                      PresetCase{0x10011849, {1.02f, 1.02f, 15, 0.98f, 0.98f, -15}},
                      PresetCase{0x50321849, {1.02f, 1.004f, 20, 0.98f, 1.0f, -20}},
                      PresetCase{0x50361849, {1.02f, 1.004f, 20, 0.98f, 1.0f, -20}},
                      PresetCase{0x50381849, {1.02f, 1.004f, 20, 0.98f, 1.0f, -20}},
                      PresetCase{0x12345678, {1.04f, 1.004f, 50, 0.96f, 0.996f, -15}},
                      PresetCase{0xFFFFFFFF, {1.04f, 1.004f, 50, 0.96f, 0.996f, -15}}),
    [](const auto& info) {
        char name[16];
        // Each case is named from its subsystem, x50411849 for 0x50411849; the 16-byte buffer
        // holds those nine characters and the terminator.
        std::snprintf(name, sizeof name, "x%08X", info.param.subsystem);
        return std::string(name);
    });

// A null in any of the six output positions makes the call fail before it writes anything, so even
// the outputs ahead of the null one keep their 7.
TEST(VideoAdapter, PresetFactorsWithANullOutputWriteNothing) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(8, 0);
    float out[6] = {7, 7, 7, 7, 7, 7};
    for (int skip = 0; skip < 6; ++skip) {
        float* p[6];
        // Only position skip is null, so each pass moves the null one place along.
        for (int i = 0; i < 6; ++i) p[i] = i == skip ? nullptr : &out[i];
        EXPECT_FALSE(adapter.GetPresetFactors(p[0], p[1], p[2], p[3], p[4], p[5]));
        for (float v : out) EXPECT_EQ(v, 7.0f);
    }
}

// UpdateCurrentSettings returns a record only for ids 0 to 7; 8 and -1 have none and give null.
TEST(VideoAdapter, SettingRecordsExistOnlyForTheEightIds) {
    SimDisplay sim;
    sim.Load("card a pci=01:00.0\nadapter a\n");
    TTestVideoAdapter adapter(7, 0);
    EXPECT_NE(adapter.UpdateCurrentSettings(OD_GPU_CLOCK), nullptr);
    EXPECT_NE(adapter.UpdateCurrentSettings(OD_TEMPERATURE_LIMIT), nullptr);
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(8)), nullptr);
    EXPECT_EQ(adapter.UpdateCurrentSettings(static_cast<_ADL_SETTING_ID>(-1)), nullptr);
}
