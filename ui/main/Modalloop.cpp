#include "ui/main/Modalloop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QThread>
#include <algorithm>

#include "platform/Clock.h"
#include "ui/kit/Timers.h"

namespace {
// Slice of a wait between two looks at the window messages.
constexpr int64_t kSliceMs = 20;
}  // namespace

void RunModal(QWidget* dialog, const std::function<bool()>& closed) {
    dialog->show();
    kit::TTimerQueue& timers = kit::TTimerQueue::Instance();
    while (!closed()) {
        QCoreApplication::processEvents();
        const int64_t next = timers.NextDueInMs();
        if (next < 0) break;
        if (next > 0) platform::SleepMs(static_cast<uint32_t>(std::min(next, kSliceMs)));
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
        platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, kSliceMs)));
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
