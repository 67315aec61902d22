// The base adapter: validity, PCI location and identity, library records, names.
#include <gtest/gtest.h>

#include <cstring>

#include "Simdisplay.h"
#include "gpu/Adl.h"
#include "gpu/Basevideoadapter.h"

using gputest::SimDisplay;

namespace {

// Two cards: zero sits at bus 0, device 1, function 0 and carries memory and BIOS fields; ten sits
// at bus 0x0a (10), device 0, function 1. The two adapter lines in order make index 0 card zero
// and index 1 card ten.
const char* kCards =
    "card zero pci=00:01.0 name=\"Card Zero\" udid=UDID-ZERO memory=4294967296 memtype=GDDR5 bandwidth=256000 "
    "bios.part=113-ZERO bios.version=015.050 bios.date=2019/03/04\n"
    "card ten pci=0a:00.1 device=0x73BF subsystem=0x50411849 name=\"Card Ten\"\n"
    "adapter zero\nadapter ten\n";

// The PCI record of an adapter that found nothing: every field is all ones, a byte field as 0xFF
// and a word field as 0xFFFFFFFF.
void ExpectAllOnes(const TBaseVideoAdapter& adapter) {
    const _PCI_INFO* pci = adapter.GetPciInfo();
    EXPECT_EQ(pci->Bus, 0xFF);
    EXPECT_EQ(pci->Device, 0xFF);
    EXPECT_EQ(pci->Function, 0xFF);
    EXPECT_EQ(pci->VendorDevice, 0xFFFFFFFFu);
    EXPECT_EQ(pci->Subsystem, 0xFFFFFFFFu);
}

// Scans the record byte by byte and returns true at the first pass with no nonzero byte; a size of
// 0 is all zero.
bool AllZero(const void* record, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

TEST(BaseVideoAdapter, ValidAdapterTakesItsRecordsAndIdentity) {
    SimDisplay sim;
    sim.Load(kCards);
    // This function sits where card ten is listed, so the adapter's config-space reads find vendor
    // 0x1002, device 0x73BF and subsystem 0x1849/0x5041.
    sim.AddPciFunction(10, 0, 1, 0x1002, 0x73BF, 0x1849, 0x5041);

    TBaseVideoAdapter adapter(1);
    ASSERT_TRUE(adapter.IsValid());
    EXPECT_EQ(adapter.GetAdapterIndex(), 1);
    const _PCI_INFO* info = adapter.GetPciInfo();
    EXPECT_EQ(info->Bus, 10);
    EXPECT_EQ(info->Device, 0);
    EXPECT_EQ(info->Function, 1);
    // Device in the high half, vendor in the low: 0x73BF << 16 | 0x1002 gives 0x73BF1002. The
    // subsystem packs 0x5041 over 0x1849 the same way.
    EXPECT_EQ(info->VendorDevice, 0x73BF1002u);
    EXPECT_EQ(info->Subsystem, 0x50411849u);
    // Config offset 0x00 (vendor and device) and offset 0x2C (subsystem) are each read exactly
    // once.
    EXPECT_EQ(sim.PciReads(10, 0, 1, 0x00), 1u);
    EXPECT_EQ(sim.PciReads(10, 0, 1, 0x2C), 1u);
    EXPECT_EQ(adapter.GetAdapterName(), "Card Ten");
    // Card ten's description has no udid field, and the expected UDID carries its PCI identity and
    // then its location: bus 0A, device 00, function 1.
    EXPECT_EQ(adapter.GetUDID(), "PCI_VEN_1002&DEV_73BF&SUBSYS_50411849&REV_00_0A&00&1");
    EXPECT_EQ(adapter.GetBusNumber(), 10u);
    // The section name is the bus number in decimal, an underscore, then the UDID.
    EXPECT_EQ(adapter.GetSectionName(), "10_PCI_VEN_1002&DEV_73BF&SUBSYS_50411849&REV_00_0A&00&1");
}

TEST(BaseVideoAdapter, BusZeroSectionAndLibraryRecords) {
    SimDisplay sim;
    sim.Load(kCards);
    TBaseVideoAdapter adapter(0);
    ASSERT_TRUE(adapter.IsValid());
    // Card zero's own udid follows "0_" because its bus is 0.
    EXPECT_EQ(adapter.GetSectionName(), "0_UDID-ZERO");
    // The memory size is 2^32, which only fits a 64-bit field.
    EXPECT_EQ(adapter.GetMemoryInfo().iMemorySize, 4294967296ll);
    EXPECT_STREQ(adapter.GetMemoryInfo().strMemoryType, "GDDR5");
    EXPECT_EQ(adapter.GetMemoryInfo().iMemoryBandwidth, 256000);
    EXPECT_STREQ(adapter.GetBiosInfo().strPartNumber, "113-ZERO");
    EXPECT_STREQ(adapter.GetBiosInfo().strVersion, "015.050");
    EXPECT_STREQ(adapter.GetBiosInfo().strDate, "2019/03/04");
    // The machine has no function there: the reads find no device.
    EXPECT_EQ(adapter.GetPciInfo()->VendorDevice, 0xFFFFFFFFu);
    EXPECT_EQ(adapter.GetPciInfo()->Subsystem, 0xFFFFFFFFu);
    // The subsystem read is still made once, even though nothing answers it.
    EXPECT_EQ(sim.PciReads(0, 1, 0, 0x2C), 1u);
}

// Each case holds a label for the instance name, a simulator variant, a description to load and
// the index handed to the constructor.
struct InvalidCase {
    const char* name;
    const char* variant;
    const char* description;
    int32_t index;
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class InvalidAdapter : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidAdapter, KeepsAllOnesAndMakesNoCalls) {
    const InvalidCase& c = GetParam();
    SimDisplay sim(c.variant);
    sim.Load(c.description);
    sim.AddPciFunction(0, 1, 0, 0x1002, 0x731F, 0x1849, 0x5041);
    // Creating the library instance before the journal is cleared keeps start-up calls out of it.
    // The empty-journal check then sees only calls made while the adapter was constructed.
    TADL::GetInstance();
    sim.Control().ClearJournal();

    TBaseVideoAdapter adapter(c.index);
    EXPECT_FALSE(adapter.IsValid());
    EXPECT_EQ(adapter.GetAdapterIndex(), c.index);
    ExpectAllOnes(adapter);
    // The bus keeps its all-ones byte, 255, so the section name is "255_" followed by the empty
    // UDID.
    EXPECT_EQ(adapter.GetBusNumber(), 255u);
    EXPECT_EQ(adapter.GetAdapterName(), "");
    EXPECT_EQ(adapter.GetUDID(), "");
    EXPECT_EQ(adapter.GetSectionName(), "255_");
    EXPECT_TRUE(AllZero(&adapter.GetMemoryInfo(), sizeof(ADLMemoryInfo)));
    EXPECT_TRUE(AllZero(&adapter.GetBiosInfo(), sizeof(ADLBiosInfo)));
    EXPECT_TRUE(sim.Control().Journal().empty());
    // No read reaches the registered function at 00:01.0, so an invalid adapter never touches
    // config space.
    EXPECT_EQ(sim.PciReads(0, 1, 0, 0x00), 0u);
    EXPECT_EQ(sim.PciReads(0, 1, 0, 0x2C), 0u);
}

// The four cases are a negative index; index 2 with only two adapters listed; a main-control
// create result of -1, which leaves the library not ready; and the no_adapterinfo variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidAdapter,
    ::testing::Values(InvalidCase{"negative", "", "card a pci=00:01.0\nadapter a\n", -1},
                      InvalidCase{"count", "", "card a pci=00:01.0\nadapter a\nadapter a\n", 2},
                      InvalidCase{"notready", "", "result ADL2_Main_Control_Create -1\ncard a pci=00:01.0\nadapter a\n", 0},
                      InvalidCase{"noinfo", "no_adapterinfo", "card a pci=00:01.0\nadapter a\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The memory-info entry is missing here. The memory record stays zero while the BIOS record is
// still filled, and the adapter stays valid.
TEST(BaseVideoAdapter, EachLibraryRecordDependsOnlyOnItsOwnEntry) {
    {
        SimDisplay sim("no_memoryinfo");
        sim.Load(kCards);
        TBaseVideoAdapter adapter(0);
        EXPECT_TRUE(adapter.IsValid());
        EXPECT_TRUE(AllZero(&adapter.GetMemoryInfo(), sizeof(ADLMemoryInfo)));
        EXPECT_STREQ(adapter.GetBiosInfo().strPartNumber, "113-ZERO");
    }
}

TEST(BaseVideoAdapter, WithoutBiosEntryTheBiosRecordStaysZero) {
    SimDisplay sim("no_biosinfo");
    sim.Load(kCards);
    TBaseVideoAdapter adapter(0);
    EXPECT_TRUE(adapter.IsValid());
    EXPECT_EQ(adapter.GetMemoryInfo().iMemorySize, 4294967296ll);
    EXPECT_TRUE(AllZero(&adapter.GetBiosInfo(), sizeof(ADLBiosInfo)));
}

TEST(BaseVideoAdapter, FailedMemoryQueryLeavesTheAdapterValid) {
    SimDisplay sim;
    // The appended result line makes the memory query return -1.
    sim.Load(std::string(kCards) + "result ADL2_Adapter_MemoryInfo_Get -1\n");
    TBaseVideoAdapter adapter(0);
    EXPECT_TRUE(adapter.IsValid());
    EXPECT_TRUE(AllZero(&adapter.GetMemoryInfo(), sizeof(ADLMemoryInfo)));
    EXPECT_STREQ(adapter.GetBiosInfo().strVersion, "015.050");
}

TEST(BaseVideoAdapter, UnterminatedLibraryTextStopsAtItsField) {
    SimDisplay sim;
    sim.Load(kCards);
    TADL* adl = *TADL::GetInstance();
    ASSERT_TRUE(adl->IsReady());
    // A library that fills the whole field leaves no terminating zero.
    std::memset(adl->GetAdapterInfo()[0].strAdapterName, 'N', sizeof adl->GetAdapterInfo()[0].strAdapterName);
    TBaseVideoAdapter adapter(0);
    EXPECT_EQ(adapter.GetAdapterName(), std::string(256, 'N'));
}
