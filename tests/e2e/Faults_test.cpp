// Faults injected into the real VantorixRGB while it runs on a simulated
// machine: a device that goes silent during a component sync, a flash tool
// that never ends, the programmer's device that vanishes in the middle of an
// update at start-up, the program killed while it saves its settings, and the
// simulated machine itself gone under the program.
// Every run ends with a program that kept running or ended cleanly, devices
// that keep what they showed, and a settings file that loads.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Machinerun.h"
#include "platform/Singleinstance.h"
#include "sim/Faults.h"
#include "sim/isp/Ispchip.h"
#include "sim/isp/Ispimages.h"
#include "sim/isp/Usbloader.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Headercontroller.h"

namespace fs = std::filesystem;

namespace {

using e2e::MachineRun;

constexpr const char* kKingston = "smbus.slave = 0x4E kingston\n";
// Kingston memory and a USB LED header controller fitted to the board.
constexpr const char* kKingstonAndHeader =
    "smbus.slave = 0x4E kingston\nhid = 26CE:01A4 usbheader leds=30 path=sim:hid#usbheader-1\n";
constexpr uint8_t kLedMcuAddress = 0xD4;

std::string SettingsFile(MachineRun& run) { return run.ProgramRoot() + "/Conf/VantorixRGB.xml"; }

// The settings file loads as an XML document with its root; the value of
// "/Root/AutoRun" "OnOff" when it does, "broken" when not.
std::string LoadedAutoRun(const std::string& text) {
    pugi::xml_document settings;
    if (!settings.load_string(text.c_str())) return "broken";
    pugi::xml_node root = settings.child("Root");
    if (!root) return "broken";
    return root.child("AutoRun").attribute("OnOff").value();
}

// The settings file as the next start reads it.
::testing::AssertionResult SettingsLoad(MachineRun& run) {
    const std::string text = run.SettingsText();
    if (LoadedAutoRun(text) == "broken")
        return ::testing::AssertionFailure() << "the settings file does not load:\n" << text;
    return ::testing::AssertionSuccess();
}

// The clickable title tabs, each brought to the front.
void EveryPageReachable(MachineRun& run) {
    std::string tabs;
    ASSERT_TRUE(run.Do("tabs", &tabs));
    std::istringstream words(tabs);
    int reached = 0;
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (word.substr(equals + 1) != "shown,enabled") continue;
        const std::string tab = word.substr(0, equals);
        ASSERT_TRUE(run.Do("tab " + tab));
        std::string state;
        ASSERT_TRUE(run.Do("state", &state));
        EXPECT_NE(state.find("front=" + tab), std::string::npos) << state;
        ++reached;
    }
    EXPECT_GT(reached, 0) << tabs;
}

// --- a device silent during a component sync -------------------------------------

std::shared_ptr<sim::SmbusKingstonModule> Kingston(MachineRun& run) {
    return std::dynamic_pointer_cast<sim::SmbusKingstonModule>(run.Machine().Smbus()->Find(0x4E));
}

std::string MemoryShows(MachineRun& run) {
    const auto shown = Kingston(run)->Shown();
    std::ostringstream out;
    out << "mode " << int(shown.mode) << (shown.coloured ? " coloured " : " own ") << std::hex << shown.rgb;
    return out.str();
}

std::string BoardMcuShows(MachineRun& run) {
    auto mcu = run.LedMcu();
    std::ostringstream out;
    out << "mode " << int(mcu->Mode()) << " version " << std::hex << mcu->Version() << " LEDs";
    for (uint8_t led = 0; led < sim::SmbusLedMcu::kAdsbIndex + 2; ++led) out << ' ' << mcu->LedColour(led);
    return out.str();
}

std::string BoardControllerShows(MachineRun& run) {
    const sim::BoardLedSettings settings = run.Hid<sim::BoardLedController>(0)->Settings();
    std::ostringstream out;
    for (const auto& channel : settings.channels)
        out << '[' << int(channel.mode) << ' ' << int(channel.red) << ' ' << int(channel.green) << ' '
            << int(channel.blue) << ']';
    return out.str();
}

std::string HeaderShows(MachineRun& run, size_t index) {
    const sim::HeaderLedSettings s = run.Hid<sim::HeaderLedController>(index)->Settings();
    std::ostringstream out;
    out << "mode " << int(s.mode) << " rgb " << int(s.red) << ' ' << int(s.green) << ' ' << int(s.blue) << " speed "
        << int(s.speed);
    return out.str();
}

void SilenceBoardMcu(MachineRun& run) {
    sim::Fault fault;
    fault.path = sim::Path::Smbus;
    fault.kind = sim::FaultKind::Fail;
    fault.first = fault.last = kLedMcuAddress;
    run.Machine().AddFault(fault);
}

// A HID device that takes no report and sends none.
void SilenceHid(MachineRun& run, size_t index) {
    run.Machine().Hid()->Devices().at(index)->AddFault(
        sim::MakeHidFault(sim::HidFaultKind::NoAnswer, sim::Direction::Both));
}

// Every machine here carries the Kingston memory, which the sync animates
// throughout.
struct SilentCase {
    const char* name;
    const char* profile;
    const char* extraLines;
    const char* page;                  // the tab whose sync buttons start the sync
    std::vector<const char*> effect;   // driver commands giving the board the effect the sync follows
    std::vector<const char*> buttons;  // the component-sync buttons, in the order they are clicked
    // What the device that goes silent shows, and the fault that silences it.
    std::function<std::string(MachineRun&)> silentShows;
    std::function<void(MachineRun&)> silence;
    // What the device the sync also drives shows; it must have it back.
    std::function<std::string(MachineRun&)> otherShows;
    // The sync ends at the close instead of by its button.
    bool stopAtClose = false;
};

// Breathing, which the sync animates pass by pass on every device.
const std::vector<const char*> kGen1Breathing = {"click imgModeItem", "click ModeItem18", "click imgBackItem"};
const std::vector<const char*> kGen2Breathing = {"click ChannelItem0", "click imgModeItem", "click ModeItem2",
                                                 "click imgBackItem"};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

const std::vector<SilentCase>& SilentCases() {
    static const std::vector<SilentCase> cases = {
        {"BoardMcuSilentMemoryStopped", "gen1-intel", kKingston, "Onboard", kGen1Breathing, {"SyncDram"}, BoardMcuShows,
         SilenceBoardMcu, MemoryShows},
        {"BoardMcuSilentAtTheClose", "gen1-intel", kKingston, "Onboard", kGen1Breathing, {"SyncDram"}, BoardMcuShows,
         SilenceBoardMcu, MemoryShows, true},
        {"BoardControllerSilentAtTheClose", "gen2-intel", kKingston, "Onboard", kGen2Breathing, {"SyncDram"},
         BoardControllerShows, [](MachineRun& run) { SilenceHid(run, 0); }, MemoryShows, true},
        {"HeaderSilentMemoryStopped", "gen1-intel", kKingstonAndHeader, "Onboard", kGen1Breathing,
         {"SyncUsb", "SyncDram"}, [](MachineRun& run) { return HeaderShows(run, 0); },
         [](MachineRun& run) { SilenceHid(run, 0); }, MemoryShows},
    };
    return cases;
}

class DeviceSilentDuringSyncThreads : public ::testing::TestWithParam<SilentCase> {};

TEST_P(DeviceSilentDuringSyncThreads, TheProgramGoesOnAndGivesTheOthersBack) {
    const SilentCase& c = GetParam();
    MachineRun run(c.profile, c.extraLines);
    ASSERT_TRUE(run.Start());
    const std::string otherBefore = c.otherShows(run);
    const std::string silentBefore = c.silentShows(run);

    ASSERT_TRUE(run.Do(std::string("tab ") + c.page));
    for (const char* command : c.effect) ASSERT_TRUE(run.Do(command));
    run.Pass(500);
    for (const char* button : c.buttons) ASSERT_TRUE(run.Do(std::string("click ") + button));
    EXPECT_TRUE(run.WaitFor([&] { return c.otherShows(run) != otherBefore; }, 5000))
        << "the sync never reached the other device: " << c.otherShows(run);
    EXPECT_TRUE(run.WaitFor([&] { return c.silentShows(run) != silentBefore; }, 5000))
        << "the sync never reached the device that goes silent: " << c.silentShows(run);

    c.silence(run);
    // What the device holds once silent; nothing reaches it from here on.
    const std::string silent = c.silentShows(run);
    // The sync goes on serving the memory.
    const int shows = Kingston(run)->Shows();
    EXPECT_TRUE(run.WaitFor([&] { return Kingston(run)->Shows() > shows + 3; }, 5000))
        << "the sync stopped with the silent device";
    std::string state;
    ASSERT_TRUE(run.Do("state", &state)) << "the program stopped answering";
    EXPECT_TRUE(run.Running());

    if (!c.stopAtClose) {
        for (const char* button : c.buttons) ASSERT_TRUE(run.Do(std::string("click ") + button));
        EXPECT_TRUE(run.WaitFor([&] { return c.otherShows(run) == otherBefore; }, 5000))
            << c.otherShows(run) << " instead of " << otherBefore;
        // The pages still answer after the stop.
        EveryPageReachable(run);
    }
    ASSERT_TRUE(run.Close());
    EXPECT_EQ(c.otherShows(run), otherBefore);
    EXPECT_EQ(c.silentShows(run), silent);
    EXPECT_TRUE(SettingsLoad(run));
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceSilentDuringSyncThreads, ::testing::ValuesIn(SilentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a flash tool that never ends ------------------------------------------------------

TEST(FlashToolHangsThreads, TheStartUpGoesOnAfterItsLimitAndTheBoardKeepsItsState) {
    MachineRun run("gen1-intel");
    // The settings ask for a newer firmware than the board's 0x0102, and the
    // board's flash tool never ends.
    std::string settings = run.SettingsText();
    const std::string shipped = R"(<Firmware1 check="0xFFFF" file="" />)";
    const size_t at = settings.find(shipped);
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, shipped.size(), R"(<Firmware1 check="0x0103" file="fw1.bin" />)");
    ASSERT_TRUE(testsupport::WriteFile(SettingsFile(run), settings));
    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    mcu->SetFlash(sim::LedMcuFlash::Hangs, 0x0103);
    mcu->SetRegister(0x30, {18});  // Breathing
    const std::string board = BoardMcuShows(run);

    // The tool is seen running while the start-up waits for it.
    const std::string tool = run.ProgramRoot() + "/bin/wICPFLASH";
    std::atomic<bool> done{false}, toolRan{false};
    std::thread watcher([&] {
        while (!done && !(toolRan = e2e::RunningFrom(tool))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto started = run.Start();
    done = true;
    watcher.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(toolRan);
    // Stopped at its limit: nothing of it is left running.
    EXPECT_FALSE(e2e::RunningFrom(tool));
    EveryPageReachable(run);
    EXPECT_FALSE(mcu->Empty());
    EXPECT_EQ(mcu->LastToolKind(), 0);
    EXPECT_EQ(BoardMcuShows(run), board);
    ASSERT_TRUE(run.Close());
    EXPECT_EQ(BoardMcuShows(run), board);
    EXPECT_TRUE(SettingsLoad(run));
}

// --- the program killed while its programmer writes ------------------------------------

// The programmer the start-up runs writes the board controller's new
// application when the program is killed (SIGKILL), as a crash or a second
// Ctrl+C ends it: the programmer finishes on its own, the chip runs its new
// application, and the programmer's closing lines are in the program's log.
TEST(ProgrammerOutlivesTheProgramThreads, TheChipEndsRunningItsNewApplicationAndTheLogHasTheRest) {
    MachineRun run("isp-board-oldapp");
    const std::string log = run.ProgramRoot() + "/../program.err";
    run.SetErrorFile(log);
    run.SetArguments({"/DEBUG"});
    sim::IspChip* chip = e2e::BoardChip(run.Machine());
    ASSERT_NE(chip, nullptr);
    const std::vector<uint8_t> oldApplication = chip->Aprom();
    const std::vector<uint8_t> newApplication = e2e::ShippedImage("TalvMB_AP.bin");
    ASSERT_FALSE(newApplication.empty());
    ASSERT_NE(oldApplication, newApplication);

    ASSERT_TRUE(run.Launch());
    auto writing = [&] {
        const std::vector<uint16_t> codes = chip->Codes();
        return std::find(codes.begin(), codes.end(), uint16_t{0xA0}) != codes.end();  // the application's update
    };
    ASSERT_TRUE(run.WaitFor(writing, 600000)) << testsupport::ReadFile(log);
    ASSERT_EQ(run.Kill(), 128u + 9u);

    const std::string programmer = run.ProgramRoot() + "/TALVISP/TalvISP";
    EXPECT_TRUE(run.WaitFor([&] { return !e2e::RunningFrom(programmer); }, 1200000)) << "the programmer never ended";
    EXPECT_EQ(chip->Running(), sim::IspRunning::Aprom);
    const std::vector<uint8_t> written = chip->Aprom();
    ASSERT_GE(written.size(), newApplication.size());
    EXPECT_TRUE(std::equal(newApplication.begin(), newApplication.end(), written.begin()))
        << "the chip does not hold the new application";
    const std::string said = testsupport::ReadFile(log);
    EXPECT_NE(said.find("TALVISP ... [Update Data                       [ #################### 100% ]]"),
              std::string::npos)
        << said;
}

// --- a kill during a settings save ---------------------------------------------------

// The temporary files of unfinished saves beside the settings file.
std::set<std::string> SettingsTemporaries(const fs::path& conf) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(conf, ec))
        if (entry.path().filename().string().rfind("VantorixRGB.xml.", 0) == 0)
            names.insert(entry.path().filename().string());
    return names;
}

TEST(SettingsSaveKilledThreads, TheFileAlwaysLoadsAndTheNextStartComesUpWithIt) {
    MachineRun run("gen1-amd");
    const std::string shipped = run.SettingsText();
    ASSERT_EQ(LoadedAutoRun(shipped), "0");
    // The two files a save of the settings page's switch writes.
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Do("tab Setting"));
    ASSERT_TRUE(run.Do("click imgOnOff"));
    ASSERT_TRUE(run.WaitFor([&] { return LoadedAutoRun(run.SettingsText()) == "1"; }, 2000));
    const std::string on = run.SettingsText();
    ASSERT_TRUE(run.Do("click imgOnOff"));
    ASSERT_TRUE(run.WaitFor([&] { return LoadedAutoRun(run.SettingsText()) == "0"; }, 2000));
    const std::string off = run.SettingsText();
    ASSERT_EQ(run.Kill(), 128u + 9u);

    const fs::path conf = fs::path(SettingsFile(run)).parent_path();
    // Killed at varied moments after the first save of a burst begins.
    const int kDelaysUs[] = {0, 500, 4000, 20000};
    for (const int delay : kDelaysUs) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " us into the saves");
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Do("tab Setting"));
        const std::set<std::string> leftBefore = SettingsTemporaries(conf);
        const std::string before = run.SettingsText();
        for (int click = 0; click < 5; ++click) ASSERT_TRUE(run.SendOnly("click imgOnOff"));
        // A save has begun once its temporary file shows or the file changed.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (SettingsTemporaries(conf) == leftBefore && run.SettingsText() == before &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ASSERT_EQ(run.Kill(), 128u + 9u);

        const std::string text = run.SettingsText();
        EXPECT_TRUE(text == shipped || text == on || text == off) << "a file of neither content:\n" << text;
        EXPECT_NE(LoadedAutoRun(text), "broken");
        std::cout << "[ kill ] " << delay << " us: the file holds "
                  << (text == on ? "AutoRun on" : text == off ? "AutoRun off" : "the shipped content") << "\n";
        for (const std::string& name : SettingsTemporaries(conf))
            if (!leftBefore.count(name)) std::cout << "[ note ] a temporary file was left: " << name << "\n";
    }

    // The next start takes the file as it is: its switch turns the kept value over.
    ASSERT_TRUE(run.Start());
    const std::string kept = LoadedAutoRun(run.SettingsText());
    ASSERT_TRUE(run.Do("tab Setting"));
    ASSERT_TRUE(run.Do("click imgOnOff"));
    const std::string turned = kept == "1" ? "0" : "1";
    EXPECT_TRUE(run.WaitFor([&] { return LoadedAutoRun(run.SettingsText()) == turned; }, 2000))
        << "kept " << kept << ", now " << LoadedAutoRun(run.SettingsText());
    ASSERT_TRUE(run.Close());
    EXPECT_TRUE(SettingsLoad(run));
}

}  // namespace

// --- the simulated machine gone under the program -------------------------------------

// The server dies while the program runs: the program says so once, on its
// terminal, and ends, so a later start finds none running and starts afresh.
TEST(MachineGoneThreads, TheProgramSaysSoOnceAndEnds) {
    MachineRun run("gen1-intel");
    const std::string errors = run.ProgramRoot() + "/../program.err";
    run.SetErrorFile(errors);
    ASSERT_TRUE(run.Start());
    run.KillMachine();
    EXPECT_NE(run.AwaitEnd(), platform::kStillActive) << "the program went on without its machine";
    EXPECT_FALSE(platform::InstanceLock::IsHeld("VantorixRGB")) << "a later start would only find this one";
    const std::string said = testsupport::ReadFile(errors);
    size_t count = 0;
    for (size_t at = 0; (at = said.find("simulated machine", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 1u) << said;
    EXPECT_NE(said.find("is gone"), std::string::npos) << said;
}
