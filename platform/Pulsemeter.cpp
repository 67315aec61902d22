// The audio meter on PulseAudio: a peak-detecting record stream on the monitor
// of the default sink, and that sink's mute flag. A subscription follows the
// server's default sink: when it changes, the stream moves to the new sink's
// monitor. Everything libpulse calls back runs on its own loop thread, under
// the loop's lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/Audiometer.h"
#include "platform/Notice.h"

namespace platform {

namespace {

constexpr const char* kNotice = "audio meter";
// Peak values a second: enough for a level read every 50 ms.
constexpr uint32_t kRate = 50;
// How long opening waits for the server; libpulse's own limit is 30 s, too
// long for a caller on the UI thread.
constexpr pa_usec_t kConnectLimitUs = 2 * PA_USEC_PER_SEC;

// Open connects under the loop's lock and waits for the context to be ready, then subscribes to
// events and asks for the server info. OnServerInfo picks the default sink, OnSinkInfo reads its
// mute flag and index and starts Record on its monitor, and OnRead merges each delivered peak into
// peak_. Peak hands peak_ out and resets it.
class PulseMeter final : public AudioMeter {
public:
    // An empty server name passes null to pa_context_connect, so libpulse picks the default
    // server.
    explicit PulseMeter(std::string server) : server_(std::move(server)) {}
    ~PulseMeter() override { Close(); }

    bool Open() override {
        // Reopening first tears down any previous loop and context, so state from an earlier
        // server never survives.
        Close();
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Fail("cannot create a PulseAudio loop");
        // The lock is held from context creation until setup ends, so callbacks cannot run between
        // these steps. pa_threaded_mainloop_wait releases it only while waiting.
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "VantorixRGB");
        bool ready = false;
        std::string why = "cannot create a PulseAudio context";
        bool timedOut = false;
        if (context_) {
            pa_context_set_state_callback(context_, OnContextState, this);
            if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                                   nullptr) >= 0 &&
                pa_threaded_mainloop_start(loop_) >= 0) {
                // Points at the local timedOut only while this wait lasts. It is reset to null
                // below, after the time event is freed, so no callback writes to the variable once
                // Open returns.
                connectTimedOut_ = &timedOut;
                pa_time_event* limit =
                    pa_context_rttime_new(context_, pa_rtclock_now() + kConnectLimitUs, OnConnectLimit, this);
                for (;;) {
                    const pa_context_state_t state = pa_context_get_state(context_);
                    if (state == PA_CONTEXT_READY) {
                        ready = true;
                        break;
                    }
                    if (!PA_CONTEXT_IS_GOOD(state) || timedOut) break;
                    // Woken by OnContextState at each state change and by OnConnectLimit after 2
                    // s.
                    pa_threaded_mainloop_wait(loop_);
                }
                if (limit) pa_threaded_mainloop_get_api(loop_)->time_free(limit);
                connectTimedOut_ = nullptr;
            }
            if (!ready)
                why = timedOut ? "no sound server (no answer within 2 s)"
                               : std::string("no sound server (") + pa_strerror(pa_context_errno(context_)) + ")";
        }
        if (ready) {
            pa_context_set_subscribe_callback(context_, OnSubscription, this);
            // The operation handles are not kept: unreferencing them leaves the requests running,
            // and their answers arrive through the callbacks.
            Release(pa_context_subscribe(
                context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
                nullptr, nullptr));
            Release(pa_context_get_server_info(context_, OnServerInfo, this));
        }
        if (ready) connected_ = true;
        pa_threaded_mainloop_unlock(loop_);
        if (!ready) {
            // On failure everything is torn down, including a context that did connect but timed
            // out, and Open returns false after a single notice.
            Close();
            return Fail(why);
        }
        return true;
    }

    bool Muted() override { return muted_.load(); }
    bool Connected() const override { return connected_.load(); }

    // Returns the highest peak since the previous call, between 0 and 1. Peaks 0.3, 0.8 and 0.5
    // read in between give 0.8, and a call with no reads since gives 0.
    float Peak() override {
        std::lock_guard guard(peakLock_);
        const float peak = peak_;
        peak_ = 0.0f;
        return peak;
    }

private:
    bool Fail(const std::string& why) {
        NoticeOnce(kNotice, why + ": the music level stays 0");
        return false;
    }

    // On a meter with no loop this only clears connected_. Otherwise it removes the stream and
    // callbacks under the lock, then stops and frees the loop thread, so no callback runs
    // afterwards.
    void Close() {
        connected_ = false;
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        DropStream();
        if (context_) {
            // The callbacks are removed before disconnecting, so the state change the disconnect
            // causes does not call into a meter being torn down.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        sink_.clear();
        muted_ = false;
        std::lock_guard guard(peakLock_);
        peak_ = 0.0f;
    }

    static void Release(pa_operation* operation) {
        if (operation) pa_operation_unref(operation);
    }

    // Must run under the loop's lock. Close calls it under that lock, and OnServerInfo calls it on
    // the loop thread.
    void DropStream() {
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // --- On the loop thread ---
    // Runs on the loop thread under the loop's lock, as Open waits.
    static void OnConnectLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        if (meter->connectTimedOut_) *meter->connectTimedOut_ = true;
        pa_threaded_mainloop_signal(meter->loop_, 0);
    }

    static void OnContextState(pa_context* context, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        // The server went away (stopped or restarting): the meter is open on
        // nothing until it is opened again.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) meter->connected_ = false;
        pa_threaded_mainloop_signal(meter->loop_, 0);
    }

    // A server event may mean a new default sink, so the server info is asked for again. Only
    // change events for the sink being measured are answered, and they re-read its mute flag.
    // Events for other sinks, and new or removed sinks, are ignored here.
    static void OnSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            Release(pa_context_get_server_info(context, OnServerInfo, meter));
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == meter->sinkIndex_ &&
                 (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
            Release(pa_context_get_sink_info_by_index(context, index, OnSinkInfo, meter));
    }

    static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        // No default sink gives "". The stream is then dropped, the meter reads unmuted, and
        // nothing is recorded until a default sink appears.
        const std::string sink = info && info->default_sink_name ? info->default_sink_name : "";
        // Server events arrive for many reasons, so an unchanged default leaves the running stream
        // alone.
        if (sink == meter->sink_) return;
        // A new default output: measure that one from now on.
        meter->sink_ = sink;
        meter->sinkIndex_ = PA_INVALID_INDEX;
        meter->DropStream();
        meter->muted_ = false;
        if (!sink.empty()) Release(pa_context_get_sink_info_by_name(context, sink.c_str(), OnSinkInfo, meter));
    }

    static void OnSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        // A nonzero eol ends the answer without a sink. The name check drops a late answer about a
        // sink that is no longer the default.
        if (eol != 0 || !info || meter->sink_ != info->name) return;
        meter->muted_ = info->mute != 0;
        meter->sinkIndex_ = info->index;
        // A stream is made only when none exists, so each mute change does not open a second one.
        // After a failed Record, a later answer for the same sink tries again.
        if (!meter->stream_ && info->monitor_source_name) meter->Record(context, info->monitor_source_name);
    }

    void Record(pa_context* context, const char* source) {
        // With peak detection, the server sends one peak value per frame at this rate, not the
        // audio itself: 50 mono floats a second.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
        stream_ = pa_stream_new(context, "Music level", &spec, nullptr);
        if (!stream_) return;
        pa_stream_set_read_callback(stream_, OnRead, this);
        pa_buffer_attr attributes{};
        // Minus one means the server's default maximum length. A fragment of one float asks for
        // each peak as soon as it exists.
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = sizeof(float);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source, &attributes, flags) < 0) DropStream();
    }

    static void OnRead(pa_stream* stream, size_t, void* self) {
        auto* meter = static_cast<PulseMeter*>(self);
        const void* data = nullptr;
        size_t size = 0;
        // Drains every readable fragment. A size of 0 means nothing is left, so the loop stops
        // without a drop. A null pointer with a size marks a hole, which is dropped without
        // reading.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0) {
            if (size == 0) break;
            if (data) {
                float peak = 0.0f;
                const auto* samples = static_cast<const float*>(data);
                for (size_t i = 0; i < size / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
                std::lock_guard guard(meter->peakLock_);
                // Values are capped at 1 and merged into peak_ under peakLock_, because Peak reads
                // it on another thread.
                meter->peak_ = std::max(meter->peak_, std::min(peak, 1.0f));
            }
            pa_stream_drop(stream);
        }
    }

    const std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    bool* connectTimedOut_ = nullptr;  // Open's flag while it waits; under the loop's lock
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string sink_;
    // Stays PA_INVALID_INDEX until OnSinkInfo answers, so no sink event matches before then.
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    std::atomic<bool> muted_{false};
    std::atomic<bool> connected_{false};
    std::mutex peakLock_;
    float peak_ = 0.0f;
};

}  // namespace

// Makes an unconnected meter; Open must be called before it reports anything.
std::unique_ptr<AudioMeter> CreatePulseAudioMeter(const std::string& server) {
    return std::make_unique<PulseMeter>(server);
}

}  // namespace platform
