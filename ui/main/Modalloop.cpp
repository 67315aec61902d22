#include "ui/main/Modalloop.h"

#include <QCoreApplication>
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
