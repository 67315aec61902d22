// The real VantorixRGB at the end of a session: logout (SIGHUP), shutdown
// (SIGTERM) and the tray's Exit all run the orderly close, as closing the
// window does, and the program ends with 0. Checked by what the simulated
// controllers store and what the settings file keeps afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Machinerun.h"
#include "platform/Autostart.h"
#include "sim/Events.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/Smbusslaves.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Compactacontroller.h"
#include "support/Testsupport.h"

namespace {

using e2e::MachineRun;

enum class WayOut { Sigterm, Sighup, TrayExit };

// Before the start: the settings switch "lights off in sleep and at the close" on.
void LightsOffAtClose(MachineRun& run) {
    const std::string file = run.ProgramRoot() + "/Conf/VantorixRGB.xml";
    std::string text = testsupport::ReadFile(file);
    const std::string off = R"(<UsbHeaderS3Off OnOff="0" />)";
    const size_t at = text.find(off);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, off.size(), R"(<UsbHeaderS3Off OnOff="1" />)");
    ASSERT_TRUE(testsupport::WriteFile(file, text));
}

// Mini-PC: the user picks Cycling; afterwards the controller stores it for
// power-on, its lights are off and the settings keep it. Lights-off needs the
// program after a resume, so the settings page has it start with the system,
// and its first start since boot goes to the tray: the user opens it from there.
void DriveMiniPc(MachineRun& run) {
    auto* controller = run.Hid<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    std::string state;
    ASSERT_TRUE(run.WaitFor([&] { return run.Do("state", &state) && state.find("tray=shown") != std::string::npos; },
                            3000))
        << state;
    ASSERT_TRUE(run.Do("tray-pick 0"));
    // The page lists the controller once it has read it, as a user sees it appear.
    ASSERT_TRUE(run.WaitFor([&] { return run.Do("tab UsbHeader") && run.Do("click ModeItem4"); }, 3000));
    EXPECT_TRUE(run.WaitFor([&] { return controller->Settings().mode == 4; }, 2000));
}
void MiniPcAfter(MachineRun& run) {
    auto* controller = run.Hid<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->Stored().mode, 4);
    EXPECT_EQ(controller->Settings().mode, 0) << "lights off";
    EXPECT_NE(run.SettingsText().find(R"(<Channel Index="0" LastMode="4")"), std::string::npos) << run.SettingsText();
    EXPECT_NE(run.SettingsText().find(R"(Saved="1")"), std::string::npos);
}

// Second-generation board: the user picks Breathing on the first channel;
// afterwards the controller has stored it.
void DriveGen2(MachineRun& run) {
    auto* board = run.Hid<sim::BoardLedController>(0);
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(run.Do("tab Onboard"));
    ASSERT_TRUE(run.Do("click ChannelItem0"));
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem2"));
    EXPECT_TRUE(run.WaitFor([&] { return board->Settings().channels[0].mode == 2; }, 2000));
    EXPECT_NE(board->Stored().channels[0].mode, 2) << "stored only at the close";
}
void Gen2After(MachineRun& run) {
    auto* board = run.Hid<sim::BoardLedController>(0);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Stored().channels[0].mode, 2);
    EXPECT_EQ(board->Stored().channels[0], board->Settings().channels[0]);
}

// First-generation board with Kingston memory synchronised to it: the
// shutdown gives the memory its own effect back.
constexpr const char* kKingston = "smbus.slave = 0x4E kingston\n";
sim::SmbusKingstonModule::Effect Memory(MachineRun& run) {
    auto module = std::dynamic_pointer_cast<sim::SmbusKingstonModule>(run.Machine().Smbus()->Find(0x4E));
    return module ? module->Shown() : sim::SmbusKingstonModule::Effect{};
}
sim::SmbusKingstonModule::Effect g_memoryBefore;  // what the memory showed before the sync
void DriveMemorySync(MachineRun& run) {
    g_memoryBefore = Memory(run);
    ASSERT_TRUE(run.Do("tab Onboard"));
    // An effect the sync can run first: the simulated board starts without one.
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return run.LedMcu()->Mode() == 20; }, 2000));
    ASSERT_TRUE(run.Do("click SyncDram"));
    EXPECT_TRUE(run.WaitFor([&] { return Memory(run).mode != g_memoryBefore.mode; }, 3000)) << "the sync drives it";
}
void MemoryGivenBack(MachineRun& run) {
    EXPECT_EQ(Memory(run).mode, g_memoryBefore.mode);
    EXPECT_EQ(Memory(run).rgb, g_memoryBefore.rgb);
    // The choice to synchronise is kept for the next start.
    EXPECT_NE(run.SettingsText().find(R"(<Component Channel="0" Sync="1" Type="3" />)"), std::string::npos);
}

struct SessionCase {
    const char* name;
    const char* profile;
    WayOut way;
    void (*before)(MachineRun&);  // before the start
    void (*drive)(MachineRun&);
    void (*after)(MachineRun&);
    const char* extraLines = "";  // parts fitted to the shipped machine
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class SessionEndThreads : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionEndThreads, TheOrderlyCloseRunsAndTheProgramEndsWithZero) {
    const SessionCase& c = GetParam();
    MachineRun run(c.profile, c.extraLines);
    if (c.before) c.before(run);
    ASSERT_TRUE(run.Start());
    c.drive(run);
    uint32_t code = platform::kStillActive;
    switch (c.way) {
        case WayOut::Sigterm:
            code = run.Signal(SIGTERM);
            break;
        case WayOut::Sighup:
            code = run.Signal(SIGHUP);
            break;
        case WayOut::TrayExit:
            // The window goes to the tray by its close button; the tray's menu ends the program.
            ASSERT_TRUE(run.Do("click imgClose"));
            ASSERT_TRUE(run.Do("tray-pick 2"));
            code = run.Signal(0);
            break;
    }
    EXPECT_EQ(code, 0u);
    c.after(run);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SessionEndThreads,
    ::testing::Values(SessionCase{"Gen2Logout", "gen2-intel", WayOut::Sighup, nullptr, DriveGen2, Gen2After},
                      SessionCase{"Gen1SyncShutdown", "gen1-intel", WayOut::Sigterm, nullptr, DriveMemorySync,
                                  MemoryGivenBack, kKingston}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MiniPcWays, SessionEndThreads,
    ::testing::Values(SessionCase{"MiniPcShutdown", "minipc-intel", WayOut::Sigterm, LightsOffAtClose, DriveMiniPc,
                                  MiniPcAfter},
                      SessionCase{"MiniPcTrayExit", "minipc-intel", WayOut::TrayExit, LightsOffAtClose, DriveMiniPc,
                                  MiniPcAfter}),
    [](const auto& info) { return std::string(info.param.name); });

// A shutdown while a message box is up: the box ends, the orderly close runs
// once the code that opened the box has returned (the controllers store what
// the user left), and the program ends (with 1 after a fatal stop). Under the sanitizers any use
// of what the close freed would end it otherwise.
std::string StateOf(MachineRun& run) {
    std::string state;
    return run.Do("state", &state) ? state : "no answer";
}
bool BoxUp(MachineRun& run, const std::string& caption) {
    return run.WaitFor([&] { return StateOf(run).find(" box=" + caption) != std::string::npos; }, 5000);
}

// The settings page's switch cannot write the autostart entry (something
// else stands at its place): its click shows the warning box.
void AutostartWarningUp(MachineRun& run) {
    std::error_code ec;
    std::filesystem::create_directories(platform::AutostartPath("VantorixRGB"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(run.Do("tab Setting"));
    // Its answer comes once the box has ended.
    ASSERT_TRUE(run.SendOnly("click imgOnOff"));
    ASSERT_TRUE(BoxUp(run, "Auto_run")) << StateOf(run);
}

// The mini-PC, the only device of its set, leaves: the device change shows
// the fatal box.
void MiniPcLeaves(MachineRun& run) {
    ASSERT_TRUE(sim::HotPlugHid(*run.Machine().Hid(), "26CE:01A6", false));
    ASSERT_TRUE(BoxUp(run, "Error_0xFFFB")) << StateOf(run);
}

void NothingMore(MachineRun&) {}

struct BoxCase {
    const char* name;
    const char* profile;
    void (*drive)(MachineRun&);
    void (*box)(MachineRun&);
    void (*after)(MachineRun&);
    uint32_t exitCode = 0;  // a fatal stop's box ends the program with 1
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class SessionEndInABox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(SessionEndInABox, TheBoxEndsAndTheOrderlyCloseRunsAfterIt) {
    const BoxCase& c = GetParam();
    MachineRun run(c.profile);
    ASSERT_TRUE(run.Start());
    c.drive(run);
    c.box(run);
    EXPECT_EQ(run.Signal(SIGTERM), c.exitCode);
    c.after(run);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, SessionEndInABox,
    ::testing::Values(BoxCase{"Gen2AutostartWarning", "gen2-intel", DriveGen2, AutostartWarningUp, Gen2After},
                      BoxCase{"MiniPcGone", "minipc-intel", NothingMore, MiniPcLeaves, NothingMore, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The shutdown while a box of the start-up is up, its user away: the runtime
// folder belongs to another user, so the "Runtime folder" box shows once the
// window stands; SIGTERM ends the box as its Cancel would, and the program
// closes in order with 0.
TEST(SessionEndInAStartUpBoxThreads, TheBoxEndsAndTheProgramCloses) {
    MachineRun run("gen2-intel");
    const std::string folder = run.ProgramRoot() + "/../runtime-of-uid-4242";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    if (::chown(folder.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "the folder cannot be given to another user here";
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", folder);
    ASSERT_TRUE(run.Launch());
    // The start-up runs its programmer first: a generous bound.
    ASSERT_TRUE(run.WaitFor([&] { return StateOf(run).find(" box=Runtime_folder") != std::string::npos; }, 600000))
        << StateOf(run);
    EXPECT_EQ(run.Signal(SIGTERM), 0u);
}

// Two signals close together are one close request, whichever comes first: a
// logout's hang-up with the shutdown's stop, or a hang-up and a stop 150 ms
// later. The program closes in order once, stores the user's last pick and
// ends with 0.
struct PairCase {
    const char* name;
    int first;
    int second;
    int apartMs;
};

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

class SessionEndTwoSignalsThreads : public ::testing::TestWithParam<PairCase> {};

TEST_P(SessionEndTwoSignalsThreads, OneOrderlyCloseStoresTheLastPick) {
    const PairCase& c = GetParam();
    MachineRun run("gen2-intel");
    ASSERT_TRUE(run.Start());
    DriveGen2(run);
    ASSERT_TRUE(run.SignalOnly(c.first));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.apartMs));
    // Sent whatever the close did meanwhile: while the program runs or exits it
    // is the same request; a process already ended is not reaped yet and takes it unharmed.
    ASSERT_TRUE(run.SignalOnly(c.second));
    EXPECT_EQ(run.AwaitEnd(), 0u);
    Gen2After(run);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SessionEndTwoSignalsThreads,
                         ::testing::Values(PairCase{"StopAndHangUpTogether", SIGTERM, SIGHUP, 0},
                                           PairCase{"HangUpAndStopTogether", SIGHUP, SIGTERM, 0},
                                           PairCase{"HangUpThenStop150msApart", SIGHUP, SIGTERM, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first start on a state folder that cannot take the driver's
// registration (as on a full disk): the "Driver cannot be loaded" box shows
// before the window is made. A close then ends the box as its Cancel would,
// and the program ends with 0, whoever asks.
enum class CloseBy { Sigterm, Sigint, LaterStart };

struct DriverBoxCase {
    const char* name;
    CloseBy by;
};

void PrintTo(const DriverBoxCase& c, std::ostream* out) { *out << c.name; }

class SessionEndInTheDriverBoxThreads : public ::testing::TestWithParam<DriverBoxCase> {};

TEST_P(SessionEndInTheDriverBoxThreads, TheBoxEndsAndTheProgramEndsWithZero) {
    MachineRun run("gen1-intel");
    // Where the service table's folder would go stands a file: the registration cannot be written.
    ASSERT_TRUE(testsupport::WriteFile(run.StateFolder() + "/services", "not a folder"));
    ASSERT_TRUE(run.Launch());
    ASSERT_TRUE(run.WaitFor([&] { return StateOf(run).find(" box=Error ") != std::string::npos; }, 600000))
        << StateOf(run);
    switch (GetParam().by) {
        case CloseBy::Sigterm:
            EXPECT_EQ(run.Signal(SIGTERM), 0u);
            break;
        case CloseBy::Sigint:
            EXPECT_EQ(run.Signal(SIGINT), 0u);
            break;
        case CloseBy::LaterStart:
            EXPECT_TRUE(run.Close());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SessionEndInTheDriverBoxThreads,
                         ::testing::Values(DriverBoxCase{"Shutdown", CloseBy::Sigterm},
                                           DriverBoxCase{"CtrlC", CloseBy::Sigint},
                                           DriverBoxCase{"LaterStartsClose", CloseBy::LaterStart}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
