/*
 * Tests a graphics-card lighting page and, separately, its effect grid, both run against simulated
 * hardware. The CardPage fixture turns vga lines into simulated cards and lets an optional
 * callback seed channel state before adapters exist. It then creates the page, so each test can
 * click widgets, advance the rig's clock with Pass, and compare the simulated device state and
 * captured log lines. The VgaModeGrid fixture binds a lone grid's callbacks to vectors and flags.
 * Tests then steer what the "device" reports and check which modes, speeds and control states the
 * grid asks for, and when.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Layoutcheck.h"
#include "Pagerig.h"
#include "Quickclick.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "sim/vga/Mcudevice.h"
#include "ui/pages/Frmcolorwheelpanelv2.h"
#include "ui/pages/Talvvganu121panel.h"
#include "ui/pages/Vganu121modepanel.h"

namespace {

using uitest::CodeOf;

// The wheel keeps a colour as hue, saturation and lightness: what it shows
// comes back within a few steps per byte.
::testing::AssertionResult WheelShows(const TColorWheelPanelv2* wheel, uint32_t rgb) {
    // Only the low three bytes are compared, one shift at a time; any byte above them in the
    // wheel's value is ignored.
    const auto shown = static_cast<uint32_t>(wheel->Color());
    for (int shift : {0, 8, 16}) {
        // The tolerance is 4 either way per byte: a shown 0x008482 passes for 0x008080
        // (differences 4 and 2), while 0x008580 fails on green.
        const int a = static_cast<int>((shown >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
        if (a - b > 4 || b - a > 4)
            return ::testing::AssertionFailure() << std::hex << "the wheel shows 0x" << shown << ", not 0x" << rgb;
    }
    return ::testing::AssertionSuccess();
}

// These values are written to and read from the simulated channel's effect byte and double as
// indexes into the grid's m_ModeItems, so Rainbow shows as "ModeItem/14". Effects without a name
// here (5, 7, 12, 17) are used by number.
enum Effect : uint8_t { Off = 0, Static = 1, Breathing = 2, Strobe = 3, Cycling = 4, Music = 6, Rainbow = 14, Rainbow2 = 15 };

// Card `index` on bus 0x0b + index with the command-packet microcontroller:
// its PCI function (where the program reads the subsystem id) and its vga line.
std::string CardLine(int index, const char* subsystem = "0x5042", const char* active = "0x01C9") {
    // snprintf truncates at 400 characters. Two lines with short subsystem and active strings stay
    // well inside that.
    char line[400];
    std::snprintf(line, sizeof line,
                  "pci = %02x:00.0 vendor=0x1002 device=0x73BF class=0x030000 subsystem=0x1849:%s\n"
                  "vga = gpu%d pci=%02x:00.0 device=0x73BF subsystem=0x1849:%s od=8 mcu=nu121 active=%s\n",
                  0x0b + index, subsystem, index, 0x0b + index, subsystem, active);
    return line;
}

// Every card gets the default subsystem and active values. Card i is named "gpu<i>", which is how
// Device and rig.Nu121 find it.
std::string Cards(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += CardLine(i);
    return lines;
}

// Splits a packed 0xRRGGBB into the channel's three bytes: 0x203040 gives red 0x20, green 0x30,
// blue 0x40. A zero ledCount with swap off describes a channel without an addressable strip.
sim::Nu121Channel Channel(uint8_t effect, uint32_t rgb, uint8_t speed, uint8_t ledCount = 0, bool swap = false) {
    sim::Nu121Channel c;
    c.effect = effect;
    c.red = static_cast<uint8_t>(rgb >> 16);
    c.green = static_cast<uint8_t>(rgb >> 8);
    c.blue = static_cast<uint8_t>(rgb);
    c.speed = speed;
    c.ledCount = ledCount;
    c.rgSwap = swap;
    return c;
}

// The command-packet graphics page over simulated cards, built as the main
// window builds it: constructor, adapters, initialisation, placement, resize.
class CardPage {
public:
    using Prepare = std::function<void(pagetest::PageRig&)>;

    // prepare runs before the adapter builder is obtained, so seeded effects and colours are
    // already on the simulated devices when the adapters and page first read them.
    explicit CardPage(const std::string& vgaLines, const Prepare& prepare = nullptr, bool shippedTheme = false)
        : rig(pagetest::RigSpec("gen1-amd.profile", vgaLines)) {
        if (prepare) prepare(rig);
        // The shipped theme after the rig, whose start installs the picture decoder.
        if (shippedTheme) shipped = std::make_unique<pagetest::ShippedTheme>();
        // The builder is a shared instance. The destructor releases every reference to it before
        // FreeInstance, so the next test starts from a fresh one.
        builder = TMCUAdapterBuilder::GetInstance();
        EXPECT_EQ(builder->GetMcuType(), McuTypeNu121);
        adapters = builder->GetAdapters();
        // The page takes raw adapter pointers. They stay valid only while `adapters` holds the
        // list, which is why the destructor tears down the window before the adapters.
        for (const auto& adapter : *adapters) list.push_back(adapter.get());
        window = std::make_unique<QWidget>();
        window->resize(992, 720);
        page = new TTalvVgaNU121Panel(window.get());
        page->SetMcuAdapters(list);
        page->InitMcuAdapters();
        page->move(0, 85);
        page->ResizeUI();
        window->show();
        // Clearing the log last means Logged later sees only lines from the test's own actions,
        // not from start-up.
        testsupport::LogCapture().Clear();
    }
    // Destroying the window deletes the page, which ReleasingThePageStoresEveryCard shows stores
    // every card. The adapters must still exist at that point, hence window first, then the
    // pointer list, the adapters and the builder.
    ~CardPage() {
        window.reset();
        list.clear();
        adapters.reset();
        builder.reset();
        TMCUAdapterBuilder::FreeInstance();
    }

    // On an unknown card the expectation fails and a default channel is returned, so later checks
    // fail instead of dereferencing null.
    sim::Nu121Channel Device(int card, size_t channel) {
        auto device = rig.Nu121("gpu" + std::to_string(card));
        EXPECT_NE(device, nullptr);
        return device ? device->State().channels[channel] : sim::Nu121Channel{};
    }
    // QTest clicks at (3,3) inside the widget; the quickclick helpers below click where a widget
    // is actually drawn instead.
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    void ClickCard(int index) { Click(page->m_CardItems[static_cast<size_t>(index)]); }
    void ClickChannel(int tag) { Click(page->m_ChannelItems[static_cast<size_t>(tag)]); }
    TVgaNU121ModePanel& Grid() { return *page->ModePanel(); }
    void ClickEffect(int effect) { Click(Grid().m_ModeItems[static_cast<size_t>(effect)]); }
    // Lines keep their captured order, so tests compare whole sequences such as {"Swap->0",
    // "Swap->1"}. The tag must match exactly, including trailing spaces like "Section ".
    static std::vector<std::string> Logged(const std::string& tag) {
        std::vector<std::string> texts;
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) texts.push_back(line.text);
        return texts;
    }

    pagetest::PageRig rig;
    std::unique_ptr<pagetest::ShippedTheme> shipped;
    std::shared_ptr<TMCUAdapterBuilder> builder;
    std::shared_ptr<const McuAdapterList> adapters;
    std::vector<IMcuAdapter*> list;
    std::unique_ptr<QWidget> window;
    TTalvVgaNU121Panel* page = nullptr;
};

// Card 0: top side static teal, the pin header breathing with an addressable strip.
void TwoCards(pagetest::PageRig& rig) {
    // Channel 6 is what the page selects first on each card, and channel 3 is the one that shows
    // the strip controls. gpu1 only exists in two-card tests, hence the null check before seeding
    // it.
    rig.Nu121("gpu0")->SetChannel(6, Channel(Static, 0x008080, 50));
    rig.Nu121("gpu0")->SetChannel(3, Channel(Breathing, 0x203040, 100, 45, true));
    if (auto second = rig.Nu121("gpu1")) second->SetChannel(6, Channel(Strobe, 0x400000, 30));
}

TEST(VgaNu121Page, StartsOnTheTopSideOfEveryCard) {
    CardPage c(Cards(2), TwoCards);
    TTalvVgaNU121Panel& page = *c.page;
    // 945 by 617 follows from ResizeUI after the 992 by 720 window; the shipped-theme screenshot
    // test expects the same size.
    EXPECT_EQ(page.size(), QSize(945, 617));
    EXPECT_EQ(CodeOf(page.m_CardItems[0]->Shown()), "VgaCard/0/Selected");
    EXPECT_EQ(CodeOf(page.m_CardItems[1]->Shown()), "VgaCard/0/Normal");
    // Buttons past the cards present stay both hidden and disabled, so no click can reach a
    // missing adapter.
    for (int i = 2; i < TTalvVgaNU121Panel::kCardButtons; ++i) {
        EXPECT_FALSE(page.m_CardItems[static_cast<size_t>(i)]->isVisible()) << i;
        EXPECT_FALSE(page.m_CardItems[static_cast<size_t>(i)]->isEnabled()) << i;
    }
    EXPECT_EQ(page.ChannelComponent(), "VGAChannelItem");
    // Empty strings mark tags whose buttons are hidden; 10 is the all-channels button
    // (kAllChannels in a later test), and 6 starts selected.
    const std::string shown[TTalvVgaNU121Panel::kChannelButtons] = {
        "VGAChannelItem/0/Normal", "", "", "VGAChannelItem/3/Normal", "", "", "VGAChannelItem/6/Selected",
        "VGAChannelItem/7/Normal", "VGAChannelItem/8/Normal", "", "VGAChannelItem/10/Normal"};
    for (int tag = 0; tag < TTalvVgaNU121Panel::kChannelButtons; ++tag) {
        kit::TThemedImage* button = page.m_ChannelItems[static_cast<size_t>(tag)];
        EXPECT_EQ(button->isVisible(), !shown[tag].empty()) << tag;
        if (!shown[tag].empty()) {
            EXPECT_EQ(CodeOf(button->Shown()), shown[tag]) << tag;
        }
    }
    EXPECT_EQ(page.CardSelection(0), 6);
    EXPECT_EQ(page.CardSelection(1), 6);
    // ModeItemSel shows the selected channel's effect number, here 1 for Static on channel 6.
    EXPECT_EQ(CodeOf(page.imgModeItem->Shown()), "ModeItemSel/1/Selected");
    EXPECT_FALSE(page.editADSBLedNum->isVisible()) << "the top side has no addressable strip";
    EXPECT_FALSE(page.imgSwapOnOff->isVisible());
    // The wheel is red after its layout, then takes the channel's colour.
    c.rig.Pass(200);
    EXPECT_TRUE(WheelShows(page.ColorWheel(), 0x008080));
    // Starting wrote nothing: no LED counts, no channel.
    c.rig.Pass(1000);
    // A full second passes to let any pending timers fire. Neither the LED-count table nor any
    // channel may have been written by start-up alone.
    EXPECT_EQ(c.rig.Nu121("gpu0")->State().tableWrites, 0u);
    for (size_t channel = 0; channel < sim::Nu121State::kChannels; ++channel)
        EXPECT_EQ(c.Device(0, channel).writes, 0u) << channel;

    c.ClickCard(1);
    EXPECT_EQ(page.CurrentCard(), 1);
    EXPECT_EQ(CodeOf(page.m_CardItems[0]->Shown()), "VgaCard/0/Normal");
    EXPECT_EQ(CodeOf(page.m_CardItems[1]->Shown()), "VgaCard/0/Selected");
    EXPECT_EQ(CodeOf(page.m_ChannelItems[6]->Shown()), "VGAChannelItem/6/Selected");
    EXPECT_EQ(c.Grid().Mode(), Strobe);
    c.rig.Pass(200);
    EXPECT_TRUE(WheelShows(page.ColorWheel(), 0x400000));
    // The slider shows 255 minus the device speed: card 1's Strobe speed 30 appears as 225.
    EXPECT_EQ(page.ModePanel()->trackSpeed->Position(), 225);
}

struct SkinCase {
    const char* subsystem;
    int skin;
    const char* channelArt;
};
// Lets gtest print each parameter as its subsystem id instead of raw bytes.
void PrintTo(const SkinCase& c, std::ostream* out) { *out << c.subsystem; }

// One card per process: the display library's adapters live as long as the process.
class VgaNu121PageSkin : public ::testing::TestWithParam<SkinCase> {};

TEST_P(VgaNu121PageSkin, CardButtonTakesTheSkinOfTheSubsystemId) {
    const SkinCase& k = GetParam();
    // Each parameter starts from a single card whose only difference is the subsystem id.
    CardPage c(CardLine(0, k.subsystem));
    EXPECT_EQ(c.page->m_CardItems[0]->Shown().component, "VgaCard");
    EXPECT_EQ(c.page->m_CardItems[0]->Shown().item, k.skin);
    EXPECT_EQ(c.page->ChannelComponent(), k.channelArt);
    EXPECT_EQ(c.page->m_ChannelItems[6]->Shown().component, k.channelArt);
}

// 0x5202 and 0x5205 both give skin 5 but different channel art, so the card skin and the channel
// art are looked up separately.
INSTANTIATE_TEST_SUITE_P(Cards, VgaNu121PageSkin,
                         ::testing::Values(SkinCase{"0x5042", 0, "VGAChannelItem"}, SkinCase{"0x5103", 1, "VGAChannelItem"},
                                           SkinCase{"0x5043", 2, "VGAChannelItem"}, SkinCase{"0x5116", 3, "VGAChannelItem"},
                                           SkinCase{"0x5202", 5, "VGAChannelItem2"},
                                           SkinCase{"0x5212", 6, "VGAChannelItem2"},
                                           SkinCase{"0x5206", 7, "VGAChannelItem2"},
                                           SkinCase{"0x5205", 5, "VGAChannelItem"}));

TEST(VgaNu121Page, EightCardsGetSevenButtons) {
    CardPage c(Cards(8));
    ASSERT_EQ(c.list.size(), 8u);
    for (kit::TThemedImage* button : c.page->m_CardItems) EXPECT_TRUE(button->isVisible());
    // The seventh button reaches the seventh card.
    c.ClickCard(6);
    c.ClickChannel(3);
    c.rig.Pass(200);
    EXPECT_EQ(c.Device(6, 3).writes, 1u);
    EXPECT_EQ(c.Device(7, 3).writes, 0u);
}

TEST(VgaNu121Page, AFirstCardWithOneChannelLocksTheOthersOnEveryCard) {
    // Only the first card's active value differs. The page uses the old channel art and locks tags
    // 0, 3, 7 and 8 for every card, even though the second card has the default value.
    CardPage c(CardLine(0, "0x5042", "0x0040") + CardLine(1, "0x5042", "0x01C9"));
    EXPECT_EQ(c.page->ChannelComponent(), "VGAChannelItemOld");
    for (int tag : {0, 3, 7, 8}) {
        EXPECT_EQ(CodeOf(c.page->m_ChannelItems[static_cast<size_t>(tag)]->Shown()),
                  "VGAChannelItemOld/" + std::to_string(tag) + "/Unsupport");
        EXPECT_FALSE(c.page->m_ChannelItems[static_cast<size_t>(tag)]->isEnabled());
    }
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[6]->Shown()), "VGAChannelItemOld/6/Selected");
    EXPECT_TRUE(c.page->m_ChannelItems[10]->isEnabled());
    c.ClickCard(1);
    // The click on the locked back-plate button is ignored: the selection stays 6 and no write
    // reaches the second card after a full second.
    c.ClickChannel(0);
    c.rig.Pass(1000);
    EXPECT_EQ(c.page->CardSelection(1), 6);
    EXPECT_EQ(c.Device(1, 0).writes, 0u) << "the second card's back plate stays locked";
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[0]->Shown()), "VGAChannelItemOld/0/Unsupport");
}

TEST(VgaNu121Page, ChoosingAChannelShowsItsEffectColourAndStrip) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    // Channel 3 was seeded with Breathing, speed 100, 45 LEDs and red-green swap on; the page must
    // show each of these.
    c.ClickChannel(3);
    EXPECT_EQ(c.page->CardSelection(0), 3);
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[3]->Shown()), "VGAChannelItem/3/Selected");
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[6]->Shown()), "VGAChannelItem/6/Normal");
    EXPECT_EQ(c.Grid().Mode(), Breathing);
    EXPECT_EQ(CodeOf(c.Grid().m_ModeItems[Breathing]->Shown()), "ModeItem/2/Selected");
    EXPECT_TRUE(c.page->editADSBLedNum->isVisible());
    EXPECT_TRUE(c.page->imgSwapOnOff->isVisible());
    EXPECT_EQ(c.page->lblAddressableRGSwap->text(), "Addressable RGSwap");
    EXPECT_EQ(c.page->editADSBLedNum->value(), 45);
    EXPECT_EQ(CodeOf(c.page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Selected");
    c.rig.Pass(200);
    EXPECT_TRUE(WheelShows(c.page->ColorWheel(), 0x203040));
    // The count shown is not written back; the channel's own state stays.
    EXPECT_EQ(c.rig.Nu121("gpu0")->State().tableWrites, 0u);
    EXPECT_EQ(c.Device(0, 3).effect, Breathing);
    EXPECT_EQ(c.Device(0, 3).speed, 100);

    c.ClickChannel(6);
    EXPECT_FALSE(c.page->editADSBLedNum->isVisible());
    EXPECT_FALSE(c.page->lblAddressableNum->isVisible());
    EXPECT_FALSE(c.page->imgSwapOnOff->isVisible());
    EXPECT_FALSE(c.page->lblAddressableRGSwap->isVisible());
}

TEST(VgaNu121Page, ClickingTheSelectedChannelWritesNothing) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    // Re-clicking the already selected channel still logs the card index and a "6->6" section
    // change, but sends nothing to the device.
    c.ClickChannel(6);
    c.rig.Pass(1000);
    EXPECT_EQ(c.Device(0, 6).writes, 0u);
    EXPECT_EQ(CardPage::Logged("VGA Card Index "), std::vector<std::string>{"0"});
    EXPECT_EQ(CardPage::Logged("Section "), std::vector<std::string>{"6->6"});
}

TEST(VgaNu121Page, AllChannelsButtonSetsTheSyncFlagAndASingleChannelClearsIt) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    // The all-channels choice is stored as a sync flag on the adapter and device. The effect shown
    // comes from channel 6, which stays the device's current channel.
    c.ClickChannel(TTalvVgaNU121Panel::kAllChannels);
    EXPECT_EQ(c.Device(0, 6).sync, 1);
    EXPECT_EQ(c.page->CardSelection(0), TTalvVgaNU121Panel::kAllChannels);
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[10]->Shown()), "VGAChannelItem/10/Selected");
    EXPECT_EQ(CodeOf(c.page->m_ChannelItems[6]->Shown()), "VGAChannelItem/6/Normal");
    EXPECT_EQ(c.Grid().Mode(), Static) << "the effect shown stays";
    uint8_t sync = 0;
    ASSERT_TRUE(c.list[0]->GetSync(&sync));
    EXPECT_EQ(sync, 1);

    // Picking a single channel clears the flag with one write to that channel, read back as 0
    // through GetSync.
    c.ClickChannel(7);
    ASSERT_TRUE(c.list[0]->GetSync(&sync));
    EXPECT_EQ(sync, 0);
    EXPECT_EQ(c.Device(0, 7).sync, 0);
    EXPECT_EQ(c.Device(0, 7).writes, 1u);
    EXPECT_EQ(c.page->CardSelection(0), 7);
}

TEST(VgaNu121Page, ColourReachesTheCardAfter200MsExceptInMusic) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    // Timing traced: OnColorChanging at t=0 starts the wait, OnColorChanged at t=100 only replaces
    // the colour, at t=199 nothing is written yet, and at t=200 the latest colour goes out. The
    // timer therefore runs from the first change and is not restarted.
    c.page->ColorWheel()->OnColorChanging(0x123456);
    c.rig.Pass(100);
    c.page->ColorWheel()->OnColorChanged(0x654321);
    c.rig.Pass(99);
    EXPECT_EQ(c.Device(0, 6).writes, 0u);
    c.rig.Pass(1);
    // 0x654321 splits into 0x65, 0x43 and 0x21, logged in decimal as 101, 67 and 33.
    EXPECT_EQ(c.Device(0, 6).red, 0x65);
    EXPECT_EQ(c.Device(0, 6).green, 0x43);
    EXPECT_EQ(c.Device(0, 6).blue, 0x21);
    EXPECT_EQ(CardPage::Logged("VGA Change Color"), std::vector<std::string>{" RED: 101 GREEN: 67 BLUE: 33"});
}

TEST(VgaNu121Page, ColourIsNotSentInMusic) {
    // With channel 6 seeded in Music, a colour change leaves the device's bytes as they were, here
    // red 0x01.
    CardPage m(Cards(1), [](pagetest::PageRig& rig) { rig.Nu121("gpu0")->SetChannel(6, Channel(Music, 0x010203, 0)); });
    m.page->ColorWheel()->OnColorChanged(0xFFFFFF);
    m.rig.Pass(1000);
    EXPECT_EQ(m.Device(0, 6).writes, 0u);
    EXPECT_EQ(m.Device(0, 6).red, 0x01);
}

TEST(VgaNu121Page, SwapAndLedCountGoToTheSelectedStrip) {
    CardPage c(Cards(1), TwoCards);
    c.ClickChannel(3);
    // The seeded swap was on, so the first click turns it off and the second turns it back on;
    // each click writes at once with no timer.
    c.Click(c.page->imgSwapOnOff);
    EXPECT_FALSE(c.Device(0, 3).rgSwap);
    EXPECT_EQ(CodeOf(c.page->imgSwapOnOff->Shown()), "SwapOnOffButton/0/Normal");
    c.Click(c.page->imgSwapOnOff);
    EXPECT_TRUE(c.Device(0, 3).rgSwap);
    EXPECT_EQ(CardPage::Logged("imgSwapOnOffClick"), (std::vector<std::string>{"Swap->0", "Swap->1"}));
    // The seeded count 45 stepped by 5 reaches the strip as 50; channel 6's count stays 0.
    c.page->editADSBLedNum->stepBy(5);
    EXPECT_EQ(c.Device(0, 3).ledCount, 50);
    EXPECT_EQ(c.Device(0, 6).ledCount, 0);
}

TEST(VgaNu121Page, ModeGridOpensPicksAnEffectAndCloses) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    EXPECT_FALSE(c.Grid().isVisible());
    c.Click(c.page->imgModeItem);
    EXPECT_TRUE(c.Grid().isVisible());
    // The grid opens 3 pixels right of and below imgLine2's top-left corner.
    EXPECT_EQ(c.Grid().geometry().topLeft(), QPoint(c.page->imgLine2->x() + 3, c.page->imgLine2->y() + 3));
    const uint64_t before = c.rig.Clock().NowMs();
    // The click returns only after the clock has advanced 200 ms. Until the timers run again with
    // Pass(0), the device keeps Static and its own speed 50.
    c.ClickEffect(Breathing);
    // Showing Breathing's speed moved the slider, whose change waits 200 ms on
    // the UI thread; the effect goes out when the timers run again.
    EXPECT_EQ(c.rig.Clock().NowMs(), before + 200);
    EXPECT_EQ(c.Device(0, 6).effect, Static);
    EXPECT_EQ(c.Device(0, 6).speed, 50) << "the speed written back is the channel's own";
    c.rig.Pass(0);
    EXPECT_EQ(c.Device(0, 6).effect, Breathing);
    EXPECT_EQ(CodeOf(c.page->imgModeItem->Shown()), "ModeItemSel/2/Selected");
    EXPECT_EQ(CardPage::Logged("TTalvVgaNU121Panel"), std::vector<std::string>{"imgModeItemChange entry"});
    // Breathing has a speed: the slider shows the channel's, inverted.
    EXPECT_EQ(c.Grid().trackSpeed->Position(), 255 - 50);
    c.Grid().trackSpeed->SetPosition(55);
    EXPECT_EQ(c.Device(0, 6).speed, 200);
    c.Click(c.Grid().imgBackItem);
    EXPECT_FALSE(c.Grid().isVisible());
}

// An effect or colour picked, then another channel or card clicked before the
// 200 ms timer: the pick reaches the channel of the card it was made on, the
// other keeps what it had.
TEST(VgaNu121Page, APickThenAnotherChannelOrCardWithinTheTimerStaysWhereItWasMade) {
    // What a channel shows: effect, colour, speed.
    const auto look = [](const sim::Nu121Channel& ch) {
        // Strip fields are left out, so only what the pick can change is compared.
        return std::make_tuple(ch.effect, ch.red, ch.green, ch.blue, ch.speed);
    };
    const auto pickEffect = [](CardPage& c, sim::Nu121Channel& expected) {
        // Opening the grid, picking Strobe and going back are each done with real clicks, without
        // passing time.
        EXPECT_TRUE(quickclick::ClickWhereDrawn(c.page->imgModeItem));
        EXPECT_TRUE(quickclick::ClickWhereDrawn(c.Grid().m_ModeItems[Strobe]));
        EXPECT_TRUE(quickclick::ClickWhereDrawn(c.Grid().imgBackItem));
        expected.effect = Strobe;
    };
    const auto pickColour = [](CardPage& c, sim::Nu121Channel& expected) {
        // The ring's left end: hue 180 at the channel's saturation and lightness.
        EXPECT_TRUE(quickclick::ClickWhereDrawn(c.page->ColorWheel()->imgColorWheel, QPoint(10, 130)));
        const auto colour = static_cast<uint32_t>(c.page->ColorWheel()->Color());
        expected.red = static_cast<uint8_t>(colour >> 16);
        expected.green = static_cast<uint8_t>(colour >> 8);
        expected.blue = static_cast<uint8_t>(colour);
    };
    struct Case {
        const char* name;
        std::function<void(CardPage&, sim::Nu121Channel&)> pick;
        // Captureless lambdas convert to this plain function pointer, which lets the table stay
        // const.
        QWidget* (*other)(CardPage&);  // the button clicked next
        int otherCard;
        size_t otherChannel;
    };
    const auto channel3 = [](CardPage& c) -> QWidget* { return c.page->m_ChannelItems[3]; };
    const auto card1 = [](CardPage& c) -> QWidget* { return c.page->m_CardItems[1]; };
    const Case cases[] = {
        {"effect, then a channel", pickEffect, channel3, 0, 3},
        {"colour, then a channel", pickColour, channel3, 0, 3},
        {"effect, then a card", pickEffect, card1, 1, 6},
        {"colour, then a card", pickColour, card1, 1, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case builds fresh cards so an earlier pick cannot leak into the next.
        CardPage c(Cards(2), TwoCards);
        c.rig.Pass(200);
        const sim::Nu121Channel other = c.Device(k.otherCard, k.otherChannel);
        sim::Nu121Channel expected = c.Device(0, 6);
        k.pick(c, expected);
        // Without this guard, a pick that left the channel unchanged would pass the later checks
        // trivially.
        ASSERT_NE(look(expected), look(c.Device(0, 6))) << "the pick changes the channel";
        ASSERT_TRUE(quickclick::ClickWhereDrawn(k.other(c)));
        c.rig.Pass(1000);
        // After a full second, the pick landed on card 0 channel 6, the other target kept its own
        // state, and the wheel followed the button clicked last.
        EXPECT_EQ(look(c.Device(0, 6)), look(expected));
        EXPECT_EQ(look(c.Device(k.otherCard, k.otherChannel)), look(other));
        EXPECT_TRUE(WheelShows(c.page->ColorWheel(), other.red << 16 | other.green << 8 | other.blue));
    }
}

// A colour picked and another channel or card clicked within the timers, in
// either order: the colour lands on the channel it was picked for, the other
// keeps its own, and the wheel ends on the colour of the one clicked last.
TEST(VgaNu121Page, AColourAndAnotherChannelOrCardInEitherOrderLandWhereTheyWereMade) {
    const auto colourOf = [](const sim::Nu121Channel& ch) {
        return static_cast<uint32_t>(ch.red << 16 | ch.green << 8 | ch.blue);
    };
    struct Target {
        const char* name;
        QWidget* (*button)(CardPage&);
        int card;
        size_t channel;
    };
    const Target targets[] = {
        {"another channel", [](CardPage& c) -> QWidget* { return c.page->m_ChannelItems[3]; }, 0, 3},
        {"another card", [](CardPage& c) -> QWidget* { return c.page->m_CardItems[1]; }, 1, 6},
    };
    for (const Target& target : targets) {
        // Each order in kPickOrders decides whether the wheel pick or the button click happens
        // first, and when time passes between them through the third callback.
        for (const quickclick::PickOrder& order : quickclick::kPickOrders) {
            SCOPED_TRACE(std::string(target.name) + ": " + order.name);
            CardPage c(Cards(2), TwoCards);
            c.rig.Pass(200);
            const uint32_t first = colourOf(c.Device(0, 6));
            const uint32_t other = colourOf(c.Device(target.card, target.channel));
            uint32_t picked = 0;
            quickclick::Perform(
                order,
                [&] {
                    ASSERT_TRUE(quickclick::PickOnWheel(c.page->ColorWheel()->imgColorWheel));
                    // The mask drops any byte above red so the value compares with colourOf.
                    picked = static_cast<uint32_t>(c.page->ColorWheel()->Color()) & 0xFFFFFF;
                },
                [&] { ASSERT_TRUE(quickclick::ClickWhereDrawn(target.button(c))); },
                [&](uint64_t ms) { c.rig.Pass(ms); });
            c.rig.Pass(1000);
            // Both must differ, or the checks below could not tell which channel received the
            // pick.
            ASSERT_NE(picked, first);
            ASSERT_NE(picked, other);
            // Picking first puts the colour on card 0 channel 6 and leaves the target alone.
            // Clicking first moves the selection, so the colour lands on the target and channel 6
            // keeps its original.
            EXPECT_EQ(colourOf(c.Device(0, 6)), order.pickFirst ? picked : first);
            EXPECT_EQ(colourOf(c.Device(target.card, target.channel)), order.pickFirst ? other : picked);
            EXPECT_TRUE(WheelShows(c.page->ColorWheel(), order.pickFirst ? other : picked));
        }
    }
}

TEST(VgaNu121Page, EffectDrivenDirectlyShowsRainbowAndIsLeftAlone) {
    CardPage c(Cards(1), TwoCards);
    c.rig.Pass(200);
    {
        // As the Chroma page leaves a channel.
        auto hold = c.list[0]->Hold();
        EXPECT_TRUE(c.list[0]->SetChannel(7));
        EXPECT_TRUE(c.list[0]->SetLedMode(17));
        EXPECT_TRUE(c.list[0]->SetChannel(6));
    }
    const uint32_t writes = c.Device(0, 7).writes;
    c.ClickChannel(7);
    // Effect 17 lies past the grid's list and is shown as Rainbow, with no other item selected.
    EXPECT_EQ(CodeOf(c.Grid().m_ModeItems[Rainbow]->Shown()), "ModeItem/14/Selected");
    EXPECT_EQ(CodeOf(c.Grid().m_ModeItems[Static]->Shown()), "ModeItem/1/Normal");
    c.rig.Pass(1000);
    // The channel write clearing its sync flag keeps the effect.
    EXPECT_EQ(c.Device(0, 7).effect, 17);
    // Clicking channel 7 costs exactly one write, which clears the sync flag without replacing
    // effect 17.
    EXPECT_EQ(c.Device(0, 7).writes, writes + 1);
    // Rainbow is still a choice.
    c.Click(c.page->imgModeItem);
    c.ClickEffect(Rainbow);
    // Because the grid's own mode is 17 and not 14, picking Rainbow counts as a change and is
    // written after 200 ms.
    c.rig.Pass(200);
    EXPECT_EQ(c.Device(0, 7).effect, Rainbow);
    EXPECT_EQ(CodeOf(c.page->imgModeItem->Shown()), "ModeItemSel/14/Selected");
}

TEST(VgaNu121Page, ReleasingThePageStoresEveryCard) {
    CardPage c(Cards(2));
    // Saves are counted relative to their start values, since start-up may already have stored.
    const uint32_t first = c.rig.Nu121("gpu0")->State().saves, second = c.rig.Nu121("gpu1")->State().saves;
    c.page->BackupAdapters();
    EXPECT_EQ(c.rig.Nu121("gpu0")->State().saves, first + 1);
    c.window.reset();
    // Destroying the window stores every card again, so each count ends two above its start.
    EXPECT_EQ(c.rig.Nu121("gpu0")->State().saves, first + 2);
    EXPECT_EQ(c.rig.Nu121("gpu1")->State().saves, second + 2);
}

TEST(VgaNu121Page, AnUninitialisedPageStoresNothing) {
    // Builds the page without InitMcuAdapters. Neither BackupAdapters nor the page's destruction
    // at the brace then stores anything.
    pagetest::PageRig rig(pagetest::RigSpec("gen1-amd.profile", Cards(1)));
    auto builder = TMCUAdapterBuilder::GetInstance();
    auto adapters = builder->GetAdapters();
    {
        QWidget window;
        auto* page = new TTalvVgaNU121Panel(&window);
        page->SetMcuAdapters({adapters->front().get()});
        page->BackupAdapters();
    }
    EXPECT_EQ(rig.Nu121("gpu0")->State().saves, 0u);
    // The teardown order matches CardPage's destructor: page gone first, then adapters, builder
    // and the shared instance.
    adapters.reset();
    builder.reset();
    TMCUAdapterBuilder::FreeInstance();
}

TEST(VgaNu121Page, ScreenshotOnTheShippedTheme) {
    // The shipped theme is created after the rig inside CardPage; both screenshots are taken after
    // the wheel has settled.
    CardPage c(Cards(2), TwoCards, true);
    c.rig.Pass(200);
    EXPECT_EQ(c.page->size(), QSize(945, 617)) << "the shipped background sizes the page";
    pagetest::PageRig::Screenshot(c.page, "vganu121page.png");
    c.Click(c.page->imgModeItem);
    pagetest::PageRig::Screenshot(c.page, "vganu121page-modes.png");
}

// --- the mode grid alone, bound to a recording owner --------------------------

class VgaModeGrid : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty profile is enough: the grid talks only to the callbacks below, never to
        // devices.
        rig = std::make_unique<pagetest::PageRig>(pagetest::RigSpec(""));
        window = std::make_unique<QWidget>();
        grid = new TVgaNU121ModePanel(window.get());
        // The offset puts the grid where the page would place it; the background is shifted back
        // by the same amount (see the first test).
        grid->move(164, 150);
        grid->ResizeUI();
        grid->OnColorEnable = [this](bool wheel, bool bars) { colour.push_back({wheel, bars}); };
        grid->OnModeUI = [this](uint8_t mode) { modeUi.push_back(mode); };
        grid->OnModeApplied = [this](uint8_t mode) { applied.push_back(mode); };
        // Always succeeds and reports deviceMode, which tests set before RefreshMode.
        grid->OnGetMode = [this](uint8_t* mode) {
            *mode = deviceMode;
            return true;
        };
        // Each write is stamped with the rig's clock so tests can check when the 200 ms timer
        // fired.
        grid->OnSetMode = [this](uint8_t mode) { setModes.push_back({rig->Clock().NowMs(), mode}); };
        // Returns false while speedReads is off, which leaves deviceSpeed unread. The middle
        // argument is expected to be 0 on every read and write.
        grid->OnGetSpeed = [this](uint8_t, uint8_t zero, uint8_t* speed) {
            EXPECT_EQ(zero, 0);
            if (!speedReads) return false;
            *speed = deviceSpeed;
            return true;
        };
        grid->OnSetSpeed = [this](uint8_t mode, uint8_t zero, int* speed) {
            EXPECT_EQ(zero, 0);
            setSpeeds.push_back({mode, *speed});
        };
        window->show();
        grid->show();
    }
    void TearDown() override {
        // The window owns the grid, so it goes before the rig whose clock the callbacks read.
        window.reset();
        rig.reset();
    }
    void Click(int effect) {
        QTest::mouseClick(grid->m_ModeItems[static_cast<size_t>(effect)], Qt::LeftButton, {}, QPoint(3, 3));
    }

    std::unique_ptr<pagetest::PageRig> rig;
    std::unique_ptr<QWidget> window;
    TVgaNU121ModePanel* grid = nullptr;
    uint8_t deviceMode = Static;
    uint8_t deviceSpeed = 0;
    bool speedReads = true;
    std::vector<std::pair<bool, bool>> colour;
    std::vector<uint8_t> modeUi, applied;
    std::vector<std::pair<uint64_t, uint8_t>> setModes;
    std::vector<std::pair<uint8_t, int>> setSpeeds;
};

TEST_F(VgaModeGrid, ReadsNothingUntilRefreshedAndThenMarksTheDevicesEffect) {
    // Before RefreshMode the grid has not announced any mode, even though it is shown.
    EXPECT_TRUE(modeUi.empty());
    EXPECT_EQ(grid->size(), QSize(445, 360));
    // The background sits at the window's origin, which is (-164,-150) in the grid's own
    // coordinates.
    EXPECT_EQ(grid->imgBackground->pos(), QPoint(-164, -150));
    deviceMode = Rainbow;
    deviceSpeed = 40;
    grid->RefreshMode();
    EXPECT_EQ(grid->Mode(), Rainbow);
    EXPECT_EQ(CodeOf(grid->m_ModeItems[Rainbow]->Shown()), "ModeItem/14/Selected");
    // Device speed 40 is shown as 255 minus 40, which is 215, and the timer is not started.
    EXPECT_EQ(grid->trackSpeed->Position(), 215);
    EXPECT_EQ(modeUi, std::vector<uint8_t>{Rainbow});
    EXPECT_FALSE(grid->Timer1.IsActive());
    // The speed shown was the device's own: the write-back carries it unchanged.
    EXPECT_EQ(setSpeeds, (std::vector<std::pair<uint8_t, int>>{{Rainbow, 40}}));
    // Music lies outside the frame, where no click reaches it.
    EXPECT_FALSE(grid->rect().intersects(grid->m_ModeItems[Music]->geometry()));
}

TEST_F(VgaModeGrid, EffectsChooseTheirColourAndSpeedControls) {
    struct Case {
        uint8_t effect;
        bool wheel, bars, speed;
    };
    // wheel and bars are the two flags passed to OnColorEnable; speed says whether the slider and
    // its label are visible.
    const Case cases[] = {
        {Off, false, false, false},      {Static, true, true, false},   {Breathing, true, true, true},
        {Cycling, false, true, true},    {5, false, false, true},       {7, false, false, true},
        {12, true, true, true},          {Rainbow2, false, false, true},
    };
    grid->RefreshMode();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.effect));
        // SetUIProperty only sets the controls; it is called directly without a click, so no mode
        // write is involved.
        grid->SetUIProperty(c.effect);
        ASSERT_FALSE(colour.empty());
        EXPECT_EQ(colour.back(), std::make_pair(c.wheel, c.bars));
        EXPECT_EQ(grid->trackSpeed->isVisible(), c.speed);
        EXPECT_EQ(grid->lblSpeed->isVisible(), c.speed);
        EXPECT_EQ(modeUi.back(), c.effect);
    }
}

TEST_F(VgaModeGrid, TwoQuickClicksWriteOnceTheSecondEffect) {
    grid->RefreshMode();
    // Effects without a speed, so no slider wait comes between the clicks.
    const uint64_t start = rig->Clock().NowMs();
    // Traced: Off at t=0 starts the 200 ms timer, Static at t=100 only replaces the pending
    // choice, and one write of Static lands at t=200. Had the second click restarted the timer,
    // the write would come at t=300.
    Click(Off);
    rig->Pass(100);
    Click(Static);
    rig->Pass(500);
    ASSERT_EQ(setModes.size(), 1u);
    EXPECT_EQ(setModes[0].first, start + 200);
    EXPECT_EQ(setModes[0].second, Static);
    EXPECT_EQ(applied, std::vector<uint8_t>{Static});
}

TEST_F(VgaModeGrid, ClickingTheSelectedEffectDoesNothing) {
    grid->RefreshMode();
    testsupport::LogCapture().Clear();
    const size_t ui = modeUi.size();
    // Static is already the refreshed mode. The click logs nothing, starts no timer, updates no
    // controls and writes nothing after a full second.
    Click(Static);
    EXPECT_FALSE(grid->Timer1.IsActive());
    EXPECT_TRUE(testsupport::LogCapture().Lines().empty());
    EXPECT_EQ(modeUi.size(), ui);
    rig->Pass(1000);
    EXPECT_TRUE(setModes.empty());
}

TEST_F(VgaModeGrid, SliderWritesTheInvertedSpeedOnlyForEffectsWithOne) {
    struct Case {
        uint8_t effect;
        bool writes;
    };
    for (const Case c : {Case{Breathing, true}, Case{Off, false}, Case{Static, false}, Case{Music, false}}) {
        SCOPED_TRACE(int(c.effect));
        deviceMode = c.effect;
        grid->RefreshMode();
        setSpeeds.clear();
        const uint64_t before = rig->Clock().NowMs();
        // Toggling between 55 and 56 guarantees the position really changes on every case,
        // whatever the refresh left.
        grid->trackSpeed->SetPosition(grid->trackSpeed->Position() == 55 ? 56 : 55);
        EXPECT_EQ(rig->Clock().NowMs(), before + 200) << "every move waits 200 ms";
        if (c.writes) {
            ASSERT_EQ(setSpeeds.size(), 1u);
            // Breathing writes once with 255 minus the new position, for example 200 for position
            // 55.
            EXPECT_EQ(setSpeeds[0], std::make_pair(c.effect, 255 - grid->trackSpeed->Position()));
        } else {
            EXPECT_TRUE(setSpeeds.empty());
        }
    }
}

TEST_F(VgaModeGrid, AFailedSpeedReadWritesNothingBack) {
    grid->RefreshMode();
    // Setting 100 first gives a known position to check against after the failed read.
    grid->trackSpeed->SetPosition(100);
    setSpeeds.clear();
    speedReads = false;
    deviceSpeed = 7;
    Click(Breathing);
    EXPECT_EQ(grid->trackSpeed->Position(), 100) << "the slider stays where it was";
    EXPECT_TRUE(setSpeeds.empty());
    // A read that works moves the slider; the speed written back is the one read.
    speedReads = true;
    Click(Strobe);
    // The read speed 7 is shown as 248, and 7 itself is written back unchanged.
    EXPECT_EQ(grid->trackSpeed->Position(), 248);
    ASSERT_EQ(setSpeeds.size(), 1u);
    EXPECT_EQ(setSpeeds[0].second, 7);
}

TEST_F(VgaModeGrid, AnEffectPastTheListShowsRainbowAndSendsNothing) {
    grid->RefreshMode();
    setSpeeds.clear();
    // Mode 17 is kept as the grid's mode but shown on the Rainbow item; no timer starts and slider
    // moves send nothing.
    grid->SelectMode(17);
    EXPECT_EQ(grid->Mode(), 17);
    EXPECT_EQ(CodeOf(grid->m_ModeItems[Rainbow]->Shown()), "ModeItem/14/Selected");
    EXPECT_EQ(CodeOf(grid->m_ModeItems[Static]->Shown()), "ModeItem/1/Normal");
    EXPECT_FALSE(grid->Timer1.IsActive());
    grid->trackSpeed->SetPosition(30);
    rig->Pass(1000);
    EXPECT_TRUE(setModes.empty());
    EXPECT_TRUE(setSpeeds.empty());
    // Picking Rainbow then is a change.
    Click(Rainbow);
    rig->Pass(200);
    ASSERT_EQ(setModes.size(), 1u);
    EXPECT_EQ(setModes[0].second, Rainbow);
}

TEST_F(VgaModeGrid, BackButtonAndItsLabelHideTheGrid) {
    // Pressing alone only shows the pressed picture; the grid hides on release.
    QTest::mousePress(grid->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(grid->imgBackItem->Shown()), "Button/0/Selected");
    QTest::mouseRelease(grid->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(grid->imgBackItem->Shown()), "Button/0/Normal");
    EXPECT_FALSE(grid->isVisible());
    grid->show();
    // The label is a second way to close the grid.
    QTest::mouseClick(grid->lblBack, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(grid->isVisible());
}

TEST_F(VgaModeGrid, TheBackCaptionLiesOnItsButtonAndDrawsNoSecondOne) {
    // The button's picture carries "BACK": the label beside it said it again.
    EXPECT_EQ(grid->lblBack->geometry(), grid->imgBackItem->geometry());
    // The label covers the button exactly and must draw nothing of its own over the picture.
    EXPECT_TRUE(layoutcheck::DrawsNothing(*grid->lblBack));
}

}  // namespace
