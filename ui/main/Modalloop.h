#pragma once
// The modal loops of the program. The start-up dialogs run in RunModal: the
// window is shown and the UI thread serves window messages and the kit's
// timers on the platform clock until the dialog closes. Waiting for the next
// due timer sleeps in the event loop until that time or the next message,
// with no wake-up in between; a test's virtual clock moves in short steps
// with the messages served between them, so it runs the dialog at once.
//
// Message boxes and other dialogs run their own event loop inside the
// application's: code of a page or a handler waits below it on the stack.
#include <QWidget>
#include <cstdint>
#include <functional>

// Runs until `closed()` answers true. A dialog whose timers are all disarmed
// while it is still open could never close: the loop then ends as well.
void RunModal(QWidget* dialog, const std::function<bool()>& closed);

// Serves the window messages waiting now, user input left for later: a
// close or a Ctrl+C is heard while start-up work goes on below.
void ServeMessages();
// Waits `ms` on the process clock serving window messages (as above) as
// they come; stops early once `stop()` answers true after one was served.
// True when the whole wait ran.
bool WaitServing(uint32_t ms, const std::function<bool()>& stop);

// Whether an event loop runs inside the application's own one (a dialog's).
bool InNestedLoop();
// Ends every modal dialog shown now as its Cancel (or only) button would:
// their loops return and the code waiting on them goes on.
void EndModalDialogs();
