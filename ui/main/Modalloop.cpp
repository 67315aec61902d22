#include "ui/main/Modalloop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "platform/Timescale.h"
#include "ui/kit/Timers.h"

namespace {

// A step of a test's virtual clock between two looks at the messages.
constexpr uint64_t kVirtualStepMs = 20;

// Serves what comes until `clockMs` of the process clock passed or an event
// was served, whichever is first. In real time the event loop sleeps until
// then, with no wake-up in between. A test's virtual clock moves only when
// slept on: it moves in short steps, the messages served after each.
void ServeUntil(uint64_t clockMs, QEventLoop::ProcessEventsFlags flags) {
    platform::Clock& clock = platform::GetClock();
    const bool realTime = dynamic_cast<platform::SystemClock*>(&clock) || dynamic_cast<platform::ScaledClock*>(&clock);
    if (!realTime) {
        platform::SleepMs(static_cast<uint32_t>(std::min(clockMs, kVirtualStepMs)));
        return;
    }
    QTimer due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    due.start(static_cast<int>(std::min<uint64_t>(platform::RealMs(clockMs), std::numeric_limits<int>::max())));
    QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
}

}  // namespace

void RunModal(QWidget* dialog, const std::function<bool()>& closed) {
    dialog->show();
    kit::TTimerQueue& timers = kit::TTimerQueue::Instance();
    while (!closed()) {
        QCoreApplication::processEvents();
        if (closed()) break;
        const int64_t next = timers.NextDueInMs();
        if (next < 0) break;
        if (next > 0) ServeUntil(static_cast<uint64_t>(next), QEventLoop::AllEvents);
        timers.RunDue();
    }
    dialog->hide();
}

void ServeMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool WaitServing(uint32_t ms, const std::function<bool()>& stop) {
    const uint64_t end = platform::NowMs() + ms;
    for (;;) {
        ServeMessages();
        if (stop && stop()) return false;
        const uint64_t now = platform::NowMs();
        if (now >= end) return true;
        ServeUntil(end - now, QEventLoop::ExcludeUserInputEvents);
    }
}

bool InNestedLoop() {
    // The application's own loop is the first level.
    return QThread::currentThread()->loopLevel() > 1;
}

void EndModalDialogs() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->done(QDialog::Rejected);
    }
}
