#pragma once
// Clicks as a user makes them: at the place in the window where a control is
// drawn. Whatever lies on top there takes the click, so a covered, hidden or
// outside control cannot be clicked; the check fails instead.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/Clock.h"

namespace quickclick {

// A left click at `at` (the control's coordinates; its middle by default).
inline ::testing::AssertionResult ClickWhereDrawn(QWidget* control, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = control->rect().center();
    if (!control->isVisible()) return ::testing::AssertionFailure() << control->objectName().toStdString() << " is hidden";
    QWidget* window = control->window();
    const QPoint inWindow = control->mapTo(window, at);
    QWidget* top = window->childAt(inWindow);
    if (top == nullptr) top = window;
    if (top != control && !control->isAncestorOf(top))
        return ::testing::AssertionFailure() << control->objectName().toStdString() << " is covered by "
                                             << top->metaObject()->className() << " "
                                             << top->objectName().toStdString();
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(window, inWindow));
    return ::testing::AssertionSuccess();
}

// A colour picked as a user picks it: a click on the left end of a colour
// wheel's ring (hue 180, at the saturation and lightness the wheel shows).
inline ::testing::AssertionResult PickOnWheel(QWidget* wheelSurface) {
    return ClickWhereDrawn(wheelSurface, QPoint(10, 130));
}

// The same pick on a page's wheel, with the colour it gave (0x00RRGGBB).
template <typename Wheel>
::testing::AssertionResult PickColour(Wheel* wheel, uint32_t* picked) {
    ::testing::AssertionResult clicked = PickOnWheel(wheel->imgColorWheel);
    if (clicked) *picked = static_cast<uint32_t>(wheel->Color()) & 0xFFFFFF;
    return clicked;
}

// A pick and a turn to another target (channel, card, LED, controller) made
// in either order, the gap a quick user leaves between them.
struct PickOrder {
    const char* name;
    bool pickFirst;
    uint64_t gapMs;
};
inline constexpr PickOrder kPickOrders[] = {
    {"a pick, then another target 40 ms later", true, 40},
    {"a pick, then another target 151 ms later", true, 151},
    {"another target, then a pick 40 ms later", false, 40},
    {"another target, then a pick 151 ms later", false, 151},
};

// Makes the two steps in the order's order, the second `gapMs` of virtual
// time after the first began: a step that keeps the program busy (a device
// switch waits) leaves the user's next click queued, taken as soon as the
// program is free again, before a timer that fell due meanwhile.
inline void Perform(const PickOrder& order, const std::function<void()>& pick, const std::function<void()>& turn,
                    const std::function<void(uint64_t)>& pass) {
    const uint64_t start = platform::NowMs();
    (order.pickFirst ? pick : turn)();
    const uint64_t busy = platform::NowMs() - start;
    if (busy < order.gapMs) pass(order.gapMs - busy);
    (order.pickFirst ? turn : pick)();
}

}  // namespace quickclick
