#pragma once
// The signals that end a session: SIGTERM (shutdown), SIGHUP (logout) and
// SIGINT (Ctrl+C in a terminal). They are caught and written to a pipe, so
// the event loop reads them on the UI thread and the program closes in
// order, as closing its window does, instead of dying on the spot.
//
// One close request often comes as several signals: a signal sent to a whole
// process group reaches the program and `talvsim run`, which passes it on
// again; a logout sends SIGHUP and SIGTERM. Signals within kTogetherMs of the
// first caught one are that same request. A signal that comes later is a
// request of its own while the close still runs: it ends the program at once
// (its default action), so a close that hangs needs no SIGKILL. The program
// keeps the handlers until the process is gone, so this holds while it exits
// too, after its message loop has ended.
#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

namespace entry {

class TSessionEndSignals {
public:
    // The signals handled.
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    // How long after the first caught signal the others are the same request.
    static constexpr int64_t kTogetherMs = 1000;

    // Installs the handlers; null (the signals keep their default action)
    // when the pipe cannot be made. One instance at a time.
    static std::unique_ptr<TSessionEndSignals> Install();
    // The program's form: installed once for the rest of the process and
    // never given back, so no signal finds its default action (or none)
    // while the process ends. Null as Install; later calls answer the same.
    static TSessionEndSignals* InstallForTheProcess();
    // Gives the signals their previous handlers back; the pipe is closed once
    // no handler can still be writing to it.
    ~TSessionEndSignals();
    TSessionEndSignals(const TSessionEndSignals&) = delete;
    TSessionEndSignals& operator=(const TSessionEndSignals&) = delete;

    // Readable while signals wait to be taken.
    int Fd() const { return read_; }
    // The close requests caught since the last call, each as the signal that
    // made it, in the order they came.
    std::vector<int> Take();

    // Tests hold a handler between its look at the pipe and its write with
    // this (called from the handler; null for none).
    using HandlerStep = void (*)();
    static void SetHandlerStep(HandlerStep step);
    // The handlers' clock in milliseconds (async-signal-safe; null for the
    // monotonic clock). Tests hand in one they move themselves.
    using HandlerClock = int64_t (*)();
    static void SetHandlerClock(HandlerClock clock);

private:
    TSessionEndSignals(int read, int write);

    int read_;
    int write_;
    struct sigaction previous_[sizeof kSignals / sizeof kSignals[0]] = {};
};

}  // namespace entry
