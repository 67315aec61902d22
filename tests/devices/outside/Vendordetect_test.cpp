// Detection of the five vendor-library drivers against the stand-in libraries:
// where a library is looked for, missing entry points, the libraries' answers
// and the lines each outcome logs.
#include <gtest/gtest.h>

#include <functional>

#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "Outsidetest.h"
#include "platform/Library.h"

using namespace outsidetest;

namespace {

// One vendor-library driver as the table-driven tests use it. name is also the log tag Lines
// filters on, and file is the library the StandIn loads.
struct Driver {
    const char* name;
    const char* file;
    std::function<bool()> detect;  // GetInstance, then IsSupported
    std::function<void()> release;
};

// Each Driver wraps its singleton, so the same test body can run detection and release for any of
// the five types.
const Driver kPatriot{"PatriotMem", "MsIo32.dll", [] { return PatriotMem::GetInstance()->IsSupported(); },
                      [] { PatriotMem::FreeInstance(); }};
const Driver kGalax{"GalaxMem", "MsIo32_Galax.dll", [] { return GalaxMem::GetInstance()->IsSupported(); },
                    [] { GalaxMem::FreeInstance(); }};
const Driver kUh{"UHMem", "MsIo32_UH.dll", [] { return UHMem::GetInstance()->IsSupported(); },
                 [] { UHMem::FreeInstance(); }};
const Driver kPhison{"PHISONLed", "Phison.dll", [] { return PHISONLed::GetInstance()->IsSupported(); },
                     [] { PHISONLed::FreeInstance(); }};
const Driver kEvag{"EvagGraphics", "LedCtrl.dll", [] { return EvagGraphics::GetInstance()->IsSupported(); },
                   [] { EvagGraphics::FreeInstance(); }};

// These two values fill the colour field of the expected LogLine entries, and each log line is
// matched with one of them.
constexpr uint16_t G = 10, R = 12;

// One row of the detection table: which driver, which folder its library is loaded from, what that
// library answers, and the exact tagged lines expected.
struct DetectCase {
    std::string name;
    const Driver* driver;
    std::string folder;       // "" the program folder, "empty" a folder without libraries, else a variant
    std::string description;  // what the stand-in answers
    bool supported;
    std::vector<LogLine> lines;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

// The two lines every memory driver logs once InitializeSMB succeeds, before its CheckSPD line.
const std::vector<LogLine> kMemoryHead = {{"Initialize entry", R}, {"InitializeSMB OK!", G}};

// head is taken by value, so kMemoryHead itself is never changed; the result is head followed by
// tail.
std::vector<LogLine> Join(std::vector<LogLine> head, const std::vector<LogLine>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Only the low byte of the memory libraries' answers counts: InitializeSMB=0x100 fails like 0, and
// CheckSPD=0x201 is read as 1. With the nohw variant, the answer comes out as 0 whatever the
// description says. An LedCtrl.dll count of 0xFFFFFFFF logs as -1 and is then handled like 0.
// Initialize.0=0 changes only GPU 0's answer, so one of two GPUs is ready.
const DetectCase kDetectCases[] = {
    // The three memory libraries.
    {"PatriotMissing", &kPatriot, "empty", "", false, {{"LoadLibrary Failed!2", R}}},
    {"PatriotNoRgbI2cMode", &kPatriot, "no_RGBI2CMode", "", false, {{"Patriot DLL assign address failed", R}}},
    {"PatriotInitFails", &kPatriot, "", "MsIo32.dll InitializeSMB=0", false,
     {{"Initialize entry", R}, {"InitializeSMB Fail!", R}}},
    {"PatriotInitLowByteZero", &kPatriot, "", "MsIo32.dll InitializeSMB=0x100 CheckSPD=1", false,
     {{"Initialize entry", R}, {"InitializeSMB Fail!", R}}},
    {"PatriotFound", &kPatriot, "", "MsIo32.dll CheckSPD=1", true,
     Join(kMemoryHead, {{"CheckSPD = 1", G}, {"Patriot Mem Support!", G}})},
    {"PatriotNotDdr4", &kPatriot, "", "MsIo32.dll CheckSPD=0", false,
     Join(kMemoryHead, {{"CheckSPD = 0", G}, {"Not DDR4 Dram!", R}, {"Patriot Mem Not Support!", R}})},
    {"PatriotMixed", &kPatriot, "", "MsIo32.dll CheckSPD=2", false,
     Join(kMemoryHead, {{"CheckSPD = 2", G}, {"Not Only Patriot Dram!", R}, {"Patriot Mem Not Support!", R}})},
    {"PatriotOtherAnswer", &kPatriot, "", "MsIo32.dll CheckSPD=3", false,
     Join(kMemoryHead, {{"CheckSPD = 3", G}, {"Patriot Mem Not Support!", R}})},
    {"PatriotAnswerLowByte", &kPatriot, "", "MsIo32.dll CheckSPD=0x201", true,
     Join(kMemoryHead, {{"CheckSPD = 1", G}, {"Patriot Mem Support!", G}})},
    {"PatriotNoHardware", &kPatriot, "nohw", "MsIo32.dll CheckSPD=1", false,
     Join(kMemoryHead, {{"CheckSPD = 0", G}, {"Not DDR4 Dram!", R}, {"Patriot Mem Not Support!", R}})},
    {"GalaxMissing", &kGalax, "empty", "", false, {{"LoadLibrary Failed!2", R}}},
    {"GalaxNoRgbSmbCmd", &kGalax, "no_RGBSMBCMD", "", false, {{"Galax DLL assign address failed", R}}},
    {"GalaxFour", &kGalax, "", "MsIo32_Galax.dll CheckSPD=4", true,
     Join(kMemoryHead, {{"CheckSPD = 4", G}, {"Galax Mem Support!", G}})},
    {"GalaxEight", &kGalax, "", "MsIo32_Galax.dll CheckSPD=8", true,
     Join(kMemoryHead, {{"CheckSPD = 8", G}, {"Galax Mem Support!", G}})},
    {"GalaxTwo", &kGalax, "", "MsIo32_Galax.dll CheckSPD=2", false,
     Join(kMemoryHead, {{"CheckSPD = 2", G}, {"Galax Mem Not Support!", R}})},
    {"GalaxNoHardware", &kGalax, "nohw", "MsIo32_Galax.dll CheckSPD=4", false,
     Join(kMemoryHead, {{"CheckSPD = 0", G}, {"Galax Mem Not Support!", R}})},
    {"UhMissing", &kUh, "empty", "", false, {{"LoadLibrary Failed!2", R}}},
    {"UhNoSetEffect", &kUh, "no_SetTALVEffect", "", false, {{"UH DLL assign address failed", R}}},
    {"UhInitFails", &kUh, "", "MsIo32_UH.dll InitializeSMB=0 CheckSPD=2", false,
     {{"Initialize entry", R}, {"InitializeSMB Fail!", R}}},
    {"UhTwo", &kUh, "", "MsIo32_UH.dll CheckSPD=2", true,
     Join(kMemoryHead, {{"CheckSPD = 2", G}, {"UH Mem Support!", G}})},
    {"UhFour", &kUh, "", "MsIo32_UH.dll CheckSPD=4", false,
     Join(kMemoryHead, {{"CheckSPD = 4", G}, {"UH Mem Not Support!", R}})},
    // The SSD library.
    {"PhisonMissing", &kPhison, "empty", "", false,
     {{"Load Library Unsuccessful!", R}, {"ResultMessageStr = The file was not found.", R}}},
    {"PhisonNoVersion", &kPhison, "no_get_fw_version", "Phison.dll scan_driver=0", false,
     {{"Load Library successful!", G}, {"Load function Unsuccessful!", R}}},
    {"PhisonScanNotFinished", &kPhison, "", "Phison.dll scan_driver=-3", false,
     {{"Load Library successful!", G},
      {"Load function successful!", G},
      {"InitialDriverStatus = -3", G},
      {"Scan Driver (Initial SDK) not finished!", R}}},
    {"PhisonFound", &kPhison, "", "Phison.dll scan_driver=0", true,
     {{"Load Library successful!", G},
      {"Load function successful!", G},
      {"InitialDriverStatus = 0", G},
      {"Scan Driver (Initial SDK) Success!", G}}},
    {"PhisonNoHardware", &kPhison, "nohw", "Phison.dll scan_driver=0", false,
     {{"Load Library successful!", G},
      {"Load function successful!", G},
      {"InitialDriverStatus = -1", G},
      {"Scan Driver (Initial SDK) not finished!", R}}},
    // The graphics library.
    {"EvagMissing", &kEvag, "empty", "", false, {{"LoadLibrary Failed!2", R}, {"Evag Graphics Not Support!", R}}},
    {"EvagNoSave", &kEvag, "no_Save", "LedCtrl.dll GetGpuCount=1", false,
     {{"EvagGraphics DLL assign address failed", R}, {"Evag Graphics Not Support!", R}}},
    {"EvagNoGpu", &kEvag, "", "LedCtrl.dll GetGpuCount=0", false,
     {{"GpuCount = 0", G}, {"EvagGraphics GpuCount = 0", R}, {"Evag Graphics Not Support!", R}}},
    {"EvagNegativeCount", &kEvag, "", "LedCtrl.dll GetGpuCount=0xFFFFFFFF", false,
     {{"GpuCount = -1", G}, {"EvagGraphics GpuCount = 0", R}, {"Evag Graphics Not Support!", R}}},
    {"EvagNoneReady", &kEvag, "", "LedCtrl.dll GetGpuCount=2 Initialize=0", false,
     {{"GpuCount = 2", G}, {"LedDevCount = 0", R}, {"Evag Graphics Not Support!", R}}},
    {"EvagSecondReady", &kEvag, "", "LedCtrl.dll GetGpuCount=2 Initialize.0=0", true,
     {{"GpuCount = 2", G}, {"LedDevCount = 1", G}, {"Evag Graphics Support!", G}}},
    {"EvagNoHardware", &kEvag, "nohw", "LedCtrl.dll GetGpuCount=2", false,
     {{"GpuCount = 0", G}, {"EvagGraphics GpuCount = 0", R}, {"Evag Graphics Not Support!", R}}},
};

// The constructor clears the captured log, so each parameter's lines start empty.
class VendorDetect : public ::testing::TestWithParam<DetectCase> {
protected:
    VendorDetect() { testsupport::LogCapture().Clear(); }
};

// Maps the folder field to a path: "" gives the program folder, "empty" gives the temporary
// directory, and any other value, such as "nohw", gives Variant("nohw").
std::string FolderOf(const DetectCase& c, const testsupport::TempDir& empty) {
    if (c.folder.empty()) return ProgramDir();
    if (c.folder == "empty") return empty.Path();
    return Variant(c.folder);
}

}  // namespace

TEST_P(VendorDetect, AnswersAndLines) {
    const DetectCase& c = GetParam();
    // The temporary directory is made for every case, but its path is used only when the folder is
    // "empty".
    testsupport::TempDir empty;
    const std::string folder = FolderOf(c, empty);
    StandIn standIn(folder, c.driver->file, c.description);
    // The empty folder holds no library file, so the StandIn cannot be Ready there. Everywhere
    // else, a load or description failure stops the case.
    if (c.folder != "empty") {
        ASSERT_TRUE(standIn.Ready()) << standIn.Error();
    }
    // The override points the driver at the same folder the StandIn loaded from.
    ScopedProgramFolder program(folder);

    EXPECT_EQ(c.driver->detect(), c.supported);
    // Lines are compared in order, including their colours, and only lines tagged with the
    // driver's name count.
    EXPECT_EQ(Lines(c.driver->name), c.lines);
    // A second use finds the same instance and detects nothing again.
    testsupport::LogCapture().Clear();
    EXPECT_EQ(c.driver->detect(), c.supported);
    EXPECT_TRUE(Lines(c.driver->name).empty());
    // The instance is freed so the next parameter detects afresh instead of reusing this result.
    c.driver->release();
}

// Each instantiation is named after its case name, such as PatriotFound, so these names must be
// unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, VendorDetect, ::testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return info.param.name; });

// Every entry point is required, whether or not the driver ever calls it.
TEST(VendorDetectEntries, EachMissingEntryMakesTheTypeUnsupported) {
    testsupport::LogCapture();
    // description is a configuration that detects successfully in the program folder. entries
    // lists the names that each have a no_<entry> variant folder.
    struct Library {
        const Driver* driver;
        const char* description;  // would be supported with every entry
        std::vector<const char*> entries;
    };
    const Library libraries[] = {
        {&kPatriot, "MsIo32.dll CheckSPD=1",
         {"InitializeSMB", "ShutdownSMB", "SetPattern", "SetRGB", "RGBI2CMode", "CheckSPD"}},
        {&kGalax, "MsIo32_Galax.dll CheckSPD=4",
         {"InitializeSMB", "ShutdownSMB", "SetTALVEffect", "SetGalaxEffect", "RGBSMBCMD", "CheckSPD"}},
        {&kUh, "MsIo32_UH.dll CheckSPD=2", {"InitializeSMB", "ShutdownSMB", "SetTALVEffect", "CheckSPD"}},
        {&kPhison, "Phison.dll scan_driver=0",
         {"set_off", "scan_driver", "reset", "set_static_color", "set_breathing", "set_blink", "set_color_cycle",
          "set_random", "set_wave", "set_rainbow", "set_two_blink", "get_fw_version"}},
        {&kEvag, "LedCtrl.dll GetGpuCount=1",
         {"Initialize", "GetGpuCount", "SetLed", "StaticOff", "Breathing", "Rainbow", "Pulse", "Save"}},
    };
    for (const Library& library : libraries) {
        {
            // The inner braces end this StandIn and folder override before the per-entry loop
            // installs its own.
            StandIn full(ProgramDir(), library.driver->file, library.description);
            ScopedProgramFolder program(ProgramDir());
            EXPECT_TRUE(library.driver->detect()) << library.driver->name << " with every entry";
            library.driver->release();
        }
        for (const char* entry : library.entries) {
            // Variant joins the variants directory with the folder name, for example
            // "no_CheckSPD".
            const std::string folder = Variant(std::string("no_") + entry);
            StandIn standIn(folder, library.driver->file, library.description);
            ASSERT_TRUE(standIn.Ready()) << folder;
            ScopedProgramFolder program(folder);
            EXPECT_FALSE(library.driver->detect()) << library.driver->name << " without " << entry;
            // Nothing past the lookup is called.
            EXPECT_TRUE(standIn.Calls("InitializeSMB").empty()) << entry;
            EXPECT_TRUE(standIn.Calls("scan_driver").empty()) << entry;
            EXPECT_TRUE(standIn.Calls("GetGpuCount").empty()) << entry;
            library.driver->release();
        }
    }
}

// The libraries come from the program folder only: a copy the platform's
// search would find is never used.
TEST(VendorDetectFolder, NoSearchOutsideTheProgramFolder) {
    testsupport::LogCapture();
    testsupport::TempDir empty;
    // The library exists only in the program directory, which is put on the platform search path,
    // while the driver's program folder is the empty temporary directory.
    StandIn standIn(ProgramDir(), "MsIo32.dll", "MsIo32.dll CheckSPD=1");
    platform::SetLibrarySearchPath(std::vector<std::string>{ProgramDir()});
    {
        ScopedProgramFolder program(empty.Path());
        EXPECT_FALSE(PatriotMem::GetInstance()->IsSupported());
        EXPECT_TRUE(standIn.Calls("InitializeSMB").empty());
        PatriotMem::FreeInstance();
    }
    // Only EXPECT checks run between setting and resetting the search path, so the reset is always
    // reached.
    platform::SetLibrarySearchPath(std::nullopt);
}

TEST(VendorDetectFolder, InitializeSmbArgument) {
    testsupport::LogCapture();
    // One folder override covers the whole test, outliving each StandIn below.
    ScopedProgramFolder program(ProgramDir());
    {
        StandIn standIn(ProgramDir(), "MsIo32.dll", "MsIo32.dll CheckSPD=1");
        ASSERT_TRUE(PatriotMem::GetInstance()->IsSupported());
        // Patriot's driver passes 0 as the single InitializeSMB argument.
        EXPECT_EQ(standIn.Calls("InitializeSMB"), (std::vector<std::vector<int64_t>>{{0}}));
        // Open reports true while the library's SMBus access is initialised, and false once
        // ShutdownSMB has run.
        EXPECT_TRUE(standIn.Control().Open());
        PatriotMem::FreeInstance();
        // Deleting the driver shuts the library's SMBus access down.
        EXPECT_EQ(standIn.Calls("ShutdownSMB").size(), 1u);
        EXPECT_FALSE(standIn.Control().Open());
    }
    // The other two hand the library its own module handle.
    for (const char* file : {"MsIo32_Galax.dll", "MsIo32_UH.dll"}) {
        // The UH library with CheckSPD=4 is unsupported, but this check only concerns
        // InitializeSMB, whose call must already be journaled after GetInstance alone.
        StandIn standIn(ProgramDir(), file, std::string(file) + " CheckSPD=4");
        bool galax = std::string(file) == "MsIo32_Galax.dll";
        if (galax)
            GalaxMem::GetInstance();
        else
            UHMem::GetInstance();
        auto calls = standIn.Calls("InitializeSMB");
        ASSERT_EQ(calls.size(), 1u) << file;
        // The module handle goes through uintptr_t so it can be compared with the journaled
        // int64_t argument.
        EXPECT_EQ(calls[0][0], static_cast<int64_t>(reinterpret_cast<uintptr_t>(standIn.Module()))) << file;
        if (galax)
            GalaxMem::FreeInstance();
        else
            UHMem::FreeInstance();
    }
}

// The library claims 100000 GPUs, but Initialize is called only kMaxGpus times, and each of those
// GPUs counts as an LED device.
TEST(VendorDetectFolder, EvagProbesABoundedNumberOfGpus) {
    testsupport::LogCapture().Clear();
    ScopedProgramFolder program(ProgramDir());
    StandIn standIn(ProgramDir(), "LedCtrl.dll", "LedCtrl.dll GetGpuCount=100000");
    ASSERT_TRUE(EvagGraphics::GetInstance()->IsSupported());
    EXPECT_EQ(standIn.Calls("Initialize").size(), static_cast<size_t>(EvagGraphics::kMaxGpus));
    EXPECT_EQ(EvagGraphics::GetInstance()->LedDevCount(), EvagGraphics::kMaxGpus);
    EvagGraphics::FreeInstance();
}
