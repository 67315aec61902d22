#pragma once
// The simulated PC under a page, in process: the offscreen application on
// virtual time, a program root of its own (the build's program folder with
// its stand-in libraries and companion programs, the coded or the shipped
// theme, a writable copy of the shipped settings file), and the machine a
// profile describes installed as the process's hardware and HID bus, with its
// graphics cards in the stand-in display library, its vendor-library answers
// and its lighting-HAL servers. Tests look at the simulated devices afterwards.
//
// The program's process objects (the settings, theme and model stores, the
// SMBus, the LED drivers, the component hub, the board controller the pages
// share, the display layer's objects) are the rig's own: released at its
// start and end, so the tests of one process do not lean on each other.
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Uitest.h"
#include "platform/Dialogs.h"
#include "platform/Library.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/outside/Halservers.h"
#include "sim/usb/Hidbus.h"
#include "sim/vga/Mcudevice.h"
#include "support/Displaylayer.h"
#include "support/Hidapplication.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

class TThemeConf;

namespace sim {
class DisplayLibrary;
class DisplayControl;
class SmbusLedMcu;
class VendorLibrary;
class VendorControl;
class Server;
class ChromaControl;
}  // namespace sim

namespace pagetest {

struct RigSpec {
    RigSpec() = default;
    RigSpec(std::string file, std::string lines = "") : profile(std::move(file)), extraLines(std::move(lines)) {}

    std::string profile = "gen1-intel.profile";  // a shipped profile ("" for none)
    std::string extraLines;                      // profile lines added after it
};

class PageRig {
public:
    explicit PageRig(const RigSpec& spec = {});
    ~PageRig();
    PageRig(const PageRig&) = delete;
    PageRig& operator=(const PageRig&) = delete;

    // --- Time: the platform clock is virtual; Pass moves it and runs the
    // page timers that fell due, as the event loop would.
    platform::VirtualClock& Clock() { return *clock_; }
    void Pass(uint64_t ms);

    // --- The program root.
    const std::string& Root() const { return root_; }
    std::string ProgramDir() const { return root_ + "/bin"; }
    std::string SettingsPath() const { return root_ + "/Conf/VantorixRGB.xml"; }
    std::string SettingsText() const;

    // --- The machine.
    const sim::Profile& Profile() const { return profile_; }
    sim::Machine& Machine() { return *machine_; }
    // The board's LED microcontroller at 0xD4; null without one.
    std::shared_ptr<sim::SmbusLedMcu> LedMcu();
    // The device of the `index`-th hid line.
    std::shared_ptr<sim::HidDevice> HidDevice(size_t index);
    // Its model as `Model`, behind its boot loader where it has one (null when
    // it is another kind).
    template <typename Model>
    Model* HidModel(size_t index) {
        auto device = HidDevice(index);
        return device ? testsupport::HidApplication<Model>(device->Model()) : nullptr;
    }
    // The LED microcontroller of the graphics card `card` (its vga line's id).
    std::shared_ptr<sim::Nu51Device> Nu51(const std::string& card);
    std::shared_ptr<sim::Nu121Device> Nu121(const std::string& card);
    // The stand-in display library the program uses; null without vga lines.
    sim::DisplayControl* Display();
    // The stand-in vendor library `file` of the program folder ("Phison.dll"...).
    sim::VendorControl* Vendor(const std::string& file);
    // The stand-in broadcast library of the program folder ("RzChromaBroadcastAPI.dll").
    sim::ChromaControl* Chroma();
    // The lighting-HAL servers of the profile's hal lines, in order.
    sim::HalServers& Hal() { return *hal_; }

    // Makes the machine reachable by the programs a test starts (companion
    // programs, the flash tools, the programmer): served on a socket named by
    // TALV_MACHINE until the rig ends. They run on the real clock.
    void Serve();

    // --- Dialogs shown while the rig lives (answered with `SetAnswer`).
    std::vector<platform::DialogRequest> Dialogs() const { return dialogs_.Shown(); }
    void SetDialogAnswer(int answer) { dialogs_.SetAnswer(answer); }

    // A picture of the widget for a reviewer: build/screenshots/NAME.
    static void Screenshot(QWidget* widget, const std::string& name);

private:
    void MakeRoot();
    void BuildMachine(const RigSpec& spec);
    void DescribeCards();
    void DescribeVendors();

    testsupport::ScopedVirtualClock clock_;
    testsupport::ScopedStateDirs stateDirs_;
    testsupport::ScopedDisplayLayer displayLayer_;
    std::string root_;
    sim::Profile profile_;
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<testsupport::ScopedHardware> hardware_;
    std::unique_ptr<sim::HidConnection> hid_;
    std::unique_ptr<sim::HalServers> hal_;
    std::unique_ptr<testsupport::ScopedEnv> displayEnv_, vendorEnv_, machineEnv_;
    std::unique_ptr<sim::DisplayLibrary> display_;
    std::map<std::string, std::shared_ptr<sim::McuDevice>> mcus_;
    std::map<std::string, std::unique_ptr<sim::VendorLibrary>> vendors_;
    std::unique_ptr<sim::Server> server_;
    platform::ModuleHandle chroma_ = nullptr;
    platform::DialogRecorder dialogs_;
};

// Frames made while it lives draw from the theme the program ships; the
// screenshots a reviewer looks at are taken under it.
class ShippedTheme {
public:
    ShippedTheme();
    ~ShippedTheme();
    ShippedTheme(const ShippedTheme&) = delete;
    ShippedTheme& operator=(const ShippedTheme&) = delete;
    TThemeConf& Theme() { return *theme_; }

private:
    std::unique_ptr<TThemeConf> theme_;
};

// Runs `steps` in a forked copy of the test whose settings folder is on a full
// disk, a mount of that process alone; `steps` frees the space by removing the
// file it is given. Answers what `steps` reported, or "cannot: WHY" where no
// full folder can be made here (the caller skips then); a copy that has not
// ended after two minutes is killed, and the answer says so.
std::string OnAFullSettingsDisk(const PageRig& rig, const std::function<std::string(const std::string& filler)>& steps);

}  // namespace pagetest
