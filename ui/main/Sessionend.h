#pragma once
// The signals that end a session: SIGTERM (shutdown), SIGHUP (logout) and
// SIGINT (Ctrl+C in a terminal). They are caught and written to a pipe, so
// the event loop reads them on the UI thread and the program closes in
// order, as closing its window does, instead of dying on the spot.
//
// Once one was caught, SIGTERM and SIGINT get their default action back: a
// close that hangs is ended by a second one, without SIGKILL. SIGHUP stays
// caught, since a logout sends it right after SIGTERM.
#include <csignal>
#include <memory>
#include <vector>

namespace entry {

class TSessionEndSignals {
public:
    // The signals handled.
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    // The signals that end the program at once after the first caught one.
    static constexpr int kSecondEnds[] = {SIGTERM, SIGINT};

    // Installs the handlers; null (the signals keep their default action)
    // when the pipe cannot be made. One instance at a time.
    static std::unique_ptr<TSessionEndSignals> Install();
    // Gives the signals their previous handlers back; the pipe is closed once
    // no handler can still be writing to it.
    ~TSessionEndSignals();
    TSessionEndSignals(const TSessionEndSignals&) = delete;
    TSessionEndSignals& operator=(const TSessionEndSignals&) = delete;

    // Readable while signals wait to be taken.
    int Fd() const { return read_; }
    // The signals caught since the last call, in the order they came.
    std::vector<int> Take();

    // Tests hold a handler between its look at the pipe and its write with
    // this (called from the handler; null for none).
    using HandlerStep = void (*)();
    static void SetHandlerStep(HandlerStep step);

private:
    TSessionEndSignals(int read, int write);

    int read_;
    int write_;
    struct sigaction previous_[sizeof kSignals / sizeof kSignals[0]] = {};
};

}  // namespace entry
