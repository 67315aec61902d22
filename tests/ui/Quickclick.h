#pragma once
// Clicks as a user makes them: at the place in the window where a control is
// drawn. Whatever lies on top there takes the click, so a covered, hidden or
// outside control cannot be clicked; the check fails instead.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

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

}  // namespace quickclick
