#pragma once
// The test driver of end-to-end runs: stands in for the user's clicks on the
// real program. Only builds made with TALV_TEST_DRIVER carry it, and only a
// run whose environment names a socket in TALV_TEST_DRIVER uses it: the
// program connects there (the folder must be its user's alone, the listener
// its own user) and answers one line per command line, "ok ..." or
// "error ...", on the UI thread, between the program's own events.
//
// Commands (NAME is a control's object name, TAB a PageTab name):
//   state                 started, window shown, page in front, tray shown,
//                         the modal box up (its caption), device changes
//                         still waiting to be followed
//   tabs                  every title tab: shown or hidden, enabled or not
//   pages                 the tabs that have a page
//   tab TAB               a click on that title tab
//   controls              the object names on the page in front
//   click NAME [X Y]      a left click on the control (its middle by default)
//   pick NAME INDEX       the user picks item INDEX of a combo box
//   slide NAME VALUE      a click on a track bar where it stands for VALUE
//   spin NAME VALUE       the spin edit's buttons until it shows VALUE
//   shot PATH             a picture of the window into PATH (PNG)
//   tray                  the tray icon: shown, its hint
//   tray-pick TAG         a pick in the tray menu (-1: a double click)
//   press BUTTON          a click on the button of the modal box up now that
//                         reads BUTTON ("OK", "Cancel", ...)
// Clicks land as a user's do: at the control's place in the window, on
// whatever widget is there; a click on a control that is hidden, outside the
// window or covered answers "error NAME why" (a covered one's click still went
// to what covers it). pick and spin first check the control can be reached.
// While the start-up runs, only state, shot and press are served (a box of the
// start-up waits for its user then).
#include <memory>
#include <string>

class QSocketNotifier;

namespace kit {
class TTrayHostRecorder;
}

namespace testdriver {

constexpr const char* kVariable = "TALV_TEST_DRIVER";

class TTestDriver {
public:
    TTestDriver();
    ~TTestDriver();
    TTestDriver(const TTestDriver&) = delete;
    TTestDriver& operator=(const TTestDriver&) = delete;

    // Connects to the socket TALV_TEST_DRIVER names. Null when the variable
    // is unset; null with a line on stderr when the socket is refused.
    static std::unique_ptr<TTestDriver> FromEnvironment();
    // The checks FromEnvironment makes: the socket's folder belongs to this
    // user and nobody else may enter it. Empty when fine, else why not.
    static std::string CheckSocketPath(const std::string& path);

    // Serves the connected socket `fd` (owned from now on) on the UI thread.
    void Serve(int fd);
    // The start-up has run: every command is served from now on.
    void SetStarted(bool started) { started_ = started; }

    // One command line; the reply line without its line end.
    std::string Execute(const std::string& line);

private:
    void ReadCommands();
    // Executes the whole lines received, each answered in turn.
    void ServeLines();
    void Disconnect();

    std::unique_ptr<kit::TTrayHostRecorder> tray_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int fd_ = -1;
    std::string pending_;
    bool started_ = false;
};

}  // namespace testdriver
