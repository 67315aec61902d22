// The logind backend against a private D-Bus daemon with a stand-in logind
// object served by sd-bus on a thread of its own: the signal, the delay
// inhibitor, and the ways it runs on without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Logindpower.h"
#include "platform/Notice.h"
#include "platform/Systemevents.h"
#include "support/Testsupport.h"

// Declared so that posix_spawn can hand the test's own environment to dbus-daemon.
extern char** environ;

namespace {

using platform::PowerEvent;
using Power = std::vector<PowerEvent>;

// The object path and interface under which both the PrepareForSleep signal and the Inhibit method
// are served and emitted.
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr int kWaitMs = 5000;  // a bound on real waits for the daemon; never reached when all is well

// A private session bus: `dbus-daemon --session` listening in a temporary folder.
class PrivateBus {
public:
    // Spawns dbus-daemon on a socket in `dir` and reads the first line it prints, its address; any
    // failure leaves the address empty, which SetUp turns into a skip.
    explicit PrivateBus(const std::string& dir) {
        int out[2];
        // With no daemon binary or no pipe, pid_ stays -1, so the destructor signals nothing.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end becomes the child's stdout, so --print-address writes into the pipe;
        // O_CLOEXEC keeps both original ends out of the child beyond this copy.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string listen = "--address=unix:path=" + dir + "/bus";
        std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", listen,
                                         "--print-address"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn marks pid_ -1, which skips the read loop and leaves the address empty.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end is closed first, so a daemon that exits without printing gives
        // end-of-file instead of a wait; the loop takes one byte at a time until a newline,
        // end-of-file, an error, or kWaitMs without data.
        std::string line;
        char c;
        while (pid_ > 0 && platform::WaitReadable(out[0], kWaitMs) && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // The newline itself is never appended, so the string can go straight to
        // sd_bus_set_address.
        address_ = line;
    }
    // SIGTERM followed by waitpid reaps the daemon before the fixture's temporary folder is
    // removed.
    ~PrivateBus() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Empty when the daemon could not start.
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Opens a client connection (bus Hello included) to `address`; the caller owns the returned
// reference, and nullptr means any step failed.
sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return sd_bus_unref(bus);
    return bus;
}

// logind as far as the backend uses it: the name, Inhibit (optional) and the
// PrepareForSleep signal, served on a thread that owns its connection.
class StandInLogind {
public:
    // One Inhibit call as OnInhibit recorded it.
    struct Inhibitor {
        std::string what, who, why, mode;
        std::string caller;  // the asking connection's unique name
        int end = -1;  // our end of the pipe whose other end the caller holds
    };

    // Runs Serve on its own thread and blocks until Serve reports whether it connected, exported
    // the object and took the name. `ready` lives on this stack frame, but Serve sets it once
    // before its loop and never touches it again. All members, wake_ included, are initialised
    // before the body starts the thread.
    StandInLogind(const std::string& address, bool inhibit) : inhibit_(inhibit) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] { Serve(address, ready); });
        ok_ = started.get();
    }
    // The -1 command ends Serve's loop. The join comes before wake_ is closed, so the thread never
    // polls a closed descriptor. Closing each recorded read end frees the pipes.
    ~StandInLogind() {
        Post(-1);
        thread_.join();
        ::close(wake_);
        for (auto& i : inhibitors_) ::close(i.end);
    }
    bool Ok() const { return ok_; }

    // Queues 1 (sleep starts) or 0 (resume); the serving thread sends PrepareForSleep with that
    // boolean.
    void Emit(bool start) { Post(start ? 1 : 0); }

    // Returns a copy taken under the lock, because OnInhibit appends on the serving thread.
    std::vector<Inhibitor> Taken() {
        std::lock_guard guard(lock_);
        return inhibitors_;
    }
    // Whether the caller still holds inhibitor `i`; waits up to `waitMs` for it to let go.
    bool Held(size_t i, int waitMs = 0) {
        // at() throws if fewer than i+1 inhibitors were recorded.
        const int end = Taken().at(i).end;
        pollfd p{end, POLLIN, 0};
        // Nothing is ever written into the pipe, so our read end polls ready (POLLIN or POLLHUP)
        // only once every copy of the caller's write end is closed. A result of 0 means the wait
        // ran out with the delay still held. A waitMs of 0 checks without waiting.
        return ::poll(&p, 1, waitMs) == 0;
    }

private:
    // Appends under the lock, then bumps the eventfd. The counter merges several posts into one
    // wake, which is why Serve drains the whole queue on each wake.
    void Post(int command) {
        {
            std::lock_guard guard(lock_);
            commands_.push_back(command);
        }
        const uint64_t one = 1;
        EXPECT_EQ(::write(wake_, &one, sizeof one), 8);
    }

    // sd-bus method handler: reads the four strings, makes a pipe, records the read end with the
    // sender's unique name, and replies with the write end as a Unix fd. A negative return makes
    // sd-bus answer with an error.
    static int OnInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* logind = static_cast<StandInLogind*>(self);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            // Recorded before the caller can have the answer.
            std::lock_guard guard(logind->lock_);
            const char* caller = sd_bus_message_get_sender(m);
            // A null sender is stored as an empty caller, which the forgery test rejects.
            logind->inhibitors_.push_back({what, who, why, mode, caller ? caller : "", ends[0]});
        }
        // Appending an "h" makes sd-bus duplicate the descriptor. Our copy is closed next, so only
        // the message and then the caller hold the write end.
        const int r = sd_bus_reply_method_return(m, "h", ends[1]);
        ::close(ends[1]);
        return r;
    }

    // Connect, export, take the name, report through `ready`, then serve until told to stop; the
    // connection is owned by this thread alone.
    void Serve(const std::string& address, std::promise<bool>& ready) {
        // Two vtables: with signalOnly, Inhibit is not exported, so a call to it gets an error
        // reply.
        static const sd_bus_vtable withInhibit[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable signalOnly[] = {SD_BUS_VTABLE_START(0), SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
                                                   SD_BUS_VTABLE_END};
        sd_bus* bus = Connect(address);
        sd_bus_slot* slot = nullptr;
        // Success needs all three steps. The userdata `this` is what OnInhibit casts back.
        const bool ok = bus && sd_bus_add_object_vtable(bus, &slot, kPath, kManager, inhibit_ ? withInhibit : signalOnly,
                                                        this) >= 0 &&
                        sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0;
        ready.set_value(ok);
        // When setup failed the loop never runs; the unref calls below still tolerate a null slot
        // or bus.
        for (bool running = ok; running;) {
            // Handles everything pending, incoming Inhibit calls included, before sleeping in
            // poll.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            // Sleeps on whatever events sd-bus currently wants on its fd, plus the eventfd.
            pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wake_, POLLIN, 0}};
            // EINTR only goes round again; any other poll error ends serving.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            // Bus traffic alone: back to processing without touching the command queue.
            if (!(fds[1].revents & POLLIN)) continue;
            uint64_t count;
            // Reading resets the eventfd counter to zero.
            EXPECT_EQ(::read(wake_, &count, sizeof count), 8);
            std::deque<int> commands;
            {
                std::lock_guard guard(lock_);
                // Takes the whole queue under the lock. A command posted during emission waits for
                // the next wake, which its own eventfd write guarantees.
                commands.swap(commands_);
            }
            for (int command : commands) {
                // A negative command stops serving; commands behind it in the same batch are
                // dropped.
                if (command < 0) {
                    running = false;
                    break;
                }
                EXPECT_GE(sd_bus_emit_signal(bus, kPath, kManager, "PrepareForSleep", "b", command), 0);
                // Flushed at once, so the signal is not left in the output queue while poll
                // sleeps.
                sd_bus_flush(bus);
            }
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    const bool inhibit_;
    bool ok_ = false;
    int wake_ = ::eventfd(0, EFD_CLOEXEC);
    // Guards commands_ and inhibitors_, which the test thread and Serve both use.
    std::mutex lock_;
    std::deque<int> commands_;
    std::vector<Inhibitor> inhibitors_;
    std::thread thread_;
};

// Gathers events until `count` have arrived or nothing comes for kWaitMs. One Take can bring more
// than one event: for a count of 2, a single Take giving ResumeAutomatic and ResumeSuspend ends
// the loop in one pass.
Power TakeAtLeast(platform::PowerEvents& source, size_t count) {
    Power all;
    while (all.size() < count && platform::WaitReadable(source.Fd(), kWaitMs))
        for (PowerEvent e : source.Take()) all.push_back(e);
    return all;
}


// notices and dir are built before bus, which needs dir.Path(). Destruction runs in reverse, so
// the daemon stops before its folder goes.
class LogindPowerEventsThreads : public testing::Test {
protected:
    testsupport::NoticeCapture notices;
    testsupport::TempDir dir;
    PrivateBus bus{dir.Path()};

    void SetUp() override {
        if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon cannot run here";
    }
};

TEST_F(LogindPowerEventsThreads, SleepWaitsForThePreSleepWorkAndResumeTakesTheDelayAgain) {
    StandInLogind logind(bus.Address(), true);
    ASSERT_TRUE(logind.Ok());
    // The size check right after creation relies on the source having made its Inhibit call before
    // it returns.
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    ASSERT_GE(power->Fd(), 0);
    ASSERT_EQ(logind.Taken().size(), 1u);
    const auto first = logind.Taken()[0];
    EXPECT_EQ(first.what, "sleep");
    EXPECT_EQ(first.mode, "delay");
    EXPECT_EQ(first.who, "VantorixRGB");
    EXPECT_TRUE(logind.Held(0));

    // SuspendReady with no sleep signal seen leaves the inhibitor in place.
    power->SuspendReady();  // no sleep under way: the delay stays
    EXPECT_TRUE(logind.Held(0));

    logind.Emit(true);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    EXPECT_TRUE(logind.Held(0)) << "the machine waits until the work is done";
    power->SuspendReady();
    // Once the pre-sleep work is reported, the source's end is closed and the read end hangs up
    // within the wait.
    EXPECT_FALSE(logind.Held(0, kWaitMs));

    logind.Emit(false);
    // One resume signal yields these two events, in this order.
    EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    // After resume a second inhibitor is asked for; index 1 is the new one.
    ASSERT_EQ(logind.Taken().size(), 2u);
    EXPECT_TRUE(logind.Held(1));
    EXPECT_TRUE(notices.said.empty());

    power.reset();
    EXPECT_FALSE(logind.Held(1, kWaitMs)) << "dropping the source gives the delay back";
}

TEST_F(LogindPowerEventsThreads, ResumeWithoutReadyKeepsTheOneDelay) {
    StandInLogind logind(bus.Address(), true);
    ASSERT_TRUE(logind.Ok());
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    logind.Emit(true);
    logind.Emit(false);
    EXPECT_EQ(TakeAtLeast(*power, 3),
              (Power{PowerEvent::Suspend, PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    EXPECT_EQ(logind.Taken().size(), 1u) << "the delay never went, so none is asked for again";
    EXPECT_TRUE(logind.Held(0));
    power->SuspendReady();  // too late: no sleep under way any more
    EXPECT_TRUE(logind.Held(0));
}

// A stranger broadcasts a sleep signal from its own connection. Only the name owner's signal
// counts, so no Suspend event should appear.
TEST_F(LogindPowerEventsThreads, OnlyLogindsOwnSignalCounts) {
    StandInLogind logind(bus.Address(), true);
    ASSERT_TRUE(logind.Ok());
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    sd_bus* stranger = Connect(bus.Address());
    ASSERT_NE(stranger, nullptr);
    EXPECT_GE(sd_bus_emit_signal(stranger, kPath, kManager, "PrepareForSleep", "b", 1), 0);
    sd_bus_flush(stranger);
    sd_bus_flush_close_unref(stranger);
    logind.Emit(false);
    EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    // Passes when nothing is readable within 100 ms, or the read yields no events.
    EXPECT_FALSE(platform::WaitReadable(power->Fd(), 100) && !power->Take().empty());
}

// Another local client sends signals straight to the program's unique name:
// the bus applies no match to such a signal, so only the sender check keeps
// it out. Each row is one forged message; logind's own resume marks the end.
TEST_F(LogindPowerEventsThreads, SignalsSentStraightToTheProgramByAnotherClientAreDropped) {
    struct Forgery {
        const char* what;
        bool ownerClaim;  // first a NameOwnerChanged saying the stranger owns logind's name
        // The boolean of the forged PrepareForSleep: 1 means sleep, 0 means resume.
        int start;
    };
    const Forgery forgeries[] = {
        {"sleep", false, 1},
        {"resume", false, 0},
        {"sleep after claiming the name", true, 1},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        StandInLogind logind(bus.Address(), true);
        ASSERT_TRUE(logind.Ok());
        auto power = platform::CreateLogindPowerEvents(bus.Address());
        ASSERT_EQ(logind.Taken().size(), 1u);
        // The program's unique name, as OnInhibit recorded it, becomes the forgeries' destination.
        const std::string program = logind.Taken()[0].caller;
        ASSERT_FALSE(program.empty());

        sd_bus* stranger = Connect(bus.Address());
        ASSERT_NE(stranger, nullptr);
        const char* strangerName = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(stranger, &strangerName), 0);
        if (f.ownerClaim) {
            sd_bus_message* claim = nullptr;
            // The bus stamps the stranger's unique name as sender, so this NameOwnerChanged only
            // claims to come from the bus.
            ASSERT_GE(sd_bus_message_new_signal(stranger, &claim, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameOwnerChanged"),
                      0);
            EXPECT_GE(sd_bus_message_set_destination(claim, program.c_str()), 0);
            // Arguments: the name, an empty old owner, and the stranger as new owner.
            EXPECT_GE(sd_bus_message_append(claim, "sss", "org.freedesktop.login1", "", strangerName), 0);
            EXPECT_GE(sd_bus_send(stranger, claim, nullptr), 0);
            sd_bus_message_unref(claim);
        }
        sd_bus_message* forged = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(stranger, &forged, kPath, kManager, "PrepareForSleep"), 0);
        EXPECT_GE(sd_bus_message_set_destination(forged, program.c_str()), 0);
        EXPECT_GE(sd_bus_message_append(forged, "b", f.start), 0);
        EXPECT_GE(sd_bus_send(stranger, forged, nullptr), 0);
        sd_bus_message_unref(forged);
        sd_bus_flush(stranger);

        // Sent after the forgery from another connection: waiting for the
        // stranger's own round trip first puts the forgery ahead of it.
        sd_bus_message* reply = nullptr;
        // Only the reply's arrival matters; its content is discarded.
        EXPECT_GE(sd_bus_call_method(stranger, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", nullptr, &reply, ""),
                  0);
        sd_bus_message_unref(reply);
        logind.Emit(false);
        EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
        EXPECT_FALSE(platform::WaitReadable(power->Fd(), 100) && !power->Take().empty());
        EXPECT_EQ(logind.Taken().size(), 1u) << "the delay was never dropped, so none is asked for again";
        EXPECT_TRUE(logind.Held(0));
        sd_bus_flush_close_unref(stranger);
    }
}

// A new name owner after the first one's connection closes must be followed.
TEST_F(LogindPowerEventsThreads, ALogindThatRestartsIsFollowed) {
    auto first = std::make_unique<StandInLogind>(bus.Address(), true);
    ASSERT_TRUE(first->Ok());
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    ASSERT_EQ(first->Taken().size(), 1u);
    first.reset();  // its name goes with its connection

    StandInLogind second(bus.Address(), true);
    ASSERT_TRUE(second.Ok());
    // The name's new owner is announced: the source asks it for a delay of its own.
    while (second.Taken().empty() && platform::WaitReadable(power->Fd(), kWaitMs)) EXPECT_TRUE(power->Take().empty());
    ASSERT_EQ(second.Taken().size(), 1u);
    EXPECT_TRUE(second.Held(0));

    second.Emit(true);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    EXPECT_TRUE(second.Held(0));
    power->SuspendReady();
    EXPECT_FALSE(second.Held(0, kWaitMs));
    second.Emit(false);
    EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    ASSERT_EQ(second.Taken().size(), 2u);
    EXPECT_TRUE(second.Held(1));
}

// signalOnly means the Inhibit call fails, yet the signal still drives events.
TEST_F(LogindPowerEventsThreads, WithoutInhibitItStillHearsTheSignalAndSaysSoOnce) {
    StandInLogind logind(bus.Address(), false);
    ASSERT_TRUE(logind.Ok());
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    ASSERT_GE(power->Fd(), 0);
    logind.Emit(true);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
    power->SuspendReady();
    logind.Emit(false);
    EXPECT_EQ(TakeAtLeast(*power, 2), (Power{PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));
    // One notice covers both the first request and the repeat after resume.
    ASSERT_EQ(notices.said.size(), 1u) << "asking again after resume says nothing more";
    EXPECT_NE(notices.said[0].find("no sleep delay"), std::string::npos) << notices.said[0];
}

// No process owns the logind name here; the source still hands out a descriptor and produces no
// events.
TEST_F(LogindPowerEventsThreads, BusWithoutLogindRunsOn) {
    auto power = platform::CreateLogindPowerEvents(bus.Address());
    EXPECT_GE(power->Fd(), 0);
    EXPECT_TRUE(power->Take().empty());
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_NE(notices.said[0].find("no sleep delay"), std::string::npos) << notices.said[0];
}

// The overload without an argument takes the bus address from TALV_SYSTEM_BUS_ADDRESS.
TEST_F(LogindPowerEventsThreads, EnvironmentNamesTheBus) {
    StandInLogind logind(bus.Address(), true);
    ASSERT_TRUE(logind.Ok());
    testsupport::ScopedEnv address("TALV_SYSTEM_BUS_ADDRESS", bus.Address());
    auto power = platform::CreateLogindPowerEvents();
    EXPECT_EQ(logind.Taken().size(), 1u);
    logind.Emit(true);
    EXPECT_EQ(TakeAtLeast(*power, 1), Power{PowerEvent::Suspend});
}

// Nothing listens at a path in an empty folder. Two creations still give one notice, and Take and
// SuspendReady do nothing on a source whose fd is -1.
TEST(LogindPowerEvents, NoBusIsQuietAndSaidOnce) {
    testsupport::NoticeCapture notices;
    testsupport::TempDir dir;
    const std::string address = "unix:path=" + (dir / "nobody");
    auto power = platform::CreateLogindPowerEvents(address);
    auto again = platform::CreateLogindPowerEvents(address);
    EXPECT_EQ(power->Fd(), -1);
    EXPECT_TRUE(power->Take().empty());
    power->SuspendReady();
    ASSERT_EQ(notices.said.size(), 1u);
    EXPECT_NE(notices.said[0].find("no system bus at " + address), std::string::npos) << notices.said[0];
}

}  // namespace
