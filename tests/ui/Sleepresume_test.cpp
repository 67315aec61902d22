// Sleep and resume of the whole program: the real main window and pages on a
// simulated machine that raises the power broadcasts. Checked by what the
// simulated devices show afterwards: components over outside software asked
// anew and given their saved effects, graphics cards storing their settings
// before sleep unless a sync drives them, a running sync picking up again,
// and the mini-PC's lights off for the night and back in the morning.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "Scenerig.h"
#include "Uitest.h"
#include "core/Config.h"
#include "devices/Ledtypes.h"
#include "devices/sync/Comphub.h"
#include "sim/usb/Compactacontroller.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "ui/pages/Talvcompactapanel.h"
#include "ui/pages/Talvikledpanel.h"

namespace {

using scenetest::Eventually;
using scenetest::SceneRig;
using Lines = std::vector<std::string>;

constexpr const char* kGalax = "MsIo32_Galax.dll";
constexpr const char* kPhison = "Phison.dll";
// A graphics card with the maker's command-packet LED microcontroller.
constexpr const char* kCard =
    "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 active=0x01C9";

// The power handler's lines since `from`, without their (empty) tag.
Lines PowerLines(size_t from) {
    Lines lines;
    for (const std::string& line : scenetest::LogLines(from)) {
        const std::string text = line.substr(line.find('|') + 1);
        if (text.rfind("Resume from S3/S4", 0) == 0 || text.rfind("Suspend to S3/S4", 0) == 0) lines.push_back(text);
    }
    return lines;
}

bool SameLook(const sim::HalDeviceView& a, const sim::HalDeviceView& b) {
    return a.how == b.how && a.code == b.code && a.colours == b.colours && a.arg1 == b.arg1 && a.arg2 == b.arg2;
}

int Sends(const sim::HalDeviceView& view) { return view.colourCalls + view.effectCalls; }

TEST(SleepResume, ComponentsAreAskedAnewAndShowTheirSavedEffectsAfterResume) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", scenetest::kOutsideParts));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    ASSERT_NE(s.Form().Page(Component), nullptr);
    sim::HalServer* drive = s.Hal("exthdd");
    sim::HalServer* pad = s.Hal("mousepad");
    sim::HalServer* memoryServer = s.Hal("memory");
    ASSERT_TRUE(drive && pad && memoryServer);
    // The start-up gave each its saved effect.
    const sim::HalDeviceView driveLook = drive->Device(0).Shown(), padLook = pad->Device(0).Shown();
    ASSERT_NE(driveLook.how, "none");
    ASSERT_NE(padLook.how, "none");
    const sim::VendorDevice memoryLook = s.Rig().Vendor(kGalax)->Devices().at(0);
    const sim::VendorDevice ssdLook = s.Rig().Vendor(kPhison)->Devices().at(0);
    const int driveCreations = drive->Creations(), padCreations = pad->Creations();
    const int memoryCreations = memoryServer->Creations();

    const size_t mark = scenetest::LogSize();
    s.Sleep();
    EXPECT_EQ(s.SuspendAcknowledged(), 1u);
    s.Rig().Vendor(kGalax)->ClearJournal();
    s.Rig().Vendor(kPhison)->ClearJournal();
    const int driveSends = Sends(drive->Device(0).Shown()), padSends = Sends(pad->Device(0).Shown());
    s.Resume();

    EXPECT_EQ(PowerLines(mark), (Lines{"Resume from S3/S4 Event : 4", "Suspend to S3/S4 Event : PBT_APMSUSPEND",
                                       "Resume from S3/S4 Event : 18", "Resume from S3/S4 Event : 7",
                                       "Suspend to S3/S4 Event : PBT_APMRESUMESUSPEND"}));
    // The drivers over lighting-HAL servers asked their servers anew and sent
    // the saved effects again; the devices show what they showed before.
    EXPECT_EQ(drive->Creations(), driveCreations + 1);
    EXPECT_EQ(pad->Creations(), padCreations + 1);
    EXPECT_GT(Sends(drive->Device(0).Shown()), driveSends);
    EXPECT_GT(Sends(pad->Device(0).Shown()), padSends);
    EXPECT_TRUE(SameLook(drive->Device(0).Shown(), driveLook));
    EXPECT_TRUE(SameLook(pad->Device(0).Shown(), padLook));
    // The memory and the SSD sit behind vendor libraries: their channels are
    // applied again without a new probe of the memory server.
    EXPECT_EQ(memoryServer->Creations(), memoryCreations);
    EXPECT_FALSE(s.Rig().Vendor(kGalax)->Journal().empty());
    EXPECT_FALSE(s.Rig().Vendor(kPhison)->Journal().empty());
    const sim::VendorDevice memory = s.Rig().Vendor(kGalax)->Devices().at(0);
    const sim::VendorDevice ssd = s.Rig().Vendor(kPhison)->Devices().at(0);
    EXPECT_EQ(memory.effect, memoryLook.effect);
    EXPECT_EQ(memory.colour, memoryLook.colour);
    EXPECT_EQ(ssd.effect, ssdLook.effect);
    EXPECT_EQ(ssd.colour, ssdLook.colour);
}

// What each channel of a command-packet card shows: effect and colour.
std::vector<uint32_t> Look(const sim::Nu121State& state) {
    std::vector<uint32_t> look;
    for (const sim::Nu121Channel& c : state.channels)
        look.push_back(uint32_t{c.effect} << 24 | uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue);
    return look;
}

// The graphics-only set: no board LEDs and no function of the maker besides
// the card, so the graphics page stands alone and nothing could synchronise
// the card; each kind of card stores its settings before sleep.
struct CardCase {
    const char* name;
    std::string line;
};

class SleepResumeCards : public ::testing::TestWithParam<CardCase> {};

TEST_P(SleepResumeCards, AGraphicsOnlySetStoresTheCardsSettingsBeforeSleep) {
    std::string board = testsupport::ReadFile(std::string(TALV_SHIPPED_ROOT) + "/SimProfiles/header-intel.profile");
    for (size_t at = 0; (at = board.find("0x1849:", at)) != std::string::npos;) board.replace(at, 7, "0x8086:");
    SceneRig s(pagetest::RigSpec("", board + "\n" + GetParam().line + "\n"));
    s.Start();
    ASSERT_NE(s.Form().Page(VgaCard), nullptr);
    ASSERT_EQ(s.Form().Page(Sync), nullptr);
    auto stored = [&] {
        if (auto nu51 = s.Rig().Nu51("gpu0")) return nu51->State().backups;
        return s.Rig().Nu121("gpu0")->State().saves;
    };
    const uint32_t before = stored();
    s.Sleep();
    EXPECT_GT(stored(), before);
    EXPECT_EQ(s.SuspendAcknowledged(), 1u);
    // Resume leaves the cards alone: they keep their own settings.
    const uint32_t slept = stored();
    s.Resume();
    EXPECT_EQ(stored(), slept);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SleepResumeCards,
    // Cards whose functions carry another vendor's subsystem id: the machine is not the maker's.
    ::testing::Values(CardCase{"CommandPacket", "vga = gpu0 pci=0b:00.0 device=0x73BF subsystem=0x1DA2:0x5042 od=8 "
                                                "mcu=nu121 active=0x01C9"},
                      CardCase{"RegisterMap", "vga = gpu0 pci=0b:00.0 device=0x731F subsystem=0x1DA2:0x5041 od=7 "
                                              "mcu=nu51 version=1.3 counts=12,8,0,20,6"}),
    [](const auto& info) { return std::string(info.param.name); });

// A card the motherboard page synchronises is left to the sync over sleep;
// the sync re-applies its state after resume and gives the card back when
// it ends.
TEST(SleepResumeThreads, ASynchronisedCardIsNotBackedUpAndTheSyncGoesOnAfterResume) {
    SceneRig s(pagetest::RigSpec("gen1-intel.profile", kCard));
    s.SetBoardMode(LedModeStatic);
    s.Start();
    auto* board = s.PageAt<TTalvikLedPanel>(Onboard);
    ASSERT_NE(board, nullptr);
    ASSERT_NE(s.Form().Page(VgaCard), nullptr);
    auto card = s.Rig().Nu121("gpu0");
    const std::vector<uint32_t> before = Look(card->State());

    // Not synchronised: the cards store their settings.
    uint32_t saves = card->State().saves;
    s.Sleep();
    EXPECT_GT(card->State().saves, saves);
    s.Resume();

    s.Form().Title()->SelectTab(Onboard);
    QTest::mouseClick(board->CompSync().Button(CompVGA), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(board->IsCompSync(CompVGA));
    ASSERT_NE(board->CompSync().Thread(), nullptr);
    board->CompSync().SetColour(0x123456);
    EXPECT_TRUE(Eventually([&] { return Look(card->State()) != before; }));

    saves = card->State().saves;
    const size_t mark = scenetest::LogSize();
    s.Sleep();
    EXPECT_EQ(card->State().saves, saves);
    EXPECT_EQ(s.SuspendAcknowledged(), 2u);
    s.Resume();
    // The running thread took the resume request.
    EXPECT_TRUE(Eventually([&] {
        const Lines lines = scenetest::LogLines(mark);
        return std::find(lines.begin(), lines.end(), "SyncAllThread|S4Resume entry") != lines.end();
    }));
    EXPECT_TRUE(board->IsCompSync(CompVGA));
    ASSERT_NE(board->CompSync().Thread(), nullptr);
    EXPECT_EQ(card->State().saves, saves);

    QTest::mouseClick(board->CompSync().Button(CompVGA), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(board->CompSync().Thread(), nullptr);
    EXPECT_EQ(Look(card->State()), before);
}

// The mini-PC's controller with a look of its own before the program starts.
sim::usbled::UsbLedChannel MiniPcLook() {
    sim::usbled::UsbLedChannel look;
    look.mode = 2;  // Breathing
    look.red = 0x10;
    look.green = 0x80;
    look.blue = 0xF0;
    return look;
}

struct MiniPcCase {
    const char* name;
    bool s3Off;
};

class SleepResumeMiniPc : public ::testing::TestWithParam<MiniPcCase> {};

TEST_P(SleepResumeMiniPc, LightsFollowTheS3Setting) {
    const bool s3Off = GetParam().s3Off;
    SceneRig s(pagetest::RigSpec("minipc-intel.profile"));
    s.SetSetting("UsbHeaderS3Off", s3Off ? R"(OnOff="1")" : R"(OnOff="0")");
    auto* controller = s.Rig().HidModel<sim::CompactaController>(0);
    ASSERT_NE(controller, nullptr);
    const sim::usbled::UsbLedChannel look = MiniPcLook();
    controller->SetSettings(look);
    s.Start();
    ASSERT_NE(s.PageAt<TTalvCompactaPanel>(UsbHeader), nullptr);

    s.Sleep();
    EXPECT_EQ(s.SuspendAcknowledged(), 1u);
    if (s3Off) {
        EXPECT_EQ(controller->Settings().mode, 0);
        // The look it had is kept in the settings file.
        TConfig saved;
        const _USBHEADER_CHANNEL kept = saved.GetUsbHeaderChannel(0);
        EXPECT_EQ(kept.LastMode, look.mode);
        EXPECT_EQ(kept.Red, look.red);
        EXPECT_EQ(kept.Green, look.green);
        EXPECT_EQ(kept.Blue, look.blue);
    } else {
        EXPECT_EQ(controller->Settings().mode, look.mode);
    }
    s.Resume();
    const sim::usbled::UsbLedChannel after = controller->Settings();
    EXPECT_EQ(after.mode, look.mode);
    EXPECT_EQ(after.red, look.red);
    EXPECT_EQ(after.green, look.green);
    EXPECT_EQ(after.blue, look.blue);
    EXPECT_EQ(s.Form().CompactaRestored(), s3Off);
}

INSTANTIATE_TEST_SUITE_P(Settings, SleepResumeMiniPc,
                         ::testing::Values(MiniPcCase{"LightsOffForSleep", true}, MiniPcCase{"LightsLeftOn", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
