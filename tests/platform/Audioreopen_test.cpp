// The meter that opens its sound server again: a server that starts after the
// program, or goes away and comes back, is heard from then on. Through a
// stand-in meter whose server the test switches on and off, on virtual time.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Audiometer.h"
#include "support/Testsupport.h"

namespace {

// A meter on a sound server that the test starts and stops.
class ServerMeter final : public platform::AudioMeter {
public:
    bool serverUp = false;
    bool connected = false;
    int opens = 0;

    bool Open() override {
        ++opens;
        connected = serverUp;
        return connected;
    }
    bool Muted() override { return false; }
    float Peak() override { return connected ? 0.5f : 0.0f; }
    bool Connected() const override { return connected; }
    // The server stops: the connection is gone until the next Open.
    void Stop() { serverUp = connected = false; }
};

struct Reopening {
    testsupport::ScopedVirtualClock clock;
    ServerMeter* server = nullptr;
    std::unique_ptr<platform::AudioMeter> meter;
    Reopening() {
        auto inner = std::make_unique<ServerMeter>();
        server = inner.get();
        meter = platform::CreateReopeningAudioMeter(std::move(inner));
    }
    int Level() { return platform::MusicLevel(*meter); }
};

TEST(ReopeningAudioMeter, AServerThatStartsAfterTheProgramIsHeard) {
    Reopening r;
    EXPECT_FALSE(r.meter->Open());
    EXPECT_EQ(r.Level(), 0);
    r.server->serverUp = true;
    // Not before the pause since the last try.
    r.clock->Advance(platform::kAudioReopenMs - 1);
    EXPECT_EQ(r.Level(), 0);
    EXPECT_EQ(r.server->opens, 1);
    r.clock->Advance(1);
    EXPECT_EQ(r.Level(), 50);
    EXPECT_EQ(r.server->opens, 2);
    // Connected: no more opening.
    r.clock->Advance(10 * platform::kAudioReopenMs);
    EXPECT_EQ(r.Level(), 50);
    EXPECT_EQ(r.server->opens, 2);
}

TEST(ReopeningAudioMeter, AServerThatRestartsIsHeardAgain) {
    Reopening r;
    r.server->serverUp = true;
    ASSERT_TRUE(r.meter->Open());
    EXPECT_EQ(r.Level(), 50);
    r.server->Stop();
    EXPECT_EQ(r.Level(), 0);
    // Still down at the next try: one open per pause, no more.
    r.clock->Advance(platform::kAudioReopenMs);
    EXPECT_EQ(r.Level(), 0);
    EXPECT_EQ(r.Level(), 0);
    EXPECT_EQ(r.server->opens, 2);
    r.server->serverUp = true;
    r.clock->Advance(platform::kAudioReopenMs);
    EXPECT_EQ(r.Level(), 50);
    EXPECT_EQ(r.server->opens, 3);
}

TEST(ReopeningAudioMeter, AMeterNobodyOpenedStaysClosed) {
    Reopening r;
    r.server->serverUp = true;
    r.clock->Advance(10 * platform::kAudioReopenMs);
    EXPECT_EQ(r.Level(), 0);
    EXPECT_EQ(r.server->opens, 0);
}

}  // namespace
