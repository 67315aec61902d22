#pragma once
// How the test driver's clicks reach a control: as a user's do, at the
// control's place in its window, delivered through the window to whatever
// widget the window has there. Part of every build, so the window tests use
// and check it without the driver itself.
#include <QPoint>
#include <string>

class QWidget;

namespace testdriver {

// Why a user could not click `control` at its point `at`: it is hidden, the
// point lies outside it, outside its window's client area or where the window
// is see-through, or another widget (named) covers it there. Empty when a
// click there reaches the control or one of its children.
std::string WhyUnreachable(const QWidget& control, QPoint at);

// A left press and release at the window's point under the control's point
// `at`, handed to the control's window as the window system hands them, so
// they reach whatever widget is there. Empty when that is the control (or one
// of its children); else why not. Nothing is sent when the point is outside
// the window or see-through, or the window is not shown.
std::string ClickAt(QWidget& control, QPoint at);

// The middle of the control, where a click on it lands by default.
QPoint Middle(const QWidget& control);

}  // namespace testdriver
