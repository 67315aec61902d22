/*
 * Drives the whole program over a PageRig. The machine's power and device sources are taken at
 * construction. Start builds the main form with the child-program services, then lets 2000 ms of
 * virtual time pass. Each event method raises the event on the machine, pumps it to the form, and
 * waits out the device changes that follow. The destructor ends the program before the outside
 * drivers and the window and tray hooks go.
 */
#include "Scenerig.h"

#include <chrono>
#include <regex>
#include <thread>

#include "devices/outside/Outsidedrivers.h"
#include "sim/Events.h"
#include "sim/outside/Halhotplug.h"
#include "sim/smbus/Ledmcu.h"
#include "ui/main/Systemeventpump.h"
#include "support/Testsupport.h"

namespace scenetest {

// Each entry is one profile line, joined by newlines, so the whole string can be passed as a
// RigSpec's extra lines.
const char* const kOutsideParts =
    "vendorlib = MsIo32_Galax.dll CheckSPD=8\n"
    "vendorlib = Phison.dll scan_driver=0 fw=3\n"
    "vendorlib = LedCtrl.dll GetGpuCount=2\n"
    "hal = memory leds=none\n"
    "hal = ssd leds=none\n"
    "hal = exthdd leds=12\n"
    "hal = mousepad leds=20\n";

SceneRig::SceneRig(const pagetest::RigSpec& spec)
    : rig_(spec), trace_(rig_.Root()), dialogs_(trace_), programs_(trace_, rig_.Root()) {
    kit::SetWindowOps(&windowOps_);
    kit::SetTrayHost(&tray_);
    // The program hears the machine's broadcasts from the start, as it would
    // logind's and udev's.
    power_ = rig_.Machine().Events()->PowerSource();
    devices_ = rig_.Machine().Events()->DeviceSource();
}

SceneRig::~SceneRig() {
    // The form goes first, then the outside drivers; rig_, a member, is destroyed only after this
    // body, so the libraries and servers are still alive here.
    EndProgram();
    // The drivers over outside software let go of the stand-in libraries and
    // servers while those still live.
    FreeOutsideDrivers();
    kit::SetTrayHost(nullptr);
    kit::SetWindowOps(nullptr);
}

void SceneRig::SetSetting(const std::string& name, const std::string& attributes) {
    const std::string path = rig_.SettingsPath();
    const std::string text = testsupport::ReadFile(path);
    // Only a self-closing element matches, and \b keeps a longer name from matching. For example,
    // <AutoRun OnOff="0" /> becomes <AutoRun OnOff="1" />. Every match is replaced.
    const std::regex element("<" + name + "\\b[^>]*/>");
    ASSERT_TRUE(std::regex_search(text, element)) << name;
    ASSERT_TRUE(testsupport::WriteFile(path, std::regex_replace(text, element, "<" + name + " " + attributes + " />")));
}

void SceneRig::SetBoardMode(uint8_t mode) {
    auto mcu = rig_.LedMcu();
    // A failed ASSERT returns only from this helper; the calling test goes on running.
    ASSERT_NE(mcu, nullptr);
    mcu->SetRegister(0x30, {mode});
}

void SceneRig::Start() {
    TStartupServices services = programs_.Services();
    services.powerEvents = [this] { return power_.get(); };
    services.deviceEvents = [this] { return devices_.get(); };
    form_ = std::make_unique<TMainForm>(TPageFactory::Default(), services);
    form_->ShowMainWindow();
    // Chroma, hiding and the automatic syncs: the 500 ms timers, and the
    // pages' own pauses and timers behind them.
    rig_.Pass(2000);
}

void SceneRig::EndProgram() { form_.reset(); }

void SceneRig::Sleep() {
    rig_.Machine().Events()->Sleep();
    HandleEvents();
}

void SceneRig::Resume() {
    rig_.Machine().Events()->Resume();
    HandleEvents();
}

void SceneRig::PlugHid(const std::string& id, bool present) {
    ASSERT_TRUE(sim::HotPlugHid(*rig_.Machine().Hid(), id, present)) << id;
}

void SceneRig::PlugHal(const std::string& kind, bool present) {
    ASSERT_TRUE(sim::HotPlugHal(rig_.Hal(), kind, present, rig_.Machine().Events().get())) << kind;
}

sim::HalServer* SceneRig::Hal(const std::string& kind) { return rig_.Hal().Find(kind); }

void SceneRig::HandleEvents() {
    ASSERT_TRUE(form_ && form_->EventPump()) << "no running program to hand the events to";
    form_->EventPump()->Pump();
    PassDeviceWaits();
}

void SceneRig::PassDeviceWaits() {
    // A device change is followed after its waits, on timers.
    for (int step = 0; form_ && form_->DeviceChangesPending(); ++step) {
        ASSERT_LT(step, 1000) << "device changes never followed";
        rig_.Pass(100);
    }
}

uint64_t SceneRig::SuspendAcknowledged() { return rig_.Machine().Events()->SuspendAcknowledged(); }

bool Eventually(const std::function<bool()>& condition) {
    // The bound is 60 s of real time, and yield only hands other threads their turn; the virtual
    // clock does not move here.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<std::string> LogLines(size_t from) {
    std::vector<std::string> lines;
    const auto all = testsupport::LogCapture().Lines();
    for (size_t i = from; i < all.size(); ++i) {
        std::string tag = all[i].tag;
        while (!tag.empty() && tag.back() == ' ') tag.pop_back();
        lines.push_back(tag + "|" + all[i].text);
    }
    return lines;
}

size_t LogSize() { return testsupport::LogCapture().Lines().size(); }

}  // namespace scenetest
