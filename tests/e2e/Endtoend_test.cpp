// The real VantorixRGB on every shipped simulated machine it runs on, driven
// through its test driver as a user would: start-up, every page brought to
// the front and pictured, each page's controls, close; at each step the
// simulated devices and the settings file are checked. The machine is served
// from this process (its server's threads), the program runs in its own.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <pugixml.hpp>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Machinerun.h"
#include "sim/Events.h"
#include "sim/outside/Halstate.h"
#include "sim/serial/Kovracontroller.h"
#include "sim/serial/Seriallines.h"
#include "sim/Smbusslaves.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/usb/Boardledcontroller.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/usb/Headercontroller.h"
#include "sim/vga/Mcudevice.h"

namespace fs = std::filesystem;

// The system's font library keeps a cache it never frees; that is not ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using e2e::MachineRun;

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "key=value" out of a reply.
std::string Field(const std::string& reply, const std::string& key) {
    for (const std::string& word : Words(reply))
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    return std::string();
}

// The title tabs the user can click, in title order.
std::vector<std::string> ClickableTabs(MachineRun& run) {
    std::string tabs;
    EXPECT_TRUE(run.Do("tabs", &tabs));
    std::vector<std::string> clickable;
    for (const std::string& word : Words(tabs)) {
        const size_t equals = word.find('=');
        if (word.substr(equals + 1) == "shown,enabled") clickable.push_back(word.substr(0, equals));
    }
    return clickable;
}

// --- pictures -----------------------------------------------------------------

// The pages side by side, each with its name over it: one picture a reviewer opens.
// Pixels of the main window's key colour under its title bar (950 x 85).
int KeyPixelsUnderTheTitle(const QImage& window) {
    constexpr int kTitleHeight = 85;
    const QRgb key = qRgb(0xD8, 0xD6, 0xCF);
    int count = 0;
    for (int y = kTitleHeight; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x)
            if ((window.pixel(x, y) & 0xFFFFFF) == (key & 0xFFFFFF)) ++count;
    return count;
}

bool Composite(const std::vector<std::pair<std::string, std::string>>& shots, const std::string& path) {
    constexpr int kCaption = 28;
    std::vector<QImage> pictures;
    int width = 0, height = 0;
    for (const auto& [name, file] : shots) {
        pictures.emplace_back(QString::fromStdString(file));
        if (pictures.back().isNull()) return false;
        width += pictures.back().width();
        height = std::max(height, pictures.back().height());
    }
    if (pictures.empty()) return false;
    QImage sheet(width, height + kCaption, QImage::Format_RGB32);
    sheet.fill(QColor(0x20, 0x24, 0x2B));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int left = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        painter.drawText(QRect(left + 8, 0, pictures[i].width() - 16, kCaption), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdString(shots[i].first));
        painter.drawImage(left, kCaption, pictures[i]);
        left += pictures[i].width();
    }
    painter.end();
    return sheet.save(QString::fromStdString(path), "PNG");
}

QGuiApplication& PictureApp() {
    // Fonts for the captions; no screen needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_e2e";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// --- what each kind of page is driven through -------------------------------------

// First-generation board page: the effect grid and the colour bars, on the
// board's LED microcontroller.
void DriveGen1Board(MachineRun& run) {
    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return mcu->Mode() == 20; }, 2000)) << "mode " << int(mcu->Mode());
    ASSERT_TRUE(run.Do("click ModeItem17"));  // Static, with a colour
    EXPECT_TRUE(run.WaitFor([&] { return mcu->Mode() == 17; }, 2000)) << "mode " << int(mcu->Mode());
    ASSERT_TRUE(run.Do("click imgBackItem"));
    ASSERT_TRUE(run.Do("slide trackGreen 0"));
    ASSERT_TRUE(run.Do("slide trackBlue 0"));
    ASSERT_TRUE(run.Do("slide trackRed 255"));
    EXPECT_TRUE(run.WaitFor([&] { return mcu->ShownColour(0, 0) == 0xFF0000; }, 2000))
        << std::hex << mcu->ShownColour(0, 0);
}

// Second-generation board page: a channel's effect and colour on the board's
// USB controller.
void DriveGen2Board(MachineRun& run) {
    auto* board = run.Hid<sim::BoardLedController>(0);
    ASSERT_NE(board, nullptr);
    auto channel = [&] { return board->Settings().channels[0]; };
    ASSERT_TRUE(run.Do("click ChannelItem0"));
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem2"));  // Breathing
    EXPECT_TRUE(run.WaitFor([&] { return channel().mode == 2; }, 2000)) << int(channel().mode);
    ASSERT_TRUE(run.Do("click ModeItem1"));  // Static
    EXPECT_TRUE(run.WaitFor([&] { return channel().mode == 1; }, 2000)) << int(channel().mode);
    ASSERT_TRUE(run.Do("click imgBackItem"));
    ASSERT_TRUE(run.Do("slide trackRed 0"));
    ASSERT_TRUE(run.Do("slide trackBlue 0"));
    ASSERT_TRUE(run.Do("slide trackGreen 255"));
    EXPECT_TRUE(run.WaitFor([&] { return channel().red == 0 && channel().green == 255 && channel().blue == 0; }, 2000))
        << int(channel().red) << " " << int(channel().green) << " " << int(channel().blue);
}

// USB header page: the second controller's effect.
void DriveUsbHeader(MachineRun& run) {
    auto* second = run.Hid<sim::HeaderLedController>(1);
    ASSERT_NE(second, nullptr);
    const sim::HeaderLedSettings first = run.Hid<sim::HeaderLedController>(0)->Settings();
    ASSERT_TRUE(run.Do("click ChannelItem1"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return second->Settings().mode == 20; }, 2000)) << int(second->Settings().mode);
    // The first controller was not the one chosen.
    EXPECT_EQ(run.Hid<sim::HeaderLedController>(0)->Settings(), first);
}

// Mini-PC page: the controller's effect.
void DriveCompacta(MachineRun& run) {
    auto* controller = run.Hid<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(run.Do("click ModeItem4"));
    EXPECT_TRUE(run.WaitFor([&] { return controller->Settings().mode == 4; }, 2000))
        << int(controller->Settings().mode);
}

// The case controller of the profile's serial port.
std::shared_ptr<sim::KovraController> CaseController(MachineRun& run) {
    for (const sim::SerialSpec& port : run.Profile().serial)
        if (port.kind == sim::SerialSpec::Kind::Kovra)
            return std::dynamic_pointer_cast<sim::KovraController>(run.Machine().Serial()->Find(port.name));
    return nullptr;
}

// System-builder case page: a style picked shows on the case controller.
void DriveCase(MachineRun& run) {
    auto controller = CaseController(run);
    ASSERT_NE(controller, nullptr);
    auto type = [&] { return controller->Effect() ? int(controller->Effect()->type) : -1; };
    std::string caption;
    ASSERT_TRUE(run.Do("pick cmbStyle 1", &caption));
    EXPECT_EQ(caption, "  Breathing");
    EXPECT_TRUE(run.WaitFor([&] { return type() == 2; }, 2000)) << type();
    // The saved entry's red and speed went with it: LEDs are green, red, blue.
    const sim::KovraEffect shown = controller->Effect().value_or(sim::KovraEffect{});
    EXPECT_EQ(shown.speed, 2);
    EXPECT_EQ(shown.leds[0], (std::array<uint8_t, 3>{0x00, 0xFF, 0x00}));
    EXPECT_EQ(shown.leds[sim::kKovraLedCount - 1], (std::array<uint8_t, 3>{0x00, 0xFF, 0x00}));
    ASSERT_TRUE(run.Do("pick cmbStyle 3", &caption));
    EXPECT_EQ(caption, "  Marquee Right");
    EXPECT_TRUE(run.WaitFor([&] { return type() == 4; }, 2000)) << type();
}

// The case controller keeps the last style as the one it starts with.
void CaseAfterClose(MachineRun& run) {
    auto controller = CaseController(run);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(controller->StoredEffect().has_value());
    EXPECT_EQ(controller->StoredEffect()->type, 4);
    EXPECT_EQ(controller->StoredEffect(), controller->Effect());
}

// What the graphics card `card` keeps, as its microcontroller model reads it back.
template <typename Device>
auto CardModel(MachineRun& run, const std::string& card) {
    Device device;
    device.LoadState(run.CardState(card));
    return device.State();
}

// Register-map graphics page: an effect of the mode panel on the first card.
void DriveNu51Card(MachineRun& run) {
    const std::string card = run.Profile().vga.at(0).id;
    auto mode = [&] { return int(CardModel<sim::Nu51Device>(run, card).mode); };
    ASSERT_TRUE(run.Do("click CardItem0"));
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return mode() == 20; }, 2000)) << mode();
    ASSERT_TRUE(run.Do("click ModeItem18"));  // Breathing
    EXPECT_TRUE(run.WaitFor([&] { return mode() == 18; }, 2000)) << mode();
    ASSERT_TRUE(run.Do("click imgBackItem"));
}

// Command-packet graphics page: an effect of the mode panel on the first
// card's first channel, and on no other channel.
void DriveNu121Card(MachineRun& run) {
    const std::string card = run.Profile().vga.at(0).id;
    auto channel = [&](size_t c) { return CardModel<sim::Nu121Device>(run, card).channels[c]; };
    const sim::Nu121Channel other = channel(3);
    ASSERT_TRUE(run.Do("click CardItem0"));
    ASSERT_TRUE(run.Do("click ChannelItem0"));
    ASSERT_TRUE(run.Do("click imgModeItem"));
    ASSERT_TRUE(run.Do("click ModeItem2"));  // Breathing
    EXPECT_TRUE(run.WaitFor([&] { return channel(0).effect == 2; }, 2000)) << int(channel(0).effect);
    ASSERT_TRUE(run.Do("click ModeItem4"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return channel(0).effect == 4; }, 2000)) << int(channel(0).effect);
    EXPECT_EQ(channel(3).effect, other.effect);
    ASSERT_TRUE(run.Do("click imgBackItem"));
}

// Components page: an effect of the lighting-HAL external drive, shown by the
// drive and kept in its channel's record.
void DriveHalExtDrive(MachineRun& run) {
    auto shown = [&] {
        sim::HalDeviceView view;
        std::string error;
        sim::ReadHalState(run.HalStateFile("exthdd", 0), &view, &error);
        return view;
    };
    ASSERT_TRUE(run.Do("click ImgExtHDDItem"));
    // The page shows a channel 200 ms after its item is clicked.
    run.Pass(1000);
    std::string caption;
    ASSERT_TRUE(run.Do("pick cmbStyle 6", &caption));
    ASSERT_EQ(caption, "  Comet");  // the lighting-HAL list, not the memory's
    EXPECT_TRUE(run.WaitFor([&] { return shown().how == "effect" && shown().code == 7; }, 2000))
        << shown().how << " " << shown().code;
    // In the colour of its record on each of the profile's twelve LEDs: red, as the
    // device takes it (blue, green, red).
    EXPECT_EQ(shown().colours, std::vector<uint32_t>(12, 0x0000FF));
    EXPECT_TRUE(run.WaitFor(
        [&] { return run.SettingsText().find("<COMPONENT Channel=\"7\" Type=\"1\" Mode=\"7\"") != std::string::npos; },
        2000));
}

// A broadcast of pure blue on every value (red in bits 0 to 7), repeated in
// real time so it reaches the program once the page has handed over to its
// broadcast thread.
std::string BlueBroadcasts() {
    std::string script;
    for (int i = 0; i < 40; ++i) script += "after=250 0xFF0000 0xFF0000 0xFF0000 0xFF0000 0xFF0000\n";
    return script;
}

// Chroma page on the first-generation board: switched on, the board mirrors
// the broadcasts; switched off, it gets its own colour back.
void DriveChroma(MachineRun& run) {
    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    const uint32_t own = mcu->ShownColour(0, 0);
    ASSERT_TRUE(run.Do("click imgOnOff"));
    EXPECT_TRUE(run.WaitFor([&] { return mcu->ShownColour(0, 0) == 0x0000FF; }, 200000))
        << std::hex << mcu->ShownColour(0, 0);
    EXPECT_NE(run.SettingsText().find("<RazerChroma OnOff=\"1\" />"), std::string::npos);
    ASSERT_TRUE(run.Do("click imgOnOff"));
    EXPECT_TRUE(run.WaitFor([&] { return mcu->ShownColour(0, 0) == own; }, 20000)) << std::hex << mcu->ShownColour(0, 0);
    EXPECT_NE(run.SettingsText().find("<RazerChroma OnOff=\"0\" />"), std::string::npos);
}

// Settings page: start with the session, on.
void DriveSetting(MachineRun& run) {
    const std::string entry = std::string(std::getenv("TALV_AUTOSTART_DIR")) + "/VantorixRGB.desktop";
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(run.Do("click imgOnOff"));
    EXPECT_TRUE(run.WaitFor([&] { return fs::exists(entry); }, 1000));
    EXPECT_NE(run.SettingsText().find("<AutoRun OnOff=\"1\" />"), std::string::npos);
}

// --- the component synchronisation ---------------------------------------------------

// Kingston memory fitted at 0x4E.
constexpr const char* kKingston = "smbus.slave = 0x4E kingston\n";

sim::SmbusKingstonModule::Effect Memory(MachineRun& run) {
    auto module = std::dynamic_pointer_cast<sim::SmbusKingstonModule>(run.Machine().Smbus()->Find(0x4E));
    return module ? module->Shown() : sim::SmbusKingstonModule::Effect{};
}

std::string Tab(MachineRun& run, const std::string& tab) {
    std::string tabs;
    EXPECT_TRUE(run.Do("tabs", &tabs));
    for (const std::string& word : Words(tabs))
        if (word.rfind(tab + "=", 0) == 0) return word.substr(tab.size() + 1);
    return std::string();
}

// The memory follows the board's effect while its sync button is on, the
// Chroma tab is held meanwhile, and everything comes back when it is off.
void SyncMemory(MachineRun& run, const std::string& boardPage, uint32_t boardColour) {
    const auto before = Memory(run);
    ASSERT_TRUE(run.Do("tab " + boardPage));
    ASSERT_TRUE(run.Do("click SyncDram"));
    EXPECT_TRUE(run.WaitFor([&] { return Memory(run).coloured && Memory(run).rgb == boardColour; }, 3000))
        << std::hex << Memory(run).rgb;
    EXPECT_EQ(Tab(run, "Chroma"), "shown,disabled");
    // The channel's choice is kept for the next start.
    EXPECT_NE(run.SettingsText().find("<Component Channel=\"0\" Sync=\"1\" Type=\"3\" />"), std::string::npos);
    ASSERT_TRUE(run.Do("click SyncDram"));
    EXPECT_TRUE(run.WaitFor([&] { return Memory(run).mode == before.mode; }, 3000)) << int(Memory(run).mode);
    EXPECT_TRUE(run.WaitFor([&] { return Tab(run, "Chroma") == "shown,enabled"; }, 3000));
    EXPECT_NE(run.SettingsText().find("<Component Channel=\"0\" Sync=\"0\" Type=\"3\" />"), std::string::npos);
}

void SyncGen1Memory(MachineRun& run) { SyncMemory(run, "Onboard", 0xFF0000); }
void SyncGen2Memory(MachineRun& run) { SyncMemory(run, "Onboard", 0x00FF00); }

struct PageDrive {
    const char* tab;
    void (*drive)(MachineRun&);
};

// --- the shipped profiles -----------------------------------------------------------

struct ProfileRun {
    const char* name;
    const char* extraLines;  // parts fitted to the shipped machine
    const char* pages;  // the tabs that have a page, as the driver names them
    std::vector<PageDrive> drives;
    // What the start-up left on the machine.
    void (*afterStart)(MachineRun&) = nullptr;
    // What the devices hold once the program has ended.
    void (*afterClose)(MachineRun&) = nullptr;
    // A component synchronisation across the machine's devices, after the pages.
    void (*sync)(MachineRun&) = nullptr;
    // Sleep, resume or hot-plug through the machine's events, before the close.
    void (*lifeCycle)(MachineRun&) = nullptr;
};

void Gen1AfterStart(MachineRun& run) {
    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    // The shipped microcontroller's firmware is current: nothing flashed.
    EXPECT_EQ(mcu->LastToolKind(), 0);
    EXPECT_EQ(mcu->Version(), 0x0102);
}

// The program found the lighting-HAL memory server the machine carries: its
// two modules keep what they show where the fixture said.
void HalMemoryServed(MachineRun& run) {
    for (size_t module = 0; module < 2; ++module) {
        sim::HalDeviceView shown;
        std::string error;
        EXPECT_TRUE(run.WaitFor(
            [&] { return sim::ReadHalState(run.HalStateFile("memory", module), &shown, &error); }, 2000))
            << module << ": " << error;
    }
}

void Gen1AfterClose(MachineRun& run) {
    auto mcu = run.LedMcu();
    ASSERT_NE(mcu, nullptr);
    // The board keeps what the user left: static red.
    EXPECT_EQ(mcu->Mode(), 17);
    EXPECT_EQ(mcu->ShownColour(0, 0), 0xFF0000u);
}

void Gen2AfterClose(MachineRun& run) {
    auto* board = run.Hid<sim::BoardLedController>(0);
    ASSERT_NE(board, nullptr);
    const auto channel = board->Settings().channels[0];
    EXPECT_EQ(channel.mode, 1);
    EXPECT_EQ(std::make_tuple(channel.red, channel.green, channel.blue), std::make_tuple(0, 255, 0));
    // Saved in the controller, so it comes back after power is off.
    EXPECT_EQ(board->Stored().channels[0], channel);
}

void HeaderAfterClose(MachineRun& run) {
    EXPECT_EQ(run.Hid<sim::HeaderLedController>(1)->Settings().mode, 20);
}

void CompactaAfterClose(MachineRun& run) {
    auto* controller = run.Hid<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->Settings().mode, 4);
    EXPECT_EQ(controller->Stored().mode, 4);
}

// --- the machine's life cycle ----------------------------------------------------

// The mini-PC with its lights off in sleep: dark while the machine sleeps,
// the user's effect back after resume.
void MiniPcSleepsDark(MachineRun& run) {
    auto* controller = run.Hid<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    const uint8_t chosen = controller->Settings().mode;
    ASSERT_NE(chosen, 0);
    ASSERT_TRUE(run.Do("tab Setting"));
    ASSERT_TRUE(run.Do("click imgOnOff2"));
    EXPECT_TRUE(run.WaitFor([&] { return run.SettingsText().find("<UsbHeaderS3Off OnOff=\"1\" />") != std::string::npos; },
                            2000))
        << run.SettingsText();

    // The machine sleeps once the program said its pre-sleep work is done,
    // and that work shows on the controller.
    auto events = run.Machine().Events();
    events->SetSuspendWait(60000);  // a program that answers never waits it out
    const sim::SleepOutcome slept = events->SleepWhenReady();
    EXPECT_EQ(slept.acknowledged, 1u) << slept.subscribers << " power listeners";
    EXPECT_TRUE(slept.late.empty() && slept.left.empty());
    EXPECT_EQ(events->SuspendAcknowledged(), 1u);
    EXPECT_TRUE(run.WaitFor([&] { return controller->Settings().mode == 0; }, 5000))
        << int(controller->Settings().mode);
    events->Resume();
    EXPECT_TRUE(run.WaitFor([&] { return controller->Settings().mode == chosen; }, 10000))
        << int(controller->Settings().mode);
    std::string state;
    ASSERT_TRUE(run.Do("state", &state));
    EXPECT_EQ(Field(state, "window"), "shown") << state;
    // Off again: the close would otherwise darken the lights as for sleep.
    ASSERT_TRUE(run.Do("click imgOnOff2"));
    EXPECT_TRUE(run.WaitFor([&] { return run.SettingsText().find("<UsbHeaderS3Off OnOff=\"0\" />") != std::string::npos; },
                            2000));
}

// Both header controllers unplugged: the USB page is closed to the user;
// plugged back, they had no power meanwhile and are dark, the page is open
// again and the program lights the strip the user picks.
void HeadersUnpluggedAndBack(MachineRun& run) {
    const char* kPaths[] = {"sim:hid#usbheader-1", "sim:hid#usbheader-2"};
    auto header = [&](size_t index) { return run.Hid<sim::HeaderLedController>(index)->Settings(); };
    ASSERT_EQ(header(1).mode, 20);
    auto bus = run.Machine().Hid();
    for (const char* path : kPaths) ASSERT_TRUE(sim::HotPlugHid(*bus, path, false)) << path;
    EXPECT_TRUE(run.WaitFor([&] { return Tab(run, "UsbHeader") == "shown,disabled"; }, 20000))
        << Tab(run, "UsbHeader");
    for (const char* path : kPaths) ASSERT_TRUE(sim::HotPlugHid(*bus, path, true)) << path;
    EXPECT_TRUE(run.WaitFor([&] { return Tab(run, "UsbHeader") == "shown,enabled"; }, 20000))
        << Tab(run, "UsbHeader");
    // Each plug's events are followed in turn, each re-opening the headers:
    // the user picks once the last has been.
    std::string state;
    EXPECT_TRUE(run.WaitFor([&] { return run.Do("state", &state) && Field(state, "changes") == "none"; }, 20000))
        << state;
    EXPECT_EQ(header(0), sim::kHeaderPoweredUp);
    EXPECT_EQ(header(1), sim::kHeaderPoweredUp);
    ASSERT_TRUE(run.Do("tab UsbHeader"));
    ASSERT_TRUE(run.Do("click ChannelItem1"));
    ASSERT_TRUE(run.Do("click ModeItem20"));  // Cycling
    EXPECT_TRUE(run.WaitFor([&] { return header(1).mode == 20; }, 5000)) << int(header(1).mode);
    // The other strip was not the one chosen: still dark.
    EXPECT_EQ(header(0), sim::kHeaderPoweredUp);
}

void PrintTo(const ProfileRun& profile, std::ostream* out) { *out << profile.name; }

// One row per shipped profile the program runs on.
const std::vector<ProfileRun>& Profiles() {
    static const std::vector<ProfileRun> profiles = {
        {"gen1-intel", kKingston, "Onboard Component Chroma Setting",
         {{"Onboard", DriveGen1Board}, {"Chroma", DriveChroma}, {"Setting", DriveSetting}}, Gen1AfterStart,
         Gen1AfterClose, SyncGen1Memory},
        {"gen1-amd", "", "Onboard Chroma Setting",
         {{"Onboard", DriveGen1Board}, {"Chroma", DriveChroma}, {"Setting", DriveSetting}},
         Gen1AfterStart, Gen1AfterClose},
        {"gen2-intel", kKingston, "Onboard Component Chroma Setting",
         {{"Onboard", DriveGen2Board}, {"Setting", DriveSetting}}, nullptr, Gen2AfterClose, SyncGen2Memory},
        {"header-intel", "", "UsbHeader Sync Setting", {{"UsbHeader", DriveUsbHeader}, {"Setting", DriveSetting}}, nullptr,
         HeaderAfterClose, nullptr, HeadersUnpluggedAndBack},
        {"minipc-intel", "", "UsbHeader Sync Setting", {{"UsbHeader", DriveCompacta}, {"Setting", DriveSetting}}, nullptr,
         CompactaAfterClose, nullptr, MiniPcSleepsDark},
        {"builder-intel", "", "Onboard Kovrastar Component Chroma Setting",
         {{"Kovrastar", DriveCase}, {"Setting", DriveSetting}}, Gen1AfterStart, CaseAfterClose},
        {"synconly-card", "", "VgaCard Component Sync Setting", {{"Setting", DriveSetting}}},
        {"graphics-only", "", "VgaCard", {{"VgaCard", DriveNu121Card}}, HalMemoryServed},
        {"gen1-amd-vga", "", "Onboard VgaCard Component Chroma Setting",
         {{"Onboard", DriveGen1Board}, {"VgaCard", DriveNu51Card}, {"Setting", DriveSetting}}, Gen1AfterStart,
         Gen1AfterClose},
        {"gen1-components", "", "Onboard Component Chroma Setting",
         {{"Onboard", DriveGen1Board}, {"Component", DriveHalExtDrive}, {"Setting", DriveSetting}}, Gen1AfterStart,
         Gen1AfterClose},
        {"gen1-amd-components", "", "Onboard Component Chroma Setting",
         {{"Onboard", DriveGen1Board}, {"Setting", DriveSetting}}, Gen1AfterStart, Gen1AfterClose},
        {"gen2-components", "", "Onboard Component Chroma Setting", {{"Onboard", DriveGen2Board}, {"Setting", DriveSetting}}, nullptr,
         Gen2AfterClose},
    };
    return profiles;
}

class EndToEndThreads : public ::testing::TestWithParam<ProfileRun> {};

TEST_P(EndToEndThreads, EveryPageOnTheSimulatedMachine) {
    const ProfileRun& profile = GetParam();
    MachineRun run(profile.name, profile.extraLines);
    run.SetChromaScript(BlueBroadcasts());
    ASSERT_TRUE(run.Start());

    // Start-up: the window is up, on its first page, and the machine shows
    // what the start-up's checks made of it.
    std::string state;
    ASSERT_TRUE(run.Do("state", &state));
    EXPECT_EQ(Field(state, "window"), "shown") << state;
    std::string pages;
    ASSERT_TRUE(run.Do("pages", &pages));
    EXPECT_EQ(pages, profile.pages);
    if (profile.afterStart) profile.afterStart(run);

    // Every page the user can reach, in front and pictured.
    const std::string shots = run.ShotDir();
    std::vector<std::pair<std::string, std::string>> pictures;
    const std::vector<std::string> tabs = ClickableTabs(run);
    ASSERT_FALSE(tabs.empty());
    for (const std::string& tab : tabs) {
        ASSERT_TRUE(run.Do("tab " + tab));
        ASSERT_TRUE(run.Do("state", &state));
        EXPECT_EQ(Field(state, "front"), tab);
        const std::string file = shots + "/" + tab + ".png";
        fs::remove(file);
        ASSERT_TRUE(run.Do("shot " + file));
        const QImage picture(QString::fromStdString(file));
        EXPECT_GE(picture.width(), 800) << file;
        EXPECT_GE(picture.height(), 600) << file;
        // The page covers the window under the title bar: nothing of the
        // window's see-through key colour shows there.
        EXPECT_EQ(KeyPixelsUnderTheTitle(picture), 0) << file;
        pictures.emplace_back(tab, file);
    }
    PictureApp();
    const std::string sheet = fs::path(shots).parent_path().string() + "/" + profile.name + ".png";
    EXPECT_TRUE(Composite(pictures, sheet)) << sheet;

    // Each page through its controls, the devices checked as they change.
    for (const PageDrive& page : profile.drives) {
        SCOPED_TRACE(page.tab);
        ASSERT_TRUE(run.Do(std::string("tab ") + page.tab));
        page.drive(run);
    }

    if (profile.sync) {
        SCOPED_TRACE("component sync");
        profile.sync(run);
    }

    if (profile.lifeCycle) {
        SCOPED_TRACE("life cycle");
        profile.lifeCycle(run);
    }

    // Close: the program ends cleanly, the devices keep what the user left and
    // the settings file is whole.
    ASSERT_TRUE(run.Close());
    if (profile.afterClose) profile.afterClose(run);
    pugi::xml_document settings;
    const std::string file = run.ProgramRoot() + "/Conf/VantorixRGB.xml";
    ASSERT_TRUE(settings.load_file(file.c_str())) << run.SettingsText();
    // The settings page's switch was left on where the machine has that page.
    if (std::string(profile.pages).find("Setting") != std::string::npos) {
        EXPECT_STREQ(settings.select_node("/Root/AutoRun").node().attribute("OnOff").value(), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedProfiles, EndToEndThreads, ::testing::ValuesIn(Profiles()), [](const auto& info) {
    std::string name = info.param.name;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
});

}  // namespace
