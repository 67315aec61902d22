// The board stops answering while the component synchronisation runs on its
// own thread, behind the real motherboard page: the thread keeps serving the
// memory, picks the board up again once it answers, and a stop never hangs;
// it gives back what it can reach, the page goes on working and the settings
// file still loads. Virtual time; the thread runs for real.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Pagerig.h"
#include "Syncpagerig.h"
#include "core/Config.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "sim/Faults.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "ui/pages/Ledmodepanel.h"
#include "ui/pages/Talvikledpanel.h"

namespace {

constexpr uint8_t kKingstonAddress = 0x4E;
const char* const kKingston = "smbus.slave = 0x4E kingston\n";

// Waits on the real clock, bounded, while the sync thread works on.
bool Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::shared_ptr<sim::SmbusKingstonModule> Kingston(pagetest::PageRig& rig) {
    return std::dynamic_pointer_cast<sim::SmbusKingstonModule>(rig.Machine().Smbus()->Find(kKingstonAddress));
}

// The memory has taken `more` colours since `from` was counted.
bool MemoryTook(pagetest::PageRig& rig, int from, int more) {
    return Until([&] { return Kingston(rig)->Shows() >= from + more; });
}

void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }

// First generation: the board's LED microcontroller on the SMBus stops answering.
class BoardMcuFaultThreads : public ::testing::Test {
protected:
    BoardMcuFaultThreads() : rig(pagetest::RigSpec("gen1-intel.profile", kKingston)) {
        mcu = rig.LedMcu();
        mcu->SetRegister(0x30, {LedModeStatic});
        g_TalvLedControl = new TTalvLedControl();
        EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
        hub = TCOMPLedCtrl::GetInstance();
        EXPECT_TRUE(hub->Init());
        window = std::make_unique<QWidget>();
        window->resize(950, 700);
        page = new TTalvikLedPanel(window.get());
        page->ResizeUI();
        page->InitCompSyncItems();
        window->show();
        // Breathing, which the sync animates pass by pass on every device.
        Click(page->imgModeItem);
        Click(page->ModePanel()->ModeItem(LedModeBreathing));
        rig.Pass(300);
    }
    ~BoardMcuFaultThreads() override {
        rig.Machine().ClearFaults();
        page->SyncCompRestore();
        delete page;
    }

    int BoardFault() {
        sim::Fault fault;
        fault.path = sim::Path::Smbus;
        fault.kind = sim::FaultKind::Fail;
        fault.first = fault.last = 0xD4;
        return rig.Machine().AddFault(fault);
    }

    // Starts the memory's sync and lets the board go silent under it; answers
    // what the memory showed before.
    sim::SmbusKingstonModule::Effect SyncThenSilenceTheBoard(int* fault) {
        const auto before = Kingston(rig)->Shown();
        EXPECT_EQ(mcu->Mode(), LedModeBreathing);
        Click(page->imgDramItem);
        EXPECT_NE(page->CompSync().Thread(), nullptr);
        EXPECT_TRUE(page->IsCompSync(CompDram));
        // Running: the board and the memory follow.
        const size_t boardAtStart = mcu->ColourWrites().size();
        EXPECT_TRUE(Until([&] { return mcu->ColourWrites().size() > boardAtStart + 2; }));
        EXPECT_TRUE(MemoryTook(rig, Kingston(rig)->Shows(), 3));

        *fault = BoardFault();
        // A pass under way when the fault came may still have reached the board.
        EXPECT_TRUE(MemoryTook(rig, Kingston(rig)->Shows(), 2));
        const size_t boardSilent = mcu->ColourWrites().size();
        EXPECT_TRUE(MemoryTook(rig, Kingston(rig)->Shows(), 5)) << "the thread stopped with the board";
        EXPECT_EQ(mcu->ColourWrites().size(), boardSilent);
        EXPECT_TRUE(page->CompSync().Thread()->Started());
        return before;
    }

    // The page still drives the board, and the settings file loads.
    void PageWorksOn() {
        if (!page->ModePanel()->isVisible()) Click(page->imgModeItem);
        Click(page->ModePanel()->ModeItem(LedModeStatic));
        rig.Pass(300);
        EXPECT_EQ(mcu->Mode(), LedModeStatic);
        TConfig reread;
        EXPECT_TRUE(reread.IsLoaded());
        int entry[2] = {-100, -100};
        reread.GetAutoSync(CompDram, entry);
        EXPECT_EQ(entry[0], 0);
        EXPECT_EQ(entry[1], comptype::Kingston);
    }

    pagetest::PageRig rig;
    std::shared_ptr<sim::SmbusLedMcu> mcu;
    TCOMPLedCtrl* hub = nullptr;
    std::unique_ptr<QWidget> window;
    TTalvikLedPanel* page = nullptr;
};

TEST_F(BoardMcuFaultThreads, BackBeforeTheStopTheBoardIsFollowedAndGivenBack) {
    int fault = 0;
    const auto before = SyncThenSilenceTheBoard(&fault);
    ASSERT_TRUE(rig.Machine().RemoveFault(fault));
    const size_t silent = mcu->ColourWrites().size();
    EXPECT_TRUE(Until([&] { return mcu->ColourWrites().size() > silent + 2; })) << "the board is not followed again";

    Click(page->imgDramItem);
    EXPECT_EQ(page->CompSync().Thread(), nullptr);
    EXPECT_FALSE(page->IsSyncing());
    // The board keeps the sync's effect; the memory has its own effect back.
    EXPECT_EQ(mcu->Mode(), LedModeBreathing);
    EXPECT_EQ(Kingston(rig)->Shown().mode, before.mode);
    PageWorksOn();
}

TEST_F(BoardMcuFaultThreads, SilentAtTheStopTheRestIsGivenBackAndTheBoardLaterTakesTheNextChoice) {
    int fault = 0;
    const auto before = SyncThenSilenceTheBoard(&fault);
    const size_t silent = mcu->ColourWrites().size();

    Click(page->imgDramItem);
    EXPECT_EQ(page->CompSync().Thread(), nullptr);
    EXPECT_FALSE(page->IsSyncing());
    EXPECT_EQ(mcu->ColourWrites().size(), silent);
    EXPECT_EQ(Kingston(rig)->Shown().mode, before.mode);

    ASSERT_TRUE(rig.Machine().RemoveFault(fault));
    PageWorksOn();
}

}  // namespace
