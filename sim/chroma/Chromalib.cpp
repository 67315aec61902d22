// The stand-in Chroma broadcast library: a queue of messages delivered to the
// registered callback by the library's own thread.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sim/chroma/Chromacontrol.h"

// The exports get C names and default visibility, so the loader finds them by plain name.
#define TALV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One queued message; afterMs is a pause before it is delivered.
struct Pending {
    int32_t type = 1;
    bool nullData = false;
    sim::ChromaColours colours{};
    uint32_t afterMs = 0;
};

// The library's whole state, shared under lock_ by the control interface, the exported entry
// points and the worker thread. Init starts the worker, Post and LoadScript fill the queue, Run
// delivers from it, and Stop ends the worker.
class ChromaState final : public sim::ChromaControl {
public:
    // Stopping first joins the worker, because destroying a std::thread that can still be joined
    // terminates the program.
    ~ChromaState() { Stop(); }

    void Broadcast(const sim::ChromaColours& colours) override { Post({1, false, colours, 0}); }
    void Message(int32_t type, bool nullData) override { Post({type, nullData, {}, 0}); }

    // delivering_ covers a message that is off the queue but not yet delivered, so Flush cannot
    // return in that window.
    void Flush() override {
        std::unique_lock<std::mutex> guard(lock_);
        idle_.wait(guard, [&] { return queue_.empty() && !delivering_; });
    }
    void SetInitResult(int32_t result) override {
        std::lock_guard<std::mutex> guard(lock_);
        initResult_ = result;
    }
    void SetRegisterResult(int32_t result) override {
        std::lock_guard<std::mutex> guard(lock_);
        registerResult_ = result;
    }
    bool Initialised() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return initialised_;
    }
    bool Registered() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return callback_ != nullptr;
    }
    uint64_t Delivered() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return delivered_;
    }
    std::array<uint8_t, 16> ApplicationId() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return appId_;
    }

    int32_t Init(const sim::ChromaAppId& id) {
        std::lock_guard<std::mutex> guard(lock_);
        // A forced result returns before anything is set: the library is not initialised and no
        // thread is started.
        if (initResult_ != 0) return initResult_;
        initialised_ = true;
        std::memcpy(appId_.data(), id.bytes, appId_.size());
        // A second Init keeps the running worker and only replaces the id.
        if (!worker_.joinable()) {
            stop_ = false;
            worker_ = std::thread([this] { Run(); });
        }
        return 0;
    }

    // The callback is cleared first, then Stop joins the worker and empties the queue. Because the
    // join leaves worker_ unjoinable, a later Init starts a new thread.
    void UnInit() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            initialised_ = false;
            callback_ = nullptr;
        }
        Stop();
    }

    int32_t Register(sim::ChromaCallback callback) {
        std::lock_guard<std::mutex> guard(lock_);
        // Answers the forced result if one is set, otherwise 1 when the library is not initialised
        // or the callback is null.
        if (registerResult_ != 0 || !initialised_ || callback == nullptr) return registerResult_ != 0 ? registerResult_ : 1;
        callback_ = callback;
        // The script is read at every registration and appended to the queue.
        LoadScript();
        // Wakes the worker for messages the script just queued.
        changed_.notify_all();
        return 0;
    }

    void Unregister() {
        std::lock_guard<std::mutex> guard(lock_);
        callback_ = nullptr;
    }

private:
    // Messages are queued even while no worker runs or no callback is registered; Run drops them
    // when it finds no callback.
    void Post(const Pending& message) {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(message);
        changed_.notify_all();
    }

    // Called with the lock held.
    void LoadScript() {
        const char* path = std::getenv(sim::kChromaScriptVariable);
        if (path == nullptr || *path == '\0') return;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            // Drops the text from the first '#' on.
            if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
            std::istringstream words(line);
            Pending message;
            std::string word;
            size_t count = 0;
            bool bad = false;
            while (words >> word) {
                if (word.rfind("after=", 0) == 0) {
                    // Base 0: decimal, 0x hexadecimal, or octal with a leading 0. If "after="
                    // appears more than once, the last one wins.
                    message.afterMs = static_cast<uint32_t>(std::strtoul(word.c_str() + 6, nullptr, 0));
                } else if (count < message.colours.size()) {
                    char* end = nullptr;
                    message.colours[count++] = static_cast<uint32_t>(std::strtoul(word.c_str(), &end, 0));
                    // The whole word must be a number; "12ab", for example, marks the line bad.
                    bad |= end == nullptr || *end != '\0';
                } else {
                    bad = true;
                }
            }
            // A line needs exactly five numbers and nothing bad. Blank, short and bad lines are
            // skipped without any report.
            if (count == message.colours.size() && !bad) queue_.push_back(message);
        }
    }

    void Run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            // Wakes on a stop request or a queued message.
            changed_.wait(guard, [&] { return stop_ || !queue_.empty(); });
            if (stop_) break;
            Pending message = queue_.front();
            queue_.pop_front();
            // The callback is copied under the lock so it can be called after the lock is
            // released.
            sim::ChromaCallback callback = callback_;
            delivering_ = true;
            if (message.afterMs > 0) {
                // Script pacing, in real time: demos run against a real clock.
                changed_.wait_for(guard, std::chrono::milliseconds(message.afterMs), [&] { return stop_; });
                // Read again because Unregister or UnInit may have run during the pause.
                callback = callback_;
            }
            if (callback != nullptr && !stop_) {
                ++delivered_;
                // The lock is released during the callback, so the callback can call back into the
                // library without deadlocking on the non-recursive mutex.
                guard.unlock();
                callback(message.type, message.nullData ? nullptr : message.colours.data());
                guard.lock();
            }
            delivering_ = false;
            idle_.notify_all();
        }
        // On stop, undelivered messages are dropped and any Flush waiting is woken.
        queue_.clear();
        delivering_ = false;
        idle_.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
            changed_.notify_all();
        }
        // The join is skipped when Stop runs on the worker itself, for example UnInit from inside
        // the callback, because a thread joining itself throws.
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
        std::lock_guard<std::mutex> guard(lock_);
        // Also empties the queue when no worker ran, so Flush can return.
        queue_.clear();
        idle_.notify_all();
    }

    mutable std::mutex lock_;
    std::condition_variable changed_, idle_;
    std::deque<Pending> queue_;
    std::thread worker_;
    bool stop_ = false;
    bool delivering_ = false;
    bool initialised_ = false;
    sim::ChromaCallback callback_ = nullptr;
    int32_t initResult_ = 0, registerResult_ = 0;
    uint64_t delivered_ = 0;
    std::array<uint8_t, 16> appId_{};
};

ChromaState& State() {
    // A function-local static: built on first use and shared by every entry point.
    static ChromaState state;
    return state;
}

}  // namespace

TALV_EXPORT sim::ChromaControl* TalvSimChromaControl() { return &State(); }
TALV_EXPORT int32_t Init(sim::ChromaAppId id) { return State().Init(id); }
// Always answers 0.
TALV_EXPORT int32_t UnInit() {
    State().UnInit();
    return 0;
}
TALV_EXPORT int32_t RegisterEventNotification(sim::ChromaCallback callback) { return State().Register(callback); }
TALV_EXPORT int32_t UnRegisterEventNotification() {
    State().Unregister();
    return 0;
}
