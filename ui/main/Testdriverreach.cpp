/*
 * Works out whether a user's click on a control would reach it, and if not why, by asking what the
 * window would meet at that point. It checks the window's area and mask first, then the child
 * widget Qt finds there. WhyUnreachable only checks. ClickAt checks the same way, then sends a
 * press and release to the window's QWindow so Qt routes them like real input. Both return an
 * empty string on success and otherwise a reason phrase.
 */
#include "ui/main/Testdriverreach.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace testdriver {
namespace {

// Names the widget in a reason phrase: its object name, or its class name when it has none.
std::string NameOf(const QWidget* widget) {
    const QString name = widget->objectName();
    return name.isEmpty() ? std::string("an unnamed ") + widget->metaObject()->className() : name.toStdString();
}

// What the window system decides before the window sees a press at `inWindow`:
// empty when the window gets it.
std::string WindowTakes(const QWidget& window, QPoint inWindow) {
    if (!window.rect().contains(inWindow)) return "lies outside the window";
    // An empty mask means the window has no shape, so only a non-empty mask can make a point
    // see-through.
    if (!window.mask().isEmpty() && !window.mask().contains(inWindow)) return "lies where the window is see-through";
    return std::string();
}

// The widget a press at `inWindow` goes to (the window finds it as Qt does).
QWidget* WidgetThere(QWidget& window, QPoint inWindow) {
    // childAt returns null where no child covers the point, and the press then belongs to the
    // window itself.
    QWidget* there = window.childAt(inWindow);
    return there != nullptr ? there : &window;
}

std::string Reaches(const QWidget& control, const QWidget* there) {
    // A press landing on any descendant of the control counts as reaching it.
    if (there == &control || control.isAncestorOf(there)) return std::string();
    return "is covered by " + NameOf(there);
}

void Send(QWindow* handle, QEvent::Type type, QPoint inWindow, Qt::MouseButtons buttons) {
    const QPointF local(inWindow);
    // Local and window positions are the same because the event goes to the top-level window. The
    // changed button is left in both events, while `buttons` gives the held state, which is none
    // after the release.
    QMouseEvent event(type, local, local, QPointF(handle->mapToGlobal(inWindow)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
}

}  // namespace

// The point is in the control's own coordinates: a 100 x 30 control gives 49,14 by QRect::center.
QPoint Middle(const QWidget& control) { return control.rect().center(); }

std::string WhyUnreachable(const QWidget& control, QPoint at) {
    if (!control.isVisible()) return "is hidden";
    // ClickAt has no such check, so a point outside the control is still sent and reported by
    // whatever it meets.
    if (!control.rect().contains(at)) return "has no point " + std::to_string(at.x()) + "," + std::to_string(at.y());
    QWidget* window = control.window();
    const QPoint inWindow = control.mapTo(window, at);
    const std::string outside = WindowTakes(*window, inWindow);
    if (!outside.empty()) return outside;
    return Reaches(control, WidgetThere(*window, inWindow));
}

std::string ClickAt(QWidget& control, QPoint at) {
    if (!control.isVisible()) return "is hidden";
    QWidget* window = control.window();
    QWindow* handle = window->windowHandle();
    if (handle == nullptr) return "has no window on the screen";
    const QPoint inWindow = control.mapTo(window, at);
    const std::string outside = WindowTakes(*window, inWindow);
    if (!outside.empty()) return outside;
    // Known before the press: what the press does may change the widgets.
    const std::string reached = Reaches(control, WidgetThere(*window, inWindow));
    Send(handle, QEvent::MouseButtonPress, inWindow, Qt::LeftButton);
    Send(handle, QEvent::MouseButtonRelease, inWindow, Qt::NoButton);
    return reached;
}

}  // namespace testdriver
