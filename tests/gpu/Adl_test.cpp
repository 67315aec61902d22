// The display-library binding: where the library is found, the context, the
// adapter count and records, and the start-up lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Simdisplay.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"
#include "platform/Paths.h"

using gputest::SimDisplay;
using platform::CaptureConsole;

namespace {

// One card at bus 03 behind three adapter entries; later tests expect a count of 3 and bus 3 on
// entry 2.
const char* kThreeAdapters =
    "card a pci=03:00.0 subsystem=0x50411849\n"
    "adapter a\nadapter a\nadapter a\n";

// rfind with position 0 is a starts-with test, so "Load Library" catches both the (x64) and the
// (x32) tags.
std::vector<CaptureConsole::Line> LinesTagged(const std::string& prefix) {
    std::vector<CaptureConsole::Line> out;
    for (auto& line : testsupport::LogCapture().Lines())
        if (line.tag.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// True once the binding has filled any slot of the global entry table.
bool AnyEntryResolved() {
    for (auto entry : AdlEntryPoints)
        if (entry != nullptr) return true;
    return false;
}

}  // namespace

// Had the search copy been bound, each entry it lacks would log a Fail line tagged with its ADL
// name; a ready binding with no such line shows that the program folder's library won, and the
// absence of any Load Library line shows that it did so silently.
TEST(AdlBinding, ProgramFolderCopyWinsSilently) {
    testsupport::LogCapture();
    SimDisplay sim;  // full library in the program folder
    // The search path offers a library without a single entry point.
    SimDisplay::Place("no_adl", sim.SearchDir(), "atiadlxx.dll");
    sim.Load(kThreeAdapters);

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_TRUE(LinesTagged("Load Library").empty());
    EXPECT_TRUE(LinesTagged("ADL").empty()) << "no entry may be missing";
    EXPECT_EQ(sim.Calls("ADL2_Main_Control_Create").size(), 1u);
}

TEST(AdlBinding, OlderNameInProgramFolderComesBeforeTheSearch) {
    testsupport::LogCapture();
    // The second argument names the program folder's library file: here the older name, which is
    // still preferred to the search folder's file.
    SimDisplay sim("", "atiadlxy.dll");
    SimDisplay::Place("no_adl", sim.SearchDir(), "atiadlxx.dll");
    sim.Load(kThreeAdapters);

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_TRUE(LinesTagged("Load Library").empty());
    EXPECT_TRUE(LinesTagged("ADL").empty());
}

struct SearchCase {
    const char* fileName;
    const char* tag;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.fileName; }

class AdlSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(AdlSearch, BareNameThroughTheSearchIsLogged) {
    testsupport::LogCapture();
    // Empty names leave the program folder without a library, so only the search folder can supply
    // one; the log then gives the bare file name in green, under a tag that depends on which of
    // the two names was found.
    SimDisplay sim("", "");  // nothing in the program folder
    SimDisplay::Place("", sim.SearchDir(), GetParam().fileName);

    TADL** slot = TADL::GetInstance();
    ASSERT_NE(*slot, nullptr);
    auto lines = LinesTagged("Load Library");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, GetParam().tag);
    EXPECT_EQ(lines[0].text, GetParam().fileName);
    EXPECT_EQ(lines[0].colour, LogColour::Green);
    EXPECT_TRUE(AnyEntryResolved());
}

// The first eight characters, "atiadlxx" and "atiadlxy", differ from each other and leave out the
// dot, which gtest test names cannot hold.
INSTANTIATE_TEST_SUITE_P(Names, AdlSearch,
                         ::testing::Values(SearchCase{"atiadlxx.dll", "Load Library (x64)"},
                                           SearchCase{"atiadlxy.dll", "Load Library (x32)"}),
                         [](const auto& info) { return std::string(info.param.fileName).substr(0, 8); });

// With no library the count stays -1, not 0, and not one piece is logged.
TEST(AdlBinding, NoLibraryAnywhereLeavesEverythingEmptyAndSilent) {
    testsupport::LogCapture();
    SimDisplay sim("", "");
    sim.SearchDir();  // an empty search folder

    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), -1);
    EXPECT_EQ(adl->GetAdapterInfo(), nullptr);
    EXPECT_FALSE(AnyEntryResolved());
    EXPECT_EQ(AdlContext, nullptr);
    EXPECT_TRUE(testsupport::LogCapture().Pieces().empty());
}

TEST(AdlBinding, LoadsTheStagedLibraryFromTheRealProgramFolder) {
    testsupport::LogCapture();
    // The program as the build stages it: bin/ holds the stand-in library.
    platform::SetModuleFileNameOverride(std::string(TALV_PROGRAM_DIR) + "/TalvISP");
    platform::SetLibrarySearchPath(std::vector<std::string>{});
    sim::DisplayLibrary library(std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll");
    // Declared after the library so that it is destroyed first, since locals are destroyed in
    // reverse order of declaration.
    testsupport::ScopedDisplayLayer layer;  // built over this library, released before it
    ASSERT_NE(library.Control(), nullptr);
    std::string error;
    ASSERT_TRUE(library.Control()->Load(kThreeAdapters, &error)) << error;

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 3);
    EXPECT_EQ(library.Control()->LiveContexts(), 1);
    // Restores both overrides so that later tests search as usual.
    platform::SetLibrarySearchPath(std::nullopt);
    platform::SetModuleFileNameOverride("");
}

// The second call must neither log nor reach the library, so the piece and journal counts are
// taken between the two calls.
TEST(AdlBinding, SecondCallReturnsTheSameSlotAndDoesNothing) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load(kThreeAdapters);
    TADL** first = TADL::GetInstance();
    size_t lines = testsupport::LogCapture().Pieces().size();
    size_t calls = sim.Control().Journal().size();

    TADL** second = TADL::GetInstance();
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(testsupport::LogCapture().Pieces().size(), lines);
    EXPECT_EQ(sim.Control().Journal().size(), calls);
}

TEST(AdlBinding, ThreeAdaptersGiveOneCountLineAndAZeroedArray) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load(kThreeAdapters);

    TADL* adl = *TADL::GetInstance();
    ASSERT_TRUE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 3);
    ASSERT_NE(adl->GetAdapterInfo(), nullptr);
    EXPECT_EQ(adl->GetAdapterInfo()[2].iAdapterIndex, 2);
    EXPECT_EQ(adl->GetAdapterInfo()[2].iBusNumber, 3);

    auto lines = LinesTagged("AdlInitialize");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Number of Adapters = 3");
    EXPECT_EQ(lines[0].colour, LogColour::Green);

    // Only the ADL2 create is used; the older ADL_Main_Control_Create is never called.
    auto create = sim.Calls("ADL2_Main_Control_Create");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].args, (std::vector<int64_t>{1, 1})) << "a callback, connected adapters only";
    auto info = sim.Calls("ADL2_Adapter_AdapterInfo_Get");
    ASSERT_EQ(info.size(), 1u);
    // 4716 is 3 adapters times 1572 bytes: the size of the buffer the info call receives for three
    // records.
    EXPECT_EQ(info[0].args, (std::vector<int64_t>{4716, 1})) << "size 3 x 1572, buffer zero-filled";
    EXPECT_TRUE(sim.Calls("ADL_Main_Control_Create").empty());
}

// Zero adapters give a count of 0, unlike the -1 left when the count is never reached, and the
// binding skips both the info fetch and the count line.
TEST(AdlBinding, ZeroAdaptersIsNotReady) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load("");

    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 0);
    EXPECT_EQ(adl->GetAdapterInfo(), nullptr);
    EXPECT_TRUE(LinesTagged("AdlInitialize").empty());
    EXPECT_TRUE(sim.Calls("ADL2_Adapter_AdapterInfo_Get").empty());
}

// Without the info entry the binding is still ready with its count but holds no records; the
// missing entry shows up as one Fail line tagged with its name.
TEST(AdlBinding, ReadyWithoutAdapterInformationEntry) {
    testsupport::LogCapture();
    SimDisplay sim("no_adapterinfo");
    sim.Load(kThreeAdapters);

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 3);
    EXPECT_EQ(adl->GetAdapterInfo(), nullptr);
    auto fail = LinesTagged("ADL2_Adapter_AdapterInfo_Get");
    ASSERT_EQ(fail.size(), 1u);
    EXPECT_EQ(fail[0].text, "Fail");
}

// A failing create stops before the count call, so the count stays -1 and no context is left live.
TEST(AdlBinding, ContextCreationFailingStopsSilently) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load(std::string(kThreeAdapters) + "result ADL2_Main_Control_Create -1\n");

    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), -1);
    EXPECT_TRUE(LinesTagged("AdlInitialize").empty());
    EXPECT_TRUE(sim.Calls("ADL2_Adapter_NumberOfAdapters_Get").empty());
    EXPECT_EQ(sim.Control().LiveContexts(), 0);
}

struct MissingEntryCase {
    const char* variant;
    int count;
};

void PrintTo(const MissingEntryCase& c, std::ostream* out) { *out << c.variant; }

class AdlNotReady : public ::testing::TestWithParam<MissingEntryCase> {};

// Both variants end with a count of -1: without the context entry no count call is made, and
// without the count entry none can be made.
TEST_P(AdlNotReady, WithoutContextOrCountEntry) {
    testsupport::LogCapture();
    SimDisplay sim(GetParam().variant);
    sim.Load(kThreeAdapters);

    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), GetParam().count);
    EXPECT_EQ(adl->GetAdapterInfo(), nullptr);
    EXPECT_TRUE(LinesTagged("AdlInitialize").empty());
}

INSTANTIATE_TEST_SUITE_P(Entries, AdlNotReady,
                         ::testing::Values(MissingEntryCase{"no_context", -1}, MissingEntryCase{"no_count", -1}),
                         [](const auto& info) { return std::string(info.param.variant); });

// The count line is logged before the info fetch fails; the binding is then not ready but keeps
// the count of 3 and its context.
TEST(AdlBinding, FailedAdapterInformationFetchAfterTheCountLine) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load(std::string(kThreeAdapters) + "result ADL2_Adapter_AdapterInfo_Get -1\n");

    TADL* adl = *TADL::GetInstance();
    EXPECT_FALSE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 3);
    EXPECT_EQ(LinesTagged("AdlInitialize").size(), 1u);
    EXPECT_EQ(sim.Control().LiveContexts(), 1) << "the context stays created";
}

TEST(AdlBinding, DestructionReleasesTheContextAndTheLibrary) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load(kThreeAdapters);
    {
        // Built directly rather than through GetInstance, so the end of the block runs the
        // destructor.
        TADL adl;
        ASSERT_TRUE(adl.IsReady());
        EXPECT_EQ(sim.Control().LiveContexts(), 1);
    }
    EXPECT_EQ(sim.Calls("ADL2_Main_Control_Destroy").size(), 1u);
    EXPECT_EQ(sim.Control().LiveContexts(), 0);
}

TEST(AdlBinding, DestructionOfAnUnreadyBindingCallsNoDestroy) {
    testsupport::LogCapture();
    SimDisplay sim;
    sim.Load("");
    { TADL adl; }
    EXPECT_TRUE(sim.Calls("ADL2_Main_Control_Destroy").empty());
}

TEST(AdlBinding, DescriptionFromTheEnvironmentIsRead) {
    testsupport::LogCapture();
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "cards.txt", "card a pci=01:00.0\ncard b pci=02:00.0\nadapter a\nadapter b\n");
    // The scope sets the variable before SimDisplay is built on the next line.
    testsupport::ScopedEnv env(sim::kDisplayDescriptionVariable, dir / "cards.txt");
    SimDisplay sim;  // first use of the library reads the description

    TADL* adl = *TADL::GetInstance();
    EXPECT_TRUE(adl->IsReady());
    EXPECT_EQ(adl->GetNumberOfAdapters(), 2);
}

// AdlMemoryFree takes the pointer's address: a null pointee stays null, a null address is ignored,
// and a freed pointer is cleared to null, so freeing it again does nothing.
TEST(AdlMemory, FreeReleasesAndClearsOrDoesNothing) {
    void* none = nullptr;
    AdlMemoryFree(&none);
    EXPECT_EQ(none, nullptr);
    AdlMemoryFree(nullptr);

    void* buffer = AdlMemoryAlloc(64);
    ASSERT_NE(buffer, nullptr);
    // Writing all 64 bytes lets ASan catch an allocation shorter than the size asked for.
    std::memset(buffer, 0xAB, 64);
    AdlMemoryFree(&buffer);
    EXPECT_EQ(buffer, nullptr);  // ASan reports a double free or a leak otherwise
}
