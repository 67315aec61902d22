/*
 * Tests the LED effect grid against a simulated SMBus LED board. The fixture hosts the grid at
 * (229, 101) on a 950x535 page and wires each grid callback to append a readable line to `events`,
 * so a test can compare which callbacks fired and in what order. Board state is set and read
 * through the simulated registers: the grid reads the current effect from 0x30 at InitMode, and
 * each effect's speed has its own register. Writes wait on the grid's timer, so tests move
 * simulated time forward with `rig.Pass`.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Pagerig.h"
#include "Syncpagerig.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "sim/smbus/Ledmcu.h"
#include "ui/pages/Ledmodepanel.h"

namespace {

using uitest::CodeOf;

// What the grid raised, in order, as readable lines.
class LedModePanelTest : public ::testing::Test {
protected:
    LedModePanelTest() {
        mcu = rig.LedMcu();
        page = std::make_unique<QWidget>();
        page->resize(950, 535);
        // The page is the grid's Qt parent and deletes it, so `grid` is a plain pointer.
        grid = new TLedModePanel(page.get());
        grid->move(229, 101);
        grid->ResizeUI();
        // The two flags are written side by side: "wheel 01" means the first argument is false and
        // the second is true.
        grid->OnColorWheelEnable = [this](bool w, bool s) { Raised("wheel " + Flag(w) + Flag(s)); };
        grid->OnModeShown = [this](uint8_t m) { Raised("shown " + std::to_string(m)); };
        grid->OnChannelItemsEnable = [this](bool e) { Raised("items " + Flag(e)); };
        grid->OnCompSyncEnable = [this](bool e) { Raised("compsync " + Flag(e)); };
        grid->OnModeItemChange = [this](uint8_t m) { Raised("change " + std::to_string(m)); };
        // The grid asks this on each use, so a test switches syncing by setting the field.
        grid->OnIsSyncing = [this] { return syncing; };
        grid->OnSyncModeChange = [this](uint8_t m) { Raised("sync " + std::to_string(m)); };
        page->show();
    }

    static std::string Flag(bool on) { return on ? "1" : "0"; }
    void Raised(const std::string& what) { events.push_back(what); }
    void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }
    void ClickMode(uint8_t mode) { Click(grid->ModeItem(mode)); }
    // Returns the first byte of the given register of the simulated board.
    uint8_t Property(uint8_t mode) { return mcu->Register(static_cast<uint8_t>(mode))[0]; }
    bool LogHas(const std::string& tag) {
        for (const auto& line : testsupport::LogCapture().Lines())
            if (line.tag == tag) return true;
        return false;
    }
    // Both the bar and its caption must be visible; isVisible stays false until the page itself is
    // shown.
    bool SpeedShown() const { return grid->trackSpeed->isVisible() && grid->lblSpeed->isVisible(); }

    pagetest::PageRig rig;
    std::shared_ptr<sim::SmbusLedMcu> mcu;
    std::unique_ptr<QWidget> page;
    TLedModePanel* grid = nullptr;
    bool syncing = false;
    std::vector<std::string> events;
};

TEST_F(LedModePanelTest, InitModeShowsTheBoardsEffectAndSpeed) {
    mcu->SetRegister(0x30, {LedModeBreathing});
    mcu->SetRegister(0x12, {4});
    // Breathing's speed register 0x12 holds 4 and the bar runs 2 to 10, shown inverted: position =
    // 2 + 10 − 4 = 8.
    grid->InitMode();
    EXPECT_EQ(grid->CurrentMode(), LedModeBreathing);
    EXPECT_EQ(CodeOf(grid->ModeItem(LedModeBreathing)->Shown()), "ModeItem/2/Selected");
    EXPECT_EQ(CodeOf(grid->ModeItem(LedModeStatic)->Shown()), "ModeItem/1/Normal");
    EXPECT_TRUE(SpeedShown());
    EXPECT_EQ(grid->trackSpeed->Min(), 2);
    EXPECT_EQ(grid->trackSpeed->Max(), 10);
    EXPECT_EQ(grid->trackSpeed->Position(), 8);
    EXPECT_EQ(events, (std::vector<std::string>{"wheel 11", "items 1", "shown 18", "compsync 1"}));
    // Moving the bar to its right end writes the fastest speed.
    QTest::mouseClick(grid->trackSpeed, Qt::LeftButton, {},
                      QPoint(grid->trackSpeed->width() - 1, grid->trackSpeed->height() / 2));
    // Position 10 writes 2 + 10 − 10 = 2, the fastest, to 0x12; the effect itself stays Breathing.
    EXPECT_EQ(grid->trackSpeed->Position(), 10);
    EXPECT_EQ(Property(0x12), 2);
    EXPECT_EQ(grid->Speed(), 2);
    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
}

TEST_F(LedModePanelTest, EachEffectSetsItsControls) {
    struct Case {
        uint8_t mode;
        const char* wheel;
        const char* items;
        int max, min;  // 0: no bar
        const char* compSync;
    };
    const Case cases[] = {
        {LedModeOff, "wheel 00", "items 0", 0, 0, "compsync 1"},
        {LedModeStatic, "wheel 11", "items 1", 0, 0, "compsync 1"},
        {LedModeStrobe, "wheel 11", "items 1", 160, 5, "compsync 1"},
        {LedModeCycling, "wheel 01", "items 1", 160, 10, "compsync 1"},
        {LedModeRandom, "wheel 00", "items 0", 160, 5, "compsync 1"},
        {LedModeMusic, "wheel 11", "items 0", 0, 0, "compsync 0"},
        {LedModeWave, "wheel 00", "items 0", 6, 1, "compsync 0"},
        {LedModeStack, "wheel 11", "items 1", 32, 2, "compsync 0"},
        {LedModeWater, "wheel 11", "items 1", 32, 2, "compsync 1"},
        {LedModeRainbow, "wheel 00", "items 0", 18, 2, "compsync 1"},
    };
    // For each effect the events come in a fixed order: wheel, items, shown, compsync.
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.mode});
        events.clear();
        testsupport::LogCapture().Clear();
        grid->SetUIProperty(c.mode);
        EXPECT_EQ(events, (std::vector<std::string>{c.wheel, c.items, "shown " + std::to_string(c.mode), c.compSync}));
        EXPECT_EQ(SpeedShown(), c.max != 0);
        if (c.max != 0) {
            EXPECT_EQ(grid->trackSpeed->Max(), c.max);
            EXPECT_EQ(grid->trackSpeed->Min(), c.min);
        }
        // Effects without a bar never read or write a speed.
        EXPECT_EQ(LogHas("Read Speed"), c.max != 0);
    }
}

TEST_F(LedModePanelTest, AClickWritesTheEffectOnceAfter200Ms) {
    mcu->SetRegister(0x30, {LedModeBreathing});
    grid->InitMode();
    events.clear();
    // The click shows Off at once but only starts a 200 ms timer, so at 100 ms the board still has
    // Breathing.
    ClickMode(LedModeOff);
    EXPECT_EQ(CodeOf(grid->ModeItem(LedModeOff)->Shown()), "ModeItem/0/Selected");
    EXPECT_EQ(CodeOf(grid->ModeItem(LedModeBreathing)->Shown()), "ModeItem/2/Normal");
    rig.Pass(100);
    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
    // A second click within the interval does not restart the timer: the
    // effect chosen when it fires is written.
    ClickMode(LedModeStatic);
    rig.Pass(99);
    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
    // The timer started by the first click fires at 200 ms and writes Static, the effect chosen
    // last; Off never reaches the board and a single change event is raised.
    rig.Pass(1);
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
    rig.Pass(1000);
    std::vector<std::string> changes;
    for (const std::string& e : events)
        if (e.rfind("change", 0) == 0) changes.push_back(e);
    EXPECT_EQ(changes, std::vector<std::string>{"change 17"});
    EXPECT_TRUE(LogHas("ModeChanged"));
}

TEST_F(LedModePanelTest, ANewEffectShowsItsOwnSpeedAtOnce) {
    mcu->SetRegister(0x30, {LedModeStatic});
    mcu->SetRegister(0x1E, {6});  // Rainbow's speed
    mcu->SetRegister(0x17, {3});  // Wave's
    grid->InitMode();
    // Rainbow's value 6 shows at position 2 + 18 − 6 = 14 on its 2-to-18 bar.
    ClickMode(LedModeRainbow);
    EXPECT_EQ(grid->trackSpeed->Value(), 6);
    EXPECT_EQ(grid->trackSpeed->Position(), 14);
    ClickMode(LedModeWave);
    EXPECT_EQ(grid->trackSpeed->Min(), 1);
    EXPECT_EQ(grid->trackSpeed->Max(), 6);
    EXPECT_EQ(grid->trackSpeed->Value(), 3);
    // What was read is what the board keeps.
    EXPECT_EQ(Property(0x1E), 6);
    EXPECT_EQ(Property(0x17), 3);
    rig.Pass(1000);
    EXPECT_EQ(mcu->Mode(), LedModeWave);
}

TEST_F(LedModePanelTest, TheSelectedEffectAgainDoesNothing) {
    mcu->SetRegister(0x30, {LedModeNeon});
    grid->InitMode();
    events.clear();
    testsupport::LogCapture().Clear();
    // Neon is already selected, so the click raises no event, starts no timer and logs nothing.
    ClickMode(LedModeNeon);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(grid->Timer1.IsActive());
    EXPECT_FALSE(LogHas("ModeChanged"));
}

TEST_F(LedModePanelTest, WhileSyncingTheEffectGoesOnlyToTheSync) {
    mcu->SetRegister(0x30, {LedModeStatic});
    grid->InitMode();
    syncing = true;
    grid->SetSyncModesEnabled(false);
    grid->RefreshUIProperty();
    events.clear();
    ClickMode(LedModeRainbow);
    rig.Pass(1000);
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
    // The click raises change and sync for Rainbow (30), then sets Rainbow's controls; the board
    // keeps Static.
    EXPECT_EQ(events, (std::vector<std::string>{"change 30", "sync 30", "wheel 00", "items 0", "shown 30", "items 0"}));
    EXPECT_FALSE(SpeedShown());
    for (uint8_t mode = LedModeMusic; mode <= LedModeScan; ++mode) {
        EXPECT_FALSE(grid->ModeItem(mode)->isEnabled()) << int{mode};
        // Each disabled item shows its Unsupport face, its index being the mode minus 16.
        EXPECT_EQ(CodeOf(grid->ModeItem(mode)->Shown()), "ModeItem/" + std::to_string(mode - 16) + "/Unsupport");
    }
    // A disabled item takes no clicks, so the grid stays on Rainbow.
    ClickMode(LedModeMusic);
    EXPECT_EQ(grid->CurrentMode(), LedModeRainbow);
    // When the sync ends the effects come back.
    syncing = false;
    grid->SetSyncModesEnabled(true);
    EXPECT_TRUE(grid->ModeItem(LedModeMusic)->isEnabled());
    EXPECT_EQ(CodeOf(grid->ModeItem(LedModeMusic)->Shown()), "ModeItem/6/Normal");
}

TEST_F(LedModePanelTest, WithoutTheSyncQuestionAClickOnlyShowsTheEffect) {
    // With no sync callback, a click changes only the grid, and nothing is written in the
    // following second.
    grid->OnIsSyncing = nullptr;
    mcu->SetRegister(0x30, {LedModeStatic});
    grid->InitMode();
    ClickMode(LedModeRandom);
    rig.Pass(1000);
    EXPECT_EQ(grid->CurrentMode(), LedModeRandom);
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
}

TEST_F(LedModePanelTest, BackHidesTheGridWithoutWriting) {
    mcu->SetRegister(0x30, {LedModeStatic});
    grid->InitMode();
    rig.Machine().TakeTrace();
    // While pressed, the back button shows Selected; the release hides the grid.
    QTest::mousePress(grid->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(grid->imgBackItem->Shown()), "Button/0/Selected");
    QTest::mouseRelease(grid->imgBackItem, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(CodeOf(grid->imgBackItem->Shown()), "Button/0/Normal");
    EXPECT_FALSE(grid->isVisible());
    // The caption is part of the button.
    grid->show();
    // A click on the caption hides the grid the same way, and the board keeps Static.
    Click(grid->lblBack);
    EXPECT_FALSE(grid->isVisible());
    rig.Pass(1000);
    EXPECT_EQ(mcu->Mode(), LedModeStatic);
}

TEST_F(LedModePanelTest, AnEffectOutsideTheListOrASilentBoardWritesNothing) {
    struct Case {
        const char* name;
        bool silent;
        uint8_t boardMode;
    };
    // A silent board first: the grid has read no effect yet.
    const Case cases[] = {{"silent board", true, LedModeBreathing}, {"unknown effect", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mcu->SetRegister(0x30, {c.boardMode});
        mcu->SetRegister(0x12, {7});
        const auto writes = mcu->ColourWrites().size();
        mcu->SetEmpty(c.silent);
        grid->InitMode();
        mcu->SetEmpty(false);
        // A silent board leaves the grid at 0, while an unknown effect 5 is kept as current; in
        // both cases no item from Off to Rainbow is selected.
        EXPECT_EQ(grid->CurrentMode(), c.silent ? 0 : c.boardMode);
        for (uint8_t mode = LedModeOff; mode <= LedModeRainbow; ++mode)
            EXPECT_NE(grid->ModeItem(mode)->Shown().state, "Selected") << int{mode};
        rig.Pass(1000);
        EXPECT_EQ(mcu->Mode(), c.boardMode);
        EXPECT_EQ(Property(0x12), 7);
        // Neither case writes anything: the mode, speed register and colour writes are unchanged
        // after a second.
        EXPECT_EQ(mcu->ColourWrites().size(), writes);
        EXPECT_FALSE(LogHas("Write Speed"));
    }
}

TEST_F(LedModePanelTest, ResizeLinesTheBackgroundUpWithThePage) {
    EXPECT_EQ(grid->size(), QSize(445, 360));
    // The background is offset by minus the grid's own position, so it lines up with the page's
    // origin.
    EXPECT_EQ(grid->imgBackground->pos(), QPoint(-229, -101));
}

}  // namespace
