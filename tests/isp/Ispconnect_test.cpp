// The programmer's device connection: every identity, the generic boot
// loader, switching an application into its boot loader, no device, a device
// that disappears, and the display-I2C connection.
#include <gtest/gtest.h>

#include "isp/Ispconnect.h"
#include "isp/Isprig.h"
#include "support/Displaylayer.h"

namespace {

using isptest::UsbRig;

// The session is process-wide; each test starts from a clean one.
class IspConnect : public ::testing::Test {
protected:
    IspConnect() { Reset(); }
    ~IspConnect() override { Reset(); }
    static void Reset() {
        TIspSession& session = IspSession();
        session.command.reset();
        session = TIspSession{};
    }
    UsbRig rig_;
    // A display-I2C connection builds the adapter layer over what it finds.
    testsupport::ScopedDisplayLayer layer_;
};

const std::string kUsbFail = "USB Connection" + std::string(11 + 9, ' ') + "[ {12}Fail{7} ]\n";

}  // namespace

TEST_F(IspConnect, EveryIdentityOpensItsDevice) {
    struct Case {
        uint32_t application, loader;
    };
    const Case cases[] = {
        {kIdBoardApplication, kIdBoardLoader},
        {kIdFurtherController, kIdFurtherLoader},
        {kIdOledApplication, kIdOledLoader},
    };
    for (const Case& c : cases) {
        UsbRig rig;
        auto loader = rig.Install(sim::DefaultIspChip(), static_cast<uint16_t>(c.application),
                                  static_cast<uint16_t>(c.loader));
        SetUsbIdentity(c.application);
        ASSERT_TRUE(ConnectDevice(true)) << std::hex << c.application;
        EXPECT_EQ(CurrentIspCommand()->GetDevicePath(), loader->ApplicationDevice()->Path());
        EXPECT_FALSE(CurrentIspCommand()->IsFallbackLoader());
        ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
        EXPECT_EQ(CurrentIspCommand()->GetFlashMode(), 0x20u);
        // Into its boot loader and connected again there.
        ASSERT_TRUE(EnterBootLoader(c.loader)) << std::hex << c.loader;
        EXPECT_EQ(IspSession().usbIdentity, c.loader);
        ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
        EXPECT_EQ(CurrentIspCommand()->GetFlashMode(), 0x02u);
        EXPECT_EQ(loader->Chip().Running(), sim::IspRunning::Ldrom);
        EXPECT_EQ(rig.Console().Text(), "");
        Reset();
    }
}

TEST_F(IspConnect, EachConnectionStartsAFreshCommandObject) {
    rig_.Install();
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    ISPLdCMD* first = CurrentIspCommand();
    ASSERT_TRUE(first->SyncPackno());
    EXPECT_EQ(first->GetPacketNumber(), 3u);
    ASSERT_TRUE(ConnectDevice(false));
    EXPECT_EQ(CurrentIspCommand()->GetPacketNumber(), ISPLdCMD::kFirstPacketNumber);
    EXPECT_TRUE(CurrentIspCommand()->IsOpen());
}

TEST_F(IspConnect, AbsentIdentityFallsBackToTheGenericLoader) {
    auto loader = rig_.Install(isptest::LoaderOnly(), 0x01A2, std::nullopt);
    SetUsbIdentity(kIdBoardLoader);
    ASSERT_TRUE(ConnectDevice(true));
    EXPECT_TRUE(CurrentIspCommand()->IsFallbackLoader());
    EXPECT_EQ(CurrentIspCommand()->GetDevicePath(), loader->LoaderDevice()->Path());
    EXPECT_EQ(rig_.Console().Text(), "");
}

TEST_F(IspConnect, WithoutIdentityUsbFailsSilently) {
    rig_.Install();
    for (uint32_t identity : {kIdNone}) {
        IspSession().usbIdentity = identity;
        IspSession().usbIdentityGiven = false;
        EXPECT_FALSE(ConnectDevice(true));
        SetUsbIdentity(identity);  // given, but as none
        EXPECT_FALSE(ConnectDevice(true));
        EXPECT_FALSE(ConnectDeviceWait(3000, true));
    }
    EXPECT_EQ(rig_.Console().Text(), "");
    EXPECT_EQ(rig_.Now(), 0u);
    ASSERT_NE(CurrentIspCommand(), nullptr);  // a new, unopened object is current
    EXPECT_FALSE(CurrentIspCommand()->IsOpen());
}

TEST_F(IspConnect, NoDeviceReportsTheFailureWhenAsked) {
    SetUsbIdentity(kIdBoardApplication);
    EXPECT_FALSE(ConnectDevice(false));
    EXPECT_EQ(rig_.Console().Marked(), "");
    EXPECT_FALSE(ConnectDevice(true));
    EXPECT_EQ(rig_.Console().Marked(), kUsbFail);
    rig_.Console().Forget();
    uint64_t start = rig_.Now();
    EXPECT_FALSE(ConnectDeviceWait(3000, true));
    EXPECT_EQ(rig_.Now() - start, 3000u);  // thirty tries 100 ms apart
    EXPECT_EQ(rig_.Console().Marked(), kUsbFail);
}

TEST_F(IspConnect, WaitingFindsADeviceThatArrivesLate) {
    auto loader = rig_.Install();
    loader->ApplicationDevice()->Unplug(1200);
    SetUsbIdentity(kIdBoardApplication);
    uint64_t start = rig_.Now();
    EXPECT_TRUE(ConnectDeviceWait(3000, true));
    EXPECT_EQ(rig_.Now() - start, 1200u);
}

TEST_F(IspConnect, AutoConnectLooksForEveryIdentityAtOnce) {
    uint64_t start = rig_.Now();
    EXPECT_FALSE(AutoUsbConnect(true));
    // One second for the chip to leave the bus, then the restart's window of looking for all four.
    EXPECT_EQ(rig_.Now() - start, 1000u + kReenumerationWaitMs);
    EXPECT_EQ(rig_.Console().Marked(), kUsbFail);
    // A run's first look, with no restart before it, is shorter: a machine
    // without the controller waits it at every start.
    rig_.Console().Forget();
    start = rig_.Now();
    EXPECT_FALSE(AutoUsbConnect(false));
    EXPECT_EQ(rig_.Now() - start, kFirstSearchWaitMs);
    EXPECT_EQ(rig_.Console().Marked(), kUsbFail);
}

// A chip that restarts comes back seconds later under whichever identity it
// boots as: it is found however late within the window, under any of them.
TEST_F(IspConnect, AutoConnectFindsAChipThatComesBackLateUnderAnyIdentity) {
    struct Case {
        uint16_t product, loader;
        bool loaderRuns;
        uint32_t backMs;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x01A2, 0x01A1, false, 4000, kIdBoardApplication},
        {0x01A2, 0x01A1, true, 4500, kIdBoardLoader},
        {0x01A3, 0x01A0, false, 5000, kIdFurtherController},
        {0x01A2, 0x01A1, true, 9500, kIdBoardLoader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backMs);
        Reset();
        UsbRig rig;
        auto loader = rig.Install(c.loaderRuns ? isptest::LoaderOnly() : sim::DefaultIspChip(), c.product, c.loader);
        loader->ApplicationDevice()->Unplug(c.backMs);
        const uint64_t start = rig.Now();
        EXPECT_TRUE(AutoUsbConnect(false));
        EXPECT_EQ(IspSession().usbIdentity, c.expected);
        EXPECT_TRUE(CurrentIspCommand()->SyncPackno());
        EXPECT_LE(rig.Now() - start, c.backMs + 100u);
        EXPECT_EQ(rig.Console().Text(), "");
    }
}

TEST_F(IspConnect, AutoConnectKeepsTheIdentityThatAnswered) {
    struct Case {
        uint16_t product, loader;
        bool loaderRuns;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x01A2, 0x01A1, false, kIdBoardApplication},
        {0x01A2, 0x01A1, true, kIdBoardLoader},
        {0x01A3, 0x01A0, false, kIdFurtherController},
        {0x01A3, 0x01A0, true, kIdFurtherLoader},
    };
    for (const Case& c : cases) {
        UsbRig rig;
        rig.Install(c.loaderRuns ? isptest::LoaderOnly() : sim::DefaultIspChip(), c.product, c.loader);
        uint64_t start = rig.Now();
        EXPECT_TRUE(AutoUsbConnect(false));
        EXPECT_EQ(IspSession().usbIdentity, c.expected);
        EXPECT_TRUE(CurrentIspCommand()->SyncPackno());
        EXPECT_LE(rig.Now() - start, 3u * 3000u + 300u);
        Reset();
    }
}

TEST_F(IspConnect, ApplicationThatIgnoresTheSwitchStillFindsTheGenericLoader) {
    // The application never answers; a generic boot loader sits beside it.
    rig_.Hid().Add(0x26CE, 0x01A2, std::make_shared<sim::HidSilentModel>());
    rig_.Install(isptest::LoaderOnly(), 0x01FF, std::nullopt);
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    EXPECT_TRUE(EnterBootLoader(kIdBoardLoader));
    EXPECT_TRUE(CurrentIspCommand()->IsFallbackLoader());
}

TEST_F(IspConnect, ApplicationThatIgnoresTheSwitchFailsAfterThreeSeconds) {
    rig_.Hid().Add(0x26CE, 0x01A2, std::make_shared<sim::HidSilentModel>());
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    uint64_t start = rig_.Now();
    EXPECT_FALSE(EnterBootLoader(kIdBoardLoader));
    EXPECT_EQ(rig_.Now() - start, 1500u + 3000u);
    EXPECT_EQ(rig_.Console().Text(), "");
}

TEST_F(IspConnect, DeviceThatDisappearsFailsTheNextRequests) {
    auto loader = rig_.Install();
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
    loader->ApplicationDevice()->Unplug();
    EXPECT_EQ(CurrentIspCommand()->GetFwVersion(), 0u);
    EXPECT_FALSE(CurrentIspCommand()->IsOpen());
    EXPECT_FALSE(EnterBootLoader(kIdBoardLoader));
    // Back: a new connection works again.
    loader->Reconnect();
    ASSERT_TRUE(ConnectDevice(false));
    EXPECT_EQ(CurrentIspCommand()->GetFwVersion(), 0x00010000u);
}

// A restart makes the controller leave the bus and come back, after its
// delay, under the other identity of its pair; a drop brings it back as what
// it still runs. Reconnecting waits for either and keeps the one that answered.
TEST_F(IspConnect, ReconnectingFollowsTheChipUnderEitherIdentity) {
    struct Case {
        const char* name;
        uint32_t start;
        uint16_t code;  // 0: a drop instead of a command
        sim::IspRunning running;
        uint32_t found;
        uint32_t flashMode;
    };
    const Case cases[] = {
        {"application into its boot loader", kIdBoardApplication, 0xAC, sim::IspRunning::Ldrom, kIdBoardLoader, 0x02},
        {"boot loader into the application", kIdBoardLoader, 0xAB, sim::IspRunning::Aprom, kIdBoardApplication, 0x20},
        {"reset of the boot loader", kIdBoardLoader, 0xAD, sim::IspRunning::Aprom, kIdBoardApplication, 0x20},
        {"boot loader dropping off the bus", kIdBoardLoader, 0, sim::IspRunning::Ldrom, kIdBoardLoader, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        UsbRig rig;
        auto loader = rig.Install();
        if (c.start == kIdBoardLoader) {
            SetUsbIdentity(kIdBoardApplication);
            ASSERT_TRUE(ConnectDevice(false));
            ASSERT_TRUE(EnterBootLoader(kIdBoardLoader));
        }
        SetUsbIdentity(c.start);
        ASSERT_TRUE(ConnectDevice(false));
        ISPLdCMD* command = CurrentIspCommand();
        const uint64_t start = rig.Now();
        bool sent = true;
        if (c.code == 0xAC) sent = command->RunLdrom(-1);
        if (c.code == 0xAB) sent = command->RunAprom(-1);
        if (c.code == 0xAD) sent = command->Reset(-1);
        EXPECT_TRUE(sent);
        if (c.code == 0) {
            sim::IspFault drop{sim::IspFaultKind::Disconnect, 0, 1};
            drop.backMs = 800;
            loader->Chip().AddFault(drop);
            EXPECT_EQ(command->GetFwVersion(), 0u);
        }
        // Gone at once, back after its delay.
        EXPECT_EQ(command->GetDeviceId(), 0u);
        ASSERT_TRUE(ReconnectDevice(3000, true));
        EXPECT_GE(rig.Now() - start, c.code == 0 ? 800u : 500u);
        EXPECT_LT(rig.Now() - start, 3000u);
        EXPECT_EQ(IspSession().usbIdentity, c.found);
        ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
        EXPECT_EQ(CurrentIspCommand()->GetFlashMode(), c.flashMode);
        EXPECT_EQ(loader->Chip().Running(), c.running);
        EXPECT_EQ(rig.Console().Text(), "");
    }
}

TEST_F(IspConnect, ReconnectingToTheBootLoaderSwitchesARunningApplication) {
    auto loader = rig_.Install();
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    ASSERT_TRUE(ReconnectToBootLoader(3000, true));
    EXPECT_EQ(IspSession().usbIdentity, kIdBoardLoader);
    EXPECT_EQ(loader->Chip().Running(), sim::IspRunning::Ldrom);
    // A chip that never comes back: a failure line after the wait.
    loader->ApplicationDevice()->Unplug();
    const uint64_t start = rig_.Now();
    EXPECT_FALSE(ReconnectDevice(3000, true));
    EXPECT_EQ(rig_.Now() - start, 3000u);
    EXPECT_EQ(rig_.Console().Marked(), kUsbFail);
}

// Only an answer says where the chip is: one that does not answer the
// flash-mode query is not taken for its boot loader.
TEST_F(IspConnect, ReconnectingToTheBootLoaderNeedsAnAnswer) {
    rig_.Hid().Add(0x26CE, 0x01A2, std::make_shared<sim::HidSilentModel>());
    SetUsbIdentity(kIdBoardApplication);
    ASSERT_TRUE(ConnectDevice(false));
    EXPECT_FALSE(ReconnectToBootLoader(3000, false));
}

TEST_F(IspConnect, InterfaceOneConnectsWithoutTransport) {
    IspSession().interfaceKind = kIfI2c;
    EXPECT_TRUE(ConnectDevice(true));
    EXPECT_FALSE(CurrentIspCommand()->SyncPackno());
    EXPECT_EQ(CurrentIspCommand()->GetFwVersion(), 0u);
}

TEST_F(IspConnect, DisplayI2cWithoutAdapterStillCountsAsConnected) {
    IspSession().interfaceKind = kIfAdlLine1;
    EXPECT_TRUE(ConnectDevice(true));
    EXPECT_EQ(rig_.Console().Text(), "Can't find adapter\n");
    EXPECT_TRUE(IspSession().adapterName.empty());
    EXPECT_FALSE(CurrentIspCommand()->SyncPackno());
}

namespace {

// The builder enumerates once per process, so each line gets its own test.
void ConnectOverDisplayLine(int interfaceKind, int overdrive) {
    testsupport::ScopedVirtualClock clock;
    isptest::ConsoleCapture console;
    vgatest::McuCards cards({vgatest::CardSpec{"A", 0x03, overdrive, 0x50411849}});
    auto chip = std::make_shared<sim::IspChip>(isptest::ChipWith(0x0305, 0x20220202));
    cards.Attach(0, 0x6C, std::make_shared<sim::IspI2cLoader>(chip));
    IspSession() = TIspSession{};
    IspSession().interfaceKind = interfaceKind;
    ASSERT_TRUE(ConnectDevice(true));
    EXPECT_EQ(console->Text(), "");
    ASSERT_NE(cards.Physical(0), nullptr);
    EXPECT_EQ(IspSession().adapterName, cards.Physical(0)->GetAdapterName());
    ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
    EXPECT_EQ(CurrentIspCommand()->GetFwVersion(), 0x0305u);
    IspSession().command.reset();
}

}  // namespace

// An Overdrive 8 card carries its chip on line 1, an Overdrive 7 card on line 4.
TEST(IspConnectI2c, LineOneReachesTheChip) { ConnectOverDisplayLine(kIfAdlLine1, 8); }
TEST(IspConnectI2c, LineFourReachesTheChip) { ConnectOverDisplayLine(kIfAdlLine4, 7); }
