/*
 * Turns logind's PrepareForSleep signals into PowerEvent lists and holds a sleep delay inhibitor
 * between them. The constructor connects, adds the owner match before the signal match, asks the
 * bus daemon for logind's unique name, then takes the inhibitor. A failure before the inhibitor
 * drops the bus, leaving Fd at -1 and Take empty. The static callbacks only record state while
 * Take runs sd_bus_process; Take then acts on that state, taking the inhibitor again after a
 * resume or a new owner. SuspendReady closes the inhibitor after a Suspend so logind may go on to
 * sleep.
 */
#include "platform/Logindpower.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/Notice.h"

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kDaemon = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.login1'";
constexpr const char* kNotice = "power events";
// A bus or logind that does not answer must not hold up the program's start.
constexpr uint64_t kCallTimeoutUs = 2'000'000;

// Uses the bus error's name and message when the call filled one in. Otherwise r is a negative
// errno, so -r gives its strerror text.
std::string ErrorText(int r, const sd_bus_error* error) {
    if (error && sd_bus_error_is_set(error)) return std::string(error->name) + ": " + (error->message ? error->message : "");
    return std::strerror(-r);
}

class LogindPower final : public PowerEvents {
public:
    explicit LogindPower(const std::string& address) {
        if (!Connect(address)) return;
        // The owner is followed before it is first asked for, so no change between the two goes unseen.
        int r = sd_bus_add_match(bus_, &ownerMatch_, kOwnerRule, OnOwnerChanged, this);
        if (r >= 0) r = sd_bus_match_signal(bus_, &match_, kService, kPath, kManager, "PrepareForSleep", OnSignal, this);
        // AskOwner does not change r. If the lookup fails, owner_ stays empty and every
        // PrepareForSleep is dropped until a NameOwnerChanged names an owner.
        if (r >= 0) AskOwner();
        if (r < 0) {
            NoticeOnce(kNotice, "cannot listen for logind's PrepareForSleep (" + ErrorText(r, nullptr) +
                                    "): sleep and resume go unnoticed");
            Drop();
            return;
        }
        // A failure here only gives a notice; the signals are still heard.
        TakeInhibitor();
    }

    ~LogindPower() override {
        ReleaseInhibitor();
        Drop();
    }

    int Fd() override { return bus_ ? sd_bus_get_fd(bus_) : -1; }

    std::vector<PowerEvent> Take() override {
        Process();
        // After a logind restart the old descriptor is closed and a new one taken, unless a
        // suspend is under way, when SuspendReady would close it anyway. resumed_ is cleared
        // because this branch already covers it.
        if (newOwner_) {
            newOwner_ = false;
            resumed_ = false;
            ReleaseInhibitor();
            if (!suspending_) TakeInhibitor();
            Process();
        } else if (resumed_) {
            resumed_ = false;
            // A descriptor still held means SuspendReady was not called before the resume, so it
            // is kept rather than taken a second time.
            if (inhibitor_ < 0) TakeInhibitor();
            Process();  // what arrived while the inhibitor was asked for
        }
        // The swap hands out the queued events and leaves pending_ empty for the next call.
        std::vector<PowerEvent> events;
        events.swap(pending_);
        return events;
    }

    void SuspendReady() override {
        // Acts only after a Suspend; a call without one, or a second call, does nothing.
        if (!suspending_) return;
        suspending_ = false;
        ReleaseInhibitor();
    }

private:
    bool Connect(const std::string& given) {
        std::string address = given;
        // A given address wins over the variable; when both are empty the system bus is used.
        if (address.empty())
            if (const char* env = std::getenv("TALV_SYSTEM_BUS_ADDRESS")) address = env;
        int r;
        if (address.empty()) {
            r = sd_bus_open_system(&bus_);
        } else {
            r = sd_bus_new(&bus_);
            if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
            // A bus opened by address must be marked a client and started by hand, while
            // sd_bus_open_system does both itself.
            if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
            if (r >= 0) r = sd_bus_start(bus_);
        }
        // Applies to every method call made on this bus, Inhibit and GetNameOwner included.
        if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
        if (r < 0) {
            NoticeOnce(kNotice, "no system bus" + (address.empty() ? std::string() : " at " + address) + " (" +
                                    ErrorText(r, nullptr) + "): sleep and resume go unnoticed");
            Drop();
            return false;
        }
        return true;
    }

    void Drop() {
        // The unref calls return null, so each member is reset, and the destructor's Drop after a
        // failed constructor finds only nulls.
        match_ = sd_bus_slot_unref(match_);
        ownerMatch_ = sd_bus_slot_unref(ownerMatch_);
        bus_ = sd_bus_flush_close_unref(bus_);
    }

    void TakeInhibitor() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // In mode "delay", logind waits for this descriptor to be closed before sleeping, up to
        // its own limit.
        int r = sd_bus_call_method(bus_, kService, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                                   "VantorixRGB", "Storing the LED settings before sleep", "delay");
        int fd = -1;
        if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
        if (r >= 0) {
            // The message owns its descriptor: keep a copy of our own.
            inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (inhibitor_ < 0) r = -errno;
        }
        // A notice key of its own, so this failure is reported once, apart from the bus notices.
        if (r < 0)
            NoticeOnce(kNotice + std::string(" delay"),
                       "logind gives no sleep delay (" + ErrorText(r, &error) + "): the machine may sleep before the LED settings are stored");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void ReleaseInhibitor() {
        if (inhibitor_ >= 0) ::close(inhibitor_);
        inhibitor_ = -1;
    }

    void Process() {
        // Repeats until sd_bus_process returns 0 (nothing left); a positive result means one
        // message was handled and callbacks may have run. On an error the bus is dropped, bus_
        // becomes null and the loop ends.
        while (bus_) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r == 0) return;
            if (r < 0) {
                NoticeOnce(kNotice + std::string(" lost"), "lost the system bus (" + ErrorText(r, nullptr) +
                                                               "): sleep and resume go unnoticed from now on");
                ReleaseInhibitor();
                Drop();
            }
        }
    }

    // logind's unique name now; empty while nobody owns its name.
    void AskOwner() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* owner = nullptr;
        if (sd_bus_call_method(bus_, kDaemon, kDaemonPath, kDaemon, "GetNameOwner", &error, &reply, "s", kService) >= 0 &&
            sd_bus_message_read(reply, "s", &owner) >= 0 && owner)
            owner_ = owner;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    // Only the bus daemon tells who owns a name: no client can take its name,
    // so a NameOwnerChanged from anyone else (sent straight to us) is dropped.
    static int OnOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* power = static_cast<LogindPower*>(self);
        const char* sender = sd_bus_message_get_sender(message);
        const char *name = nullptr, *from = nullptr, *to = nullptr;
        if (!sender || std::strcmp(sender, kDaemon) != 0) return 0;
        if (sd_bus_message_read(message, "sss", &name, &from, &to) < 0 || std::strcmp(name, kService) != 0) return 0;
        // An empty new owner means logind left; owner_ is emptied, so OnSignal drops every signal
        // until it returns.
        const std::string owner = to ? to : "";
        // A logind that came back holds none of the old one's delays: ask the new one.
        if (!owner.empty() && owner != power->owner_) power->newOwner_ = true;
        power->owner_ = owner;
        return 0;
    }

    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error*) {
        auto* power = static_cast<LogindPower*>(self);
        // The bus applies a match's sender only to broadcasts: a signal any
        // client addresses to us straight passes it, so the sender is checked
        // here against the name's owner.
        const char* sender = sd_bus_message_get_sender(message);
        if (power->owner_.empty() || !sender || power->owner_ != sender) return 0;
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) < 0) return 0;
        // true: sleep is about to start. false: resumed, reported as ResumeAutomatic then
        // ResumeSuspend.
        if (start) {
            power->suspending_ = true;
            power->pending_.push_back(PowerEvent::Suspend);
        } else {
            power->suspending_ = false;
            // Makes the next Take take the inhibitor again.
            power->resumed_ = true;
            power->pending_.push_back(PowerEvent::ResumeAutomatic);
            power->pending_.push_back(PowerEvent::ResumeSuspend);
        }
        return 0;
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* ownerMatch_ = nullptr;
    std::string owner_;  // the unique name that owns kService
    // -1 while no delay inhibitor is held.
    int inhibitor_ = -1;
    // True from PrepareForSleep(true) until SuspendReady or the resume.
    bool suspending_ = false;
    bool resumed_ = false;
    bool newOwner_ = false;
    std::vector<PowerEvent> pending_;
};

}  // namespace

// Never null: after a failed connection the object's Fd is -1 and its Take returns nothing.
std::unique_ptr<PowerEvents> CreateLogindPowerEvents(const std::string& busAddress) {
    return std::make_unique<LogindPower>(busAddress);
}

}  // namespace platform
