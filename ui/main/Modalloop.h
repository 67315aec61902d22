#pragma once
// The modal loop of the start-up dialogs: the window is shown and the UI
// thread serves window messages and the kit's timers on the platform clock
// until the dialog closes. Waiting for the next due timer is a sleep on the
// process clock, in short slices with messages in between, so a test's
// virtual time runs the dialog at once.
#include <QWidget>
#include <functional>

// Runs until `closed()` answers true. A dialog whose timers are all disarmed
// while it is still open could never close: the loop then ends as well.
void RunModal(QWidget* dialog, const std::function<bool()>& closed);
