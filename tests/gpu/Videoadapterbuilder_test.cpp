// The enumeration: adapter objects per Overdrive version, grouping of logical
// adapters into physical cards, and what stops it.
#include <gtest/gtest.h>

#include <algorithm>

#include "Simdisplay.h"
#include "gpu/Adl.h"
#include "gpu/Videoadapterbuilder.h"

using gputest::SimDisplay;
using gputest::TTestVideoAdapter;

namespace {

// Every test builds its adapters with the test factory.
class Enumeration : public ::testing::Test {
protected:
    // The test factory makes every adapter a TTestVideoAdapter, which the casts below rely on; the
    // destructor clears it so no later test inherits it.
    Enumeration() { TVideoAdapterBuilder::SetAdapterFactory(gputest::CreateTestAdapter); }
    ~Enumeration() override { TVideoAdapterBuilder::SetAdapterFactory(nullptr); }

    // The description is loaded into the simulation before GetInstance, so the builder's lists
    // reflect it.
    TVideoAdapterBuilder& Build(SimDisplay& sim, const std::string& description) {
        sim.Load(description);
        TVideoAdapterBuilder** slot = TVideoAdapterBuilder::GetInstance();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_NE(slot, nullptr);
        EXPECT_NE(*slot, nullptr);
        return **slot;
    }

    // Index into `all` of each physical adapter.
    static std::vector<size_t> PhysicalPositions(TVideoAdapterBuilder& builder) {
        // The position of each physical adapter in GetAllAdapters, found by pointer; one that is
        // not in the full list would give the list's size.
        std::vector<size_t> out;
        for (IVideoAdapter* physical : *builder.GetPhysicalAdapters()) {
            const auto& all = builder.GetAllAdapters();
            out.push_back(static_cast<size_t>(std::find(all.begin(), all.end(), physical) - all.begin()));
        }
        return out;
    }

    // The adapter indices kept, so a skipped index shows as a gap: {0, 2} rather than {0, 1, 2}.
    static std::vector<int32_t> Indices(const VideoAdapters& adapters) {
        std::vector<int32_t> out;
        for (IVideoAdapter* adapter : adapters) out.push_back(adapter->GetAdapterIndex());
        return out;
    }
};

// Card A names no od and its adapters report Overdrive 7; card B's od=8 gives them Overdrive 8.
const char* kCardsAB =
    "card A pci=03:00.0 name=\"Card A\" udid=UDID-A\n"
    "card B pci=0c:00.0 name=\"Card B\" udid=UDID-B od=8\n";

}  // namespace

// Two runs of two adapters each: each run's first adapter stands for its card, giving positions 0
// and 2.
TEST_F(Enumeration, RunsOfOneLocationMakeOnePhysicalAdapter) {
    SimDisplay sim;
    sim.AddPciFunction(0x03, 0, 0, 0x1002, 0x731F, 0x1849, 0x5041);
    sim.AddPciFunction(0x0C, 0, 0, 0x1002, 0x73BF, 0x1002, 0x0B36);
    auto& builder = Build(sim, std::string(kCardsAB) + "adapter A\nadapter A\nadapter B\nadapter B\n");
    EXPECT_EQ(Indices(builder.GetAllAdapters()), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(PhysicalPositions(builder), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(builder.GetActiveAdapterIndex(), 0);

    const VideoAdapters& physical = *builder.GetPhysicalAdapters();
    EXPECT_EQ(physical[0]->GetOverdriveVersion(), 7);
    EXPECT_EQ(physical[0]->GetBusNumber(), 3u);
    EXPECT_EQ(physical[0]->GetUDID(), "UDID-A");
    EXPECT_EQ(physical[0]->GetAdapterName(), "Card A");
    EXPECT_EQ(physical[1]->GetOverdriveVersion(), 8);
    EXPECT_EQ(physical[1]->GetSectionName(), "12_UDID-B");
    // The identity comes from the machine's PCI space.
    EXPECT_EQ(physical[0]->GetPciInfo()->Subsystem, 0x50411849u);
    // Each PCI word packs the vendor in the low half: vendor 0x1002 and device 0x73BF give
    // 0x73BF1002, subsystem vendor 0x1849 and subsystem 0x5041 give 0x50411849.
    EXPECT_EQ(physical[1]->GetPciInfo()->VendorDevice, 0x73BF1002u);
    EXPECT_EQ(physical[1]->GetPciInfo()->Subsystem, 0x0B361002u);
    // Every adapter was made before any Overdrive version was given to it.
    for (IVideoAdapter* adapter : builder.GetAllAdapters())
        EXPECT_EQ(static_cast<TTestVideoAdapter*>(adapter)->versionAtConstruction, 0);
}

// A, B, A: the third is compared only with B, the last physical adapter, so it starts a third card
// instead of joining the first.
TEST_F(Enumeration, OnlyTheMostRecentPhysicalAdapterIsCompared) {
    SimDisplay sim;
    auto& builder = Build(sim, std::string(kCardsAB) + "adapter A\nadapter B\nadapter A\n");
    EXPECT_EQ(Indices(builder.GetAllAdapters()), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(PhysicalPositions(builder), (std::vector<size_t>{0, 1, 2}));
}

// B's version 6 is not taken, so index 1 is missing, and the A at index 2 still joins the run
// begun at index 0.
TEST_F(Enumeration, ASkippedIndexDoesNotEndARun) {
    SimDisplay sim;
    auto& builder = Build(sim, std::string(kCardsAB) + "adapter A od=7\nadapter B od=6\nadapter A od=7\n");
    EXPECT_EQ(Indices(builder.GetAllAdapters()), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Indices(*builder.GetPhysicalAdapters()), (std::vector<int32_t>{0}));
}

// The od=5 adapter and the one whose caps query fails (-8) are both dropped. The A adapters at 0
// and 1 form one card although their versions differ. Caps is still queried once for each of the
// five adapters.
TEST_F(Enumeration, OverdriveVersionsPerAdapterAndFailedQueries) {
    SimDisplay sim;
    auto& builder = Build(sim, std::string(kCardsAB) +
                                   "adapter A od=8\n"
                                   "adapter A od=7\n"
                                   "adapter B od=5\n"
                                   "adapter B caps=-8\n"
                                   "adapter B od=8\n");
    std::vector<int32_t> versions;
    for (IVideoAdapter* adapter : builder.GetAllAdapters()) versions.push_back(adapter->GetOverdriveVersion());
    EXPECT_EQ(Indices(builder.GetAllAdapters()), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(versions, (std::vector<int32_t>{8, 7, 8}));
    EXPECT_EQ(Indices(*builder.GetPhysicalAdapters()), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(sim.Calls("ADL2_Overdrive_Caps").size(), 5u);
}

struct EmptyCase {
    const char* name;
    const char* variant;
    const char* description;
};

// gtest prints each parameter by its name in failure messages.
void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

class EmptyEnumeration : public Enumeration, public ::testing::WithParamInterface<EmptyCase> {};

// Each way of finding nothing leaves an empty full list, a non-null but empty physical list, and
// active index -1.
TEST_P(EmptyEnumeration, LeavesBothListsEmpty) {
    SimDisplay sim(GetParam().variant);
    auto& builder = Build(sim, GetParam().description);
    EXPECT_TRUE(builder.GetAllAdapters().empty());
    ASSERT_NE(builder.GetPhysicalAdapters(), nullptr);
    EXPECT_TRUE(builder.GetPhysicalAdapters()->empty());
    EXPECT_EQ(builder.GetActiveAdapterIndex(), -1);
}

// Each instance is named by the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyEnumeration,
    ::testing::Values(EmptyCase{"noadapters", "", ""},
                      EmptyCase{"notready", "", "card A pci=03:00.0\nadapter A\nresult ADL2_Main_Control_Create -3\n"},
                      EmptyCase{"nocaps", "no_od_caps", "card A pci=03:00.0\nadapter A\n"},
                      EmptyCase{"noinfo", "no_adapterinfo", "card A pci=03:00.0\nadapter A\n"},
                      EmptyCase{"otherversions", "", "card A pci=03:00.0\nadapter A od=6\nadapter A od=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no description loaded, GetInstance still returns a builder, whose lists are empty.
TEST_F(Enumeration, NoLibraryLeavesBothListsEmpty) {
    SimDisplay sim("", "");
    TVideoAdapterBuilder* builder = *TVideoAdapterBuilder::GetInstance();
    ASSERT_NE(builder, nullptr);
    EXPECT_TRUE(builder->GetPhysicalAdapters()->empty());
    EXPECT_EQ(builder->GetActiveAdapterIndex(), -1);
}

TEST_F(Enumeration, SecondCallReturnsTheSameBuilderWithoutEnumerating) {
    SimDisplay sim;
    Build(sim, std::string(kCardsAB) + "adapter A\nadapter B\n");
    TVideoAdapterBuilder** first = TVideoAdapterBuilder::GetInstance();
    // The journal of library calls is sampled between the two calls; its unchanged size shows that
    // the second call does no enumeration.
    size_t calls = sim.Control().Journal().size();
    TVideoAdapterBuilder** second = TVideoAdapterBuilder::GetInstance();
    EXPECT_EQ(first, second);
    EXPECT_EQ(sim.Control().Journal().size(), calls);
    EXPECT_EQ((*second)->GetPhysicalAdapters()->size(), 2u);
}

TEST_F(Enumeration, PhysicalAdaptersReachTheirCardsLines) {
    SimDisplay sim;
    auto& builder = Build(sim, std::string(kCardsAB) + "adapter A\nadapter A\nadapter B\n");
    auto deviceA = std::make_shared<gputest::RegisterDevice>();
    auto deviceB = std::make_shared<gputest::RegisterDevice>();
    ASSERT_TRUE(sim.Control().Attach("A", 4, 0xD4, deviceA));
    ASSERT_TRUE(sim.Control().Attach("B", 1, 0xD4, deviceB));

    // The line each card's LED controller is reached on: 4 on Overdrive 7, 1 on Overdrive 8.
    uint8_t id = 0xA0;
    // The ids are given in physical order, so card A, which comes first, gets 0xA0 and card B gets
    // 0xA1.
    for (IVideoAdapter* adapter : *builder.GetPhysicalAdapters()) {
        int line = adapter->GetOverdriveVersion() == 7 ? 4 : 1;
        EXPECT_TRUE(adapter->I2CWrite(0xD4, 0x00, &id, 1, line));
        ++id;
    }
    EXPECT_EQ(deviceA->Registers(0, 1), std::vector<uint8_t>{0xA0});
    EXPECT_EQ(deviceB->Registers(0, 1), std::vector<uint8_t>{0xA1});
}
