/*
 * Exercises the UI kit's building blocks: one-shot timers kept on a single shared queue, delayed
 * device writes and the read-backs that watch them, number formatting and parsing, the themed
 * picture, the track bar, the combo box, the spin edit and the window-operation seam. Most timer
 * tests run on the fixture's virtual clock, which only moves when a test advances it, and then
 * call the queue's RunDue so that whatever fell due runs at a known time. Several tests are tables
 * of cases run through one loop, so each row shows an expected sequence of sends, reads or fire
 * times. The scaled-clock test runs on real time and swaps the process clock, putting the
 * fixture's clock back before it checks its results.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <functional>
#include <memory>
#include <vector>

#include "Uitest.h"
#include "core/Themeconf.h"
#include "ui/kit/Combobox.h"
#include "ui/kit/Numbers.h"
#include "ui/kit/Panels.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Themedimage.h"
#include "platform/Timescale.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trackbar.h"
#include "ui/kit/Windowops.h"

namespace {

using uitest::CodeAt;
using uitest::CodeOf;

// Fixture whose Pass moves time in one jump: a timer due anywhere inside the jump runs at the
// jump's end, not at its due time.
class KitTest : public uitest::UiTest {
protected:
    // Moves virtual time on and runs what fell due.
    void Pass(uint64_t ms) {
        // The clock has to move before RunDue, because RunDue picks what is due by comparing
        // against the current time.
        clock->Advance(ms);
        kit::TTimerQueue::Instance().RunDue();
    }
};

// --- one-shot timer -------------------------------------------------------

TEST_F(KitTest, ArmingAnArmedTimerKeepsItsDueTime) {
    struct Case {
        const char* name;
        std::vector<uint64_t> armAt;  // times at which the control arms the timer
        std::vector<uint64_t> firesAt;
    };
    // In the dragged case the control arms every 100 ms. Arming a running timer keeps its due
    // time, so it fires at 200, the arm at 200 starts a fresh wait that ends at 400, and so on.
    // The last arm, at 1000, fires at 1200.
    const Case cases[] = {
        {"one arm", {0}, {200}},
        {"re-armed while running", {0, 50, 150, 199}, {200}},
        {"dragged for a second", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, {200, 400, 600, 800, 1000, 1200}},
        {"armed again after firing", {0, 250}, {200, 450}},
    };
    for (const Case& c : cases) {
        // A fresh virtual clock for each case, so every case's fire times count from zero.
        testsupport::ScopedVirtualClock local;
        kit::TOneShotTimer timer(200);
        std::vector<uint64_t> fired;
        timer.OnTimer = [&](kit::TOneShotTimer*) { fired.push_back(platform::NowMs()); };
        size_t next = 0;
        // Runs in steps of 10 ms up to 1500, well past the last expected fire at 1200.
        for (uint64_t now = 0; now <= 1500; now += 10) {
            if (now > 0) local->Advance(10);
            // Due timers run before that tick's arms. So an arm at the very tick a timer fires,
            // such as 200 in the dragged case, counts as a new arm after the firing.
            kit::TTimerQueue::Instance().RunDue();
            while (next < c.armAt.size() && c.armAt[next] == now) {
                timer.Start();
                ++next;
            }
        }
        EXPECT_EQ(fired, c.firesAt) << c.name;
    }
}

// The handler sees its timer already disarmed, so its own Start is a fresh arm. Runs land at 100,
// 200 and 300, and the fourth Pass finds nothing armed.
TEST_F(KitTest, TimerHandlerRunsDisarmedAndMayArmAgain) {
    kit::TOneShotTimer timer(100);
    int runs = 0;
    timer.OnTimer = [&](kit::TOneShotTimer* t) {
        EXPECT_FALSE(t->IsActive());
        if (++runs < 3) t->Start();
    };
    timer.Start();
    Pass(99);
    EXPECT_EQ(runs, 0);
    Pass(1);
    EXPECT_EQ(runs, 1);
    // True because the first run re-armed the timer from inside its handler.
    EXPECT_TRUE(timer.IsActive());
    Pass(100);
    Pass(100);
    Pass(100);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(timer.IsActive());
}

TEST_F(KitTest, StoppedOrDestroyedTimersNeverFireAndDueTimersRunInOrder) {
    std::vector<int> order;
    // The three intervals are chosen so the stopped one (50) would be due first and the slow one
    // (300) last.
    kit::TOneShotTimer slow(300), fast(100), stopped(50);
    slow.OnTimer = [&](kit::TOneShotTimer*) { order.push_back(300); };
    fast.OnTimer = [&](kit::TOneShotTimer*) { order.push_back(100); };
    stopped.OnTimer = [&](kit::TOneShotTimer*) { order.push_back(50); };
    {
        // Destroyed while still armed, before it could ever fall due.
        kit::TOneShotTimer gone(10);
        gone.OnTimer = [&](kit::TOneShotTimer*) { order.push_back(10); };
        gone.Start();
    }
    slow.Start();
    fast.Start();
    stopped.Start();
    stopped.Stop();
    // 100, not 10 or 50, shows that neither the destroyed timer nor the stopped one is left on the
    // queue.
    EXPECT_EQ(kit::TTimerQueue::Instance().NextDueInMs(), 100);
    Pass(1000);  // both overdue at once: earliest first
    EXPECT_EQ(order, (std::vector<int>{100, 300}));
    // -1 is what the queue reports once nothing is waiting.
    EXPECT_EQ(kit::TTimerQueue::Instance().NextDueInMs(), -1);
}

// --- pending write ---------------------------------------------------------

// Sends as (target, time): what a device would receive.
struct Sent {
    // The defaulted equality lets EXPECT_EQ compare whole vectors of sends.
    int target;
    uint64_t at;
    bool operator==(const Sent&) const = default;
};
// gtest calls this printer to show a failing value in readable form.
void PrintTo(const Sent& s, std::ostream* out) { *out << "{" << s.target << " at " << s.at << "}"; }

TEST_F(KitTest, PendingWriteGoesToTheTargetItWasArmedFor) {
    struct Case {
        const char* name;
        // Steps on a write whose target starts as 1 and time at 0.
        std::function<void(kit::TPendingWrite&, int& where, const std::function<void(uint64_t)>& pass)> steps;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"a burst for one target sends once, 200 ms after its first choice",
         [](kit::TPendingWrite& w, int&, const std::function<void(uint64_t)>& pass) {
             w.Arm();
             // The second Arm comes at 120, while the first is still waiting, so the due time
             // stays at 200. The Pass of 79 reaches 199 with nothing sent, and the next
             // millisecond sends.
             pass(120);
             w.Arm();
             pass(79);
             pass(1);
             pass(300);
         },
         {{1, 200}}},
        {"the target changes: the waiting write goes to its own target first",
         [](kit::TPendingWrite& w, int& where, const std::function<void(uint64_t)>& pass) {
             w.Arm();
             pass(50);
             where = 2;
             // Arming for target 2 while a write for target 1 waits sends that older write at
             // once, at 50. The new write then waits its own 200 ms and goes out at 250.
             w.Arm();
             pass(199);
             pass(1);
             pass(300);
         },
         {{1, 50}, {2, 250}}},
        {"a flush sends at once, to the target armed for, and only once",
         [](kit::TPendingWrite& w, int& where, const std::function<void(uint64_t)>& pass) {
             w.Arm();
             pass(30);
             where = 3;
             // The write goes to target 1 even though Where now says 3. The target is fixed when
             // the write is armed, not when it is sent.
             w.Flush();
             w.Flush();
             pass(300);
         },
         {{1, 30}}},
        {"nothing waits: a flush sends nothing",
         [](kit::TPendingWrite& w, int&, const std::function<void(uint64_t)>& pass) {
             // Nothing was armed, so there is nothing to flush.
             w.Flush();
             pass(300);
         },
         {}},
        {"a stopped write is never sent",
         [](kit::TPendingWrite& w, int&, const std::function<void(uint64_t)>& pass) {
             w.Arm();
             // Stop drops the waiting write, so the Flush after it finds nothing to send.
             w.Stop();
             w.Flush();
             pass(300);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Times are taken relative to the start because the fixture clock keeps running from one
        // case to the next.
        const uint64_t start = platform::NowMs();
        int where = 1;
        std::vector<Sent> sent;
        kit::TPendingWrite write(200);
        write.Where = [&] { return where; };
        write.OnSend = [&](int target) { sent.push_back({target, platform::NowMs() - start}); };
        c.steps(write, where, [this](uint64_t ms) { Pass(ms); });
        // Every case ends with nothing left waiting, whichever way the write ended.
        EXPECT_FALSE(write.IsActive());
        EXPECT_EQ(sent, c.sent);
    }
}

// With no Where callback set, Arm uses target 0.
TEST_F(KitTest, PendingWriteWithoutWhereGoesToTargetZero) {
    std::vector<int> sent;
    kit::TPendingWrite write(100);
    write.OnSend = [&](int target) { sent.push_back(target); };
    write.Arm();
    EXPECT_TRUE(write.IsActive());
    Pass(100);
    EXPECT_EQ(sent, std::vector<int>{0});
}

// A read-back of the chosen target beside the write of the user's picks: what
// it reads, and when, as (target, time).
TEST_F(KitTest, ReadBackLeavesAPickMadeSinceItStarted) {
    struct Case {
        const char* name;
        // Steps on a read-back and a write whose target starts as 1 and time at 0.
        std::function<void(kit::TReadBack&, kit::TPendingWrite&, int& where, const std::function<void(uint64_t)>& pass)>
            steps;
        std::vector<Sent> read;
    };
    using Steps = std::function<void(kit::TReadBack&, kit::TPendingWrite&, int&, const std::function<void(uint64_t)>&)>;
    const Case cases[] = {
        {"nothing picked: the target is read when due",
         Steps([](kit::TReadBack& r, kit::TPendingWrite&, int&, const auto& pass) {
             r.Start();
             // The write is never armed, so the read-back reads target 1 at its due time of 200.
             pass(300);
         }),
         {{1, 200}}},
        {"a pick for the target 40 ms after the start: not read",
         Steps([](kit::TReadBack& r, kit::TPendingWrite& w, int&, const auto& pass) {
             r.Start();
             pass(40);
             // A pick for target 1 at 40, after the start, cancels the read, and it stays
             // cancelled once the write has gone out.
             w.Arm();
             pass(300);
         }),
         {}},
        {"a pick 151 ms after the start, sent before the read-back is due: still not read",
         Steps([](kit::TReadBack& r, kit::TPendingWrite& w, int&, const auto& pass) {
             r.Start();
             pass(151);
             w.Arm();
             // The write is already sent by 151, before the read-back's due time of 200, yet the
             // read is still left out. What counts is that a pick was made after the start, not
             // whether that write is still waiting.
             w.Flush();
             pass(300);
         }),
         {}},
        {"a pick before the start does not count",
         Steps([](kit::TReadBack& r, kit::TPendingWrite& w, int&, const auto& pass) {
             w.Arm();
             pass(10);
             // The pick at 0 comes before the start at 10, so the read still happens, at 10 + 200
             // = 210.
             r.Start();
             pass(300);
         }),
         {{1, 210}}},
        {"a pick for the target left behind does not stop the read of the new one",
         Steps([](kit::TReadBack& r, kit::TPendingWrite& w, int& where, const auto& pass) {
             r.Start();
             w.Arm();
             where = 2;
             // The pick was armed for target 1. Moving Where to 2 and flushing sends it to target
             // 1, so the read of target 2 at 200 goes ahead.
             w.Flush();
             pass(300);
         }),
         {{2, 200}}},
        {"started again while waiting: the due time and the first start stay",
         Steps([](kit::TReadBack& r, kit::TPendingWrite& w, int&, const auto& pass) {
             r.Start();
             pass(100);
             w.Arm();
             // The second Start keeps both the due time of 200 and the start at 0. So the pick at
             // 100 falls after the start, and there is no read.
             r.Start();
             pass(300);
         }),
         {}},
        {"settled: read at once, and only once",
         Steps([](kit::TReadBack& r, kit::TPendingWrite&, int&, const auto& pass) {
             r.Start();
             pass(30);
             // Settle reads at once, at 30. The second Settle and the later time find nothing
             // waiting.
             r.Settle();
             r.Settle();
             pass(300);
         }),
         {{1, 30}}},
        {"stopped: never read",
         Steps([](kit::TReadBack& r, kit::TPendingWrite&, int&, const auto& pass) {
             r.Start();
             // Stop drops the read-back, so nothing is read.
             r.Stop();
             pass(300);
         }),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t start = platform::NowMs();
        int where = 1;
        std::vector<Sent> read;
        kit::TPendingWrite write(200);
        write.Where = [&] { return where; };
        // The read-back is tied to this write so it can see the picks made on it.
        kit::TReadBack readBack(200, write);
        readBack.OnRead = [&](int target) { read.push_back({target, platform::NowMs() - start}); };
        // Time in steps of a millisecond, so a read happens at its due time.
        c.steps(readBack, write, where, [this](uint64_t ms) {
            // With the fixture's Pass(300) in one jump, a read due at 200 would be stamped 300.
            // One-millisecond steps stamp it at 200.
            for (uint64_t i = 0; i < ms; ++i) Pass(1);
        });
        EXPECT_FALSE(readBack.IsActive());
        EXPECT_EQ(read, c.read);
    }
}

// At the end (the close, a sleep) every waiting write of the process goes
// out at once, the one due first first; nothing is sent twice or later.
TEST_F(KitTest, FlushAllSendsEveryWaitingWriteAtOnce) {
    std::vector<Sent> sent;
    const uint64_t start = platform::NowMs();
    // Four writes plus one on the heap. idle is never armed, and stopped and gone are armed and
    // then dropped.
    kit::TPendingWrite slow(200), fast(100), idle(100), stopped(100);
    auto gone = std::make_unique<kit::TPendingWrite>(100);
    for (auto [write, target] : {std::pair{&slow, 1}, std::pair{&fast, 2}, std::pair{&idle, 3},
                                 std::pair{&stopped, 4}, std::pair{gone.get(), 5}}) {
        // Each write reports its own pair's target. OnSend ignores the target it is given, so the
        // record names the write that sent.
        write->Where = [target = target] { return target; };
        write->OnSend = [&sent, &start, target = target](int) {
            sent.push_back({target, platform::NowMs() - start});
        };
    }
    slow.Arm();
    Pass(50);
    // fast is armed at 50 and falls due at 150. That is before slow, which falls due at 200, so
    // FlushAll at 60 sends fast first even though slow was armed earlier.
    fast.Arm();
    stopped.Arm();
    stopped.Stop();
    gone->Arm();
    gone.reset();  // its page went: nothing of it is sent
    Pass(10);
    kit::TPendingWrite::FlushAll();
    // Both go out at 60. idle, stopped and gone send nothing.
    EXPECT_EQ(sent, (std::vector<Sent>{{2, 60}, {1, 60}}));
    // The flushed writes do not fire later on their timers, and a second FlushAll finds nothing
    // waiting.
    Pass(1000);
    kit::TPendingWrite::FlushAll();
    EXPECT_EQ(sent.size(), 2u);
}

// A run whose clock goes fifty times faster than real time: the event loop
// wakes a timer after the scaled real time, not after its interval in real
// milliseconds. Real time, bounded by the guard.
TEST_F(KitTest, TimersWakeInScaledRealTime) {
    // At fifty times real speed, the 5000 ms interval is about 100 real milliseconds, far inside
    // the 2000 ms guard.
    platform::ScaledClock scaled(0.02);
    platform::SetClock(&scaled);
    kit::TOneShotTimer timer(5000);
    QEventLoop loop;
    bool fired = false;
    timer.OnTimer = [&](kit::TOneShotTimer*) {
        fired = true;
        loop.quit();
    };
    // The guard runs in real time and ends the loop if the timer never fires, so a failure cannot
    // hang the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    const uint64_t start = scaled.NowMs();
    timer.Start();
    guard.start(2000);
    loop.exec();
    const uint64_t passed = scaled.NowMs() - start;
    // The timer is stopped and the fixture's clock put back before the checks, so later tests find
    // neither the timer still queued nor the scaled clock.
    timer.Stop();
    platform::SetClock(&*clock);
    EXPECT_TRUE(fired) << "the loop slept the interval in real milliseconds";
    // The scaled clock shows at least the full interval when the timer fires, so the timer did not
    // wake early.
    EXPECT_GE(passed, 5000u);
}

TEST_F(KitTest, UiSleepPassesPlatformTime) {
    const uint64_t before = platform::NowMs();
    // Under the virtual clock, UiSleep moves platform time by exactly what it was asked.
    kit::UiSleep(200);
    EXPECT_EQ(platform::NowMs() - before, 200u);
}

// --- themed image ---------------------------------------------------------

TEST_F(KitTest, ThemedImageShowsAndRecordsTheThemePicture) {
    kit::TThemedImage image;
    const TThemeConf* theme = TThemeConf::GetInstance();
    struct Case {
        const char* component;
        int item;
        const char* state;
        bool found;
    };
    const Case cases[] = {
        {"TabButton", 3, "Selected", true},  {"TabButton", 7, "Unsupport", true},
        {"SystemButton", 1, "Hot", true},    {"TabButton", 8, "Normal", false},
        {"TabButton", 0, "Disabled", false}, {"NoSuchComponent", 0, "Normal", false},
    };
    for (const Case& c : cases) {
        // The cases include items and a component that the theme does not have, and those must
        // come back with found set to false.
        image.SetPicture(theme, c.component, c.item, c.state);
        EXPECT_EQ(image.Shown(), (kit::ShownPicture{c.component, c.item, c.state, c.found})) << c.component;
        // What the image shows is what it records.
        EXPECT_EQ(CodeAt(image.Image()), CodeOf(image.Shown())) << c.component << " " << c.item;
        EXPECT_EQ(image.HasPicture(), c.found);
    }
    // Auto size is on by default, so the image takes the size of this picture.
    image.SetPicture(theme, "TabButton", 6, "Normal");
    EXPECT_EQ(image.size(), QSize(40, 51));  // auto size
    image.SetAutoSize(false);
    // With auto size off, showing another picture leaves the size as it was.
    image.SetPicture(theme, "TabButton", 7, "Normal");
    EXPECT_EQ(image.size(), QSize(40, 51));
    // With no theme, nothing can be found.
    image.SetPicture(nullptr, "TabButton", 7, "Normal");
    EXPECT_FALSE(image.Shown().found);
}

TEST_F(KitTest, ThemedImageReportsPressReleaseMoveAndClick) {
    QWidget host;
    // Owned by host, which deletes it. The host is shown before the simulated mouse events are
    // sent.
    auto* image = new kit::TThemedImage(&host);
    image->setGeometry(0, 0, 40, 30);
    host.resize(100, 100);
    std::vector<std::string> events;
    image->OnClick = [&](kit::TThemedImage*) { events.push_back("click"); };
    image->OnMouseDown = [&](kit::TThemedImage*, const kit::MouseArgs& a) {
        events.push_back("down " + std::to_string(a.button) + " " + std::to_string(a.x) + "," + std::to_string(a.y));
    };
    image->OnMouseUp = [&](kit::TThemedImage*, const kit::MouseArgs& a) { events.push_back("up " + std::to_string(a.button)); };
    image->OnMouseMove = [&](kit::TThemedImage*, const kit::MouseArgs& a) {
        events.push_back("move " + std::to_string(a.x) + "," + std::to_string(a.y));
    };
    host.show();

    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 6));
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(7, 8));
    // Buttons are reported as 1 for left and 2 for right. A click comes between down and up, and
    // only for the left button released inside the image.
    EXPECT_EQ(events, (std::vector<std::string>{"down 1 5,6", "click", "up 1"}));

    events.clear();
    QTest::mousePress(image, Qt::RightButton, {}, QPoint(5, 6));
    QTest::mouseRelease(image, Qt::RightButton, {}, QPoint(5, 6));
    EXPECT_EQ(events, (std::vector<std::string>{"down 2 5,6", "up 2"})) << "the right button clicks nothing";

    events.clear();
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 6));
    // The image is 40 by 30, so a release at 60,60 falls outside it and gives no click.
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(events, (std::vector<std::string>{"down 1 5,6", "up 1"})) << "released outside: no click";

    events.clear();
    QTest::mouseMove(image, QPoint(12, 13));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "move 12,13");
}

// --- track bar --------------------------------------------------------------

TEST_F(KitTest, SpeedBarShowsTheSpeedInverted) {
    struct Case {
        int min, max, speed, position;
    };
    // The expected positions are min + max − speed: 1 + 9 − 2 = 8 and 0 + 255 − 200 = 55. A
    // one-point range, 5..5, maps onto itself.
    const Case cases[] = {{0, 4, 0, 4}, {0, 4, 4, 0}, {0, 4, 1, 3}, {1, 9, 2, 8}, {0, 255, 200, 55}, {5, 5, 5, 5}};
    for (const Case& c : cases) {
        kit::TTrackBar bar;
        bar.SetRange(c.min, c.max);
        bar.SetInverted(true);
        bar.SetValue(c.speed);
        EXPECT_EQ(bar.Position(), c.position) << c.min << ".." << c.max << " speed " << c.speed;
        EXPECT_EQ(bar.Value(), c.speed);
        // Turning inversion off makes Value report the raw position.
        bar.SetInverted(false);
        EXPECT_EQ(bar.Value(), c.position);
    }
}

TEST_F(KitTest, TrackBarChangesOnlyWhenTheThumbMovesAndClampsToItsRange) {
    kit::TTrackBar bar;
    bar.SetRange(0, 10);
    std::vector<int> changes;
    bar.OnChange = [&](kit::TTrackBar* b) { changes.push_back(b->Position()); };
    bar.SetPosition(3);
    // Setting the position it already has is not a change, so it fires no OnChange.
    bar.SetPosition(3);
    // Out-of-range values are clamped: 42 becomes 10 and -5 becomes 0, and each is reported as a
    // change.
    bar.SetPosition(42);
    bar.SetPosition(-5);
    EXPECT_EQ(changes, (std::vector<int>{3, 10, 0}));
    bar.SetPosition(8);
    bar.SetRange(0, 5);  // a narrower range pulls the thumb in
    EXPECT_EQ(bar.Position(), 5);
}

TEST_F(KitTest, TrackBarFollowsTheMouseAndReportsPressAndRelease) {
    QWidget host;
    auto* bar = new kit::TTrackBar(Qt::Vertical, &host);
    // 261 pixels high with a 25-pixel thumb. The expected values fit a thumb centre that travels
    // from y 12 (255) to y 248 (0). At y 130 it is halfway along that travel, 127.5 of 255,
    // reported as 128.
    bar->setGeometry(0, 0, 22, 261);
    bar->SetRange(0, 255);
    bar->SetThumbLength(25);
    std::vector<std::string> events;
    bar->OnMouseDown = [&](kit::TTrackBar* b, const kit::MouseArgs& a) {
        events.push_back("down " + std::to_string(a.button) + " at " + std::to_string(b->Position()));
    };
    bar->OnMouseUp = [&](kit::TTrackBar* b, const kit::MouseArgs& a) {
        events.push_back("up " + std::to_string(a.button) + " at " + std::to_string(b->Position()));
    };
    host.show();
    // A vertical bar has its maximum at the top.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(11, 12));
    QTest::mouseMove(bar, QPoint(11, 248));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(11, 248));
    // The press reports the position under the pointer, and the drag has moved the thumb to 0
    // before the release.
    EXPECT_EQ(events, (std::vector<std::string>{"down 1 at 255", "up 1 at 0"}));
    EXPECT_EQ(bar->PositionAt(11, 130), 128);
}

// --- combo box and spin edit ----------------------------------------------

TEST_F(KitTest, ComboBoxActsOnTheUsersPickOnly) {
    kit::TKitComboBox combo;
    std::vector<int> picks;
    combo.OnUserPick = [&](kit::TKitComboBox*, int index) { picks.push_back(index); };
    combo.addItems({"  Static", "  Breathing", "  Rainbow"});
    // SetItemIndex and setCurrentIndex change the current item from code and must not raise
    // OnUserPick.
    combo.SetItemIndex(2);
    combo.setCurrentIndex(0);
    EXPECT_TRUE(picks.empty()) << "filling and setting the list is no pick";
    combo.show();
    combo.setFocus();
    // A key press is a user pick, and it reports the new index.
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(picks, (std::vector<int>{1}));
}

TEST_F(KitTest, SpinEditTakesNoTypingButItsButtons) {
    kit::TKitSpinEdit spin;
    spin.setRange(0, 100);
    spin.setValue(80);
    std::vector<int> changes;
    spin.OnChange = [&](kit::TKitSpinEdit*, int value) { changes.push_back(value); };
    spin.show();
    spin.setFocus();
    // Typing a digit leaves the value as it was. Only the buttons and arrow keys step it.
    QTest::keyClicks(&spin, "5");
    EXPECT_EQ(spin.value(), 80);
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 81);
    spin.setValue(100);
    // At the maximum, Up leaves the value unchanged and reports nothing.
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.value(), 100);
    // A value set from code does raise OnChange: the 100 comes from setValue, not from the key.
    EXPECT_EQ(changes, (std::vector<int>{81, 100}));
}

// --- numbers ----------------------------------------------------------------

TEST_F(KitTest, NumbersIgnoreTheUsersLocale) {
    // A locale with a decimal comma and dot grouping must change nothing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old != nullptr ? old : "C";
    // With the C numeric locale switched too, both Qt's locale and the C library's are shown to
    // have no effect.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    // No grouping separators in the output, even for seven digits.
    EXPECT_EQ(kit::FormatInt(1234567).toStdString(), "1234567");
    EXPECT_EQ(kit::FormatInt(-80).toStdString(), "-80");
    struct Format {
        double value;
        int decimals;
        const char* text;
    };
    for (const Format& f : {Format{0.5, 2, "0.50"}, Format{1234.5678, 1, "1234.6"}, Format{-3, 0, "-3"}})
        EXPECT_EQ(kit::FormatFloat(f.value, f.decimals).toStdString(), f.text);

    struct Parse {
        const char* text;
        std::optional<long long> integer;
        std::optional<double> number;
    };
    // Surrounding spaces and a plus sign are accepted. A decimal comma, empty text, trailing
    // letters and hex are rejected. A twenty-digit value is too large for an integer but still
    // parses as a double.
    const Parse parses[] = {
        {"80", 80, 80.0},     {" +12 ", 12, 12.0},       {"-7", -7, -7.0},        {"1.5", std::nullopt, 1.5},
        {"1,5", std::nullopt, std::nullopt},             {"", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},             {"0x10", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, 99999999999999999999.0},
    };
    for (const Parse& p : parses) {
        EXPECT_EQ(kit::ParseInt(p.text), p.integer) << p.text;
        EXPECT_EQ(kit::ParseFloat(p.text), p.number) << p.text;
    }
    // Restores both locales so later tests see the defaults again.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QLocale::setDefault(QLocale::c());
}

// --- window operations ------------------------------------------------------

TEST_F(KitTest, WindowOperationsGoThroughTheInstalledSeam) {
    kit::TWindowOpsRecorder recorder;
    // From here on, window calls go to the recorder instead of the screen.
    kit::SetWindowOps(&recorder);
    QWidget window;
    kit::WindowOps().Minimize(&window);
    kit::WindowOps().SetColorKey(&window, QColor(255, 0, 255));
    // Passing null puts the Qt implementation back, so the Minimize(nullptr) after it is not
    // recorded and the recorder holds two requests.
    kit::SetWindowOps(nullptr);
    kit::WindowOps().Minimize(nullptr);  // the Qt side takes no window calmly
    // A copy of the recorded requests, taken after the seam is reset.
    const auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].op, "Minimize");
    EXPECT_EQ(requests[0].window, &window);
    EXPECT_EQ(requests[1].op, "SetColorKey");
    EXPECT_EQ(requests[1].key, QColor(255, 0, 255));
}

TEST_F(KitTest, ColorKeyMakesThoseWindowPixelsSeeThrough) {
    QWidget window;
    window.resize(20, 10);
    window.setAutoFillBackground(true);
    QPalette palette;
    // The whole window is filled with the key colour. The child below covers only its left half,
    // 0..10, in grey.
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window.setPalette(palette);
    auto* solid = new QWidget(&window);
    solid->setGeometry(0, 0, 10, 10);
    solid->setAutoFillBackground(true);
    QPalette grey;
    grey.setColor(QPalette::Window, QColor(40, 40, 40));
    solid->setPalette(grey);
    kit::TQtWindowOps().SetColorKey(&window, QColor(255, 0, 255));
    // The grey point at 5,5 stays in the mask. The keyed point at 15,5 is cut out.
    EXPECT_TRUE(window.mask().contains(QPoint(5, 5)));
    EXPECT_FALSE(window.mask().contains(QPoint(15, 5)));
}

}  // namespace
