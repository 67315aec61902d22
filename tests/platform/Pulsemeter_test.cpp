// The PulseAudio meter against a private user-mode PulseAudio daemon with null
// sinks: peaks of what plays, mute, following the default sink, and no server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Audiometer.h"
#include "platform/Notice.h"
#include "platform/Systemevents.h"
#include "support/Testsupport.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libpulse is not built with ThreadSanitizer: the mutexes and packets it hands
// between its threads through its own lock-free lists look like races inside
// the library. Races in our code are still reported.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon\nrace:libpulse.so\n"; }
#endif

namespace {

constexpr int kWaitMs = 5000;  // a bound on real waits for the daemon
// The null sinks' own rate and format: what plays reaches the monitor unchanged.
constexpr uint32_t kPlayRate = 44100;

// `pulseaudio` in user mode with two null sinks, reached only through its own socket.
class PrivatePulse {
public:
    explicit PrivatePulse(const std::string& dir) : dir_(dir), socket_(dir + "/native") {
        if (::access("/usr/bin/pulseaudio", X_OK) != 0 || ::access("/usr/bin/pacat", X_OK) != 0) return;
        const std::string log = dir + "/pulse.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disable-shm=yes", "--use-pid-file=no", "-F", "/dev/null",
                                         "-L", "module-null-sink sink_name=speakers format=float32le",
                                         "-L", "module-null-sink sink_name=headset format=float32le",
                                         "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
        std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir,
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready when the socket answers; a daemon that ended cannot run here.
        for (int waited = 0; pid_ > 0 && waited < kWaitMs; waited += 20) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (Pactl({"info"}) == 0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PrivatePulse() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Ready() const { return ready_; }
    std::string Server() const { return "unix:" + socket_; }

    int Pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/pactl", "--server=" + Server()});
        return testsupport::RunProgram(args).code;
    }

    // Plays `seconds` of a constant `level` into `sink` and returns when it
    // was played. A player of its own keeps a second PulseAudio client out of
    // this process.
    bool Play(const std::string& sink, float level, double seconds) const {
        const std::string file = dir_ + "/tone-" + std::to_string(++tones_) + ".raw";
        const std::vector<float> samples(static_cast<size_t>(kPlayRate * seconds), level);
        if (!testsupport::WriteFile(file, std::string(reinterpret_cast<const char*>(samples.data()),
                                                      samples.size() * sizeof(float))))
            return false;
        return testsupport::RunProgram({"/usr/bin/pacat", "--server=" + Server(), "--device=" + sink, "--raw",
                                        "--format=float32le", "--rate=" + std::to_string(kPlayRate), "--channels=1",
                                        file})
                   .code == 0;
    }

private:
    std::string dir_;
    std::string socket_;
    mutable int tones_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The highest level read while `play` runs and a little after.
int LoudestWhile(platform::AudioMeter& meter, const std::function<bool()>& play) {
    int loudest = 0;
    bool played = false;
    std::thread player([&] { played = play(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end && loudest < 100) {
        loudest = std::max(loudest, platform::MusicLevel(meter));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    player.join();
    EXPECT_TRUE(played);
    return loudest;
}

class PulseAudioMeterThreads : public testing::Test {
protected:
    testsupport::TempDir dir;
    PrivatePulse pulse{dir.Path()};
    std::unique_ptr<platform::AudioMeter> meter = platform::CreatePulseAudioMeter(pulse.Server());

    void SetUp() override {
        if (!pulse.Ready()) GTEST_SKIP() << "a user-mode pulseaudio (with pacat) cannot run here";
        ASSERT_EQ(pulse.Pactl({"set-default-sink", "speakers"}), 0);
        ASSERT_TRUE(meter->Open());
    }
};

TEST_F(PulseAudioMeterThreads, FullScalePlayReadsHundredAndSilenceZero) {
    EXPECT_EQ(platform::MusicLevel(*meter), 0);
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse.Play("speakers", 1.0f, 1.5); }), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    meter->Peak();  // what was left of the tone
    EXPECT_EQ(platform::MusicLevel(*meter), 0);
}

TEST_F(PulseAudioMeterThreads, HalfScaleReadsAboutFifty) {
    const int level = LoudestWhile(*meter, [&] { return pulse.Play("speakers", 0.5f, 1.0); });
    EXPECT_GE(level, 45);
    EXPECT_LE(level, 55);
}

TEST_F(PulseAudioMeterThreads, MutedOutputReadsZeroWhateverPlays) {
    ASSERT_EQ(pulse.Pactl({"set-sink-mute", "speakers", "1"}), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!meter->Muted() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(meter->Muted());
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse.Play("speakers", 1.0f, 1.0); }), 0);
    ASSERT_EQ(pulse.Pactl({"set-sink-mute", "speakers", "0"}), 0);
    const auto unmuted = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (meter->Muted() && std::chrono::steady_clock::now() < unmuted)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(meter->Muted());
}

TEST_F(PulseAudioMeterThreads, FollowsTheDefaultSink) {
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse.Play("headset", 1.0f, 1.0); }), 0)
        << "another sink than the default is not measured";
    ASSERT_EQ(pulse.Pactl({"set-default-sink", "headset"}), 0);
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse.Play("headset", 1.0f, 1.5); }), 100);
}

TEST_F(PulseAudioMeterThreads, OpenAgainStartsOver) {
    EXPECT_TRUE(meter->Open());
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse.Play("speakers", 1.0f, 1.5); }), 100);
}

// The host meter as the program has it: a server that comes up after the
// program, and one that restarts, is heard without choosing Music again.
TEST(PulseAudioMeterRestartThreads, AServerThatComesUpLateOrRestartsIsHeard) {
    testsupport::TempDir dir;
    testsupport::ScopedVirtualClock clock;
    auto meter = platform::CreateReopeningAudioMeter(platform::CreatePulseAudioMeter("unix:" + (dir / "native")));
    EXPECT_FALSE(meter->Open());
    EXPECT_FALSE(meter->Connected());
    std::optional<PrivatePulse> pulse;
    pulse.emplace(dir.Path());
    if (!pulse->Ready()) GTEST_SKIP() << "a user-mode pulseaudio (with pacat) cannot run here";
    ASSERT_EQ(pulse->Pactl({"set-default-sink", "speakers"}), 0);
    clock->Advance(platform::kAudioReopenMs);
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse->Play("speakers", 1.0f, 1.5); }), 100);
    EXPECT_TRUE(meter->Connected());

    pulse.reset();
    for (int waited = 0; meter->Connected() && waited < kWaitMs; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(meter->Connected());
    pulse.emplace(dir.Path());
    ASSERT_TRUE(pulse->Ready());
    ASSERT_EQ(pulse->Pactl({"set-default-sink", "speakers"}), 0);
    clock->Advance(platform::kAudioReopenMs);
    EXPECT_EQ(LoudestWhile(*meter, [&] { return pulse->Play("speakers", 1.0f, 1.5); }), 100);
}

TEST(PulseAudioMeter, NoSoundServerReadsZeroAndSaysSoOnce) {
    testsupport::NoticeCapture notices;  // a fresh run: whatever spoke in earlier tests
    const std::vector<std::string>& said = notices.said;
    testsupport::TempDir dir;
    auto meter = platform::CreatePulseAudioMeter("unix:" + (dir / "nobody"));
    EXPECT_FALSE(meter->Open());
    EXPECT_FALSE(meter->Open());
    EXPECT_FALSE(meter->Muted());
    EXPECT_EQ(platform::MusicLevel(*meter), 0);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("no sound server"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("the music level stays 0"), std::string::npos) << said[0];
}

}  // namespace

namespace {

// A sound server that takes the connection and never answers: opening gives up
// after its bound instead of holding the caller.
TEST(PulseAudioMeter, AServerThatNeverAnswersGivesUp) {
    testsupport::TempDir dir;
    const std::string path = dir / "mute";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    testsupport::NoticeCapture notices;
    const std::vector<std::string>& said = notices.said;
    auto meter = platform::CreatePulseAudioMeter("unix:" + path);
    EXPECT_FALSE(meter->Open());
    EXPECT_EQ(platform::MusicLevel(*meter), 0);
    ::close(listener);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("no answer within 2 s"), std::string::npos) << said[0];
}

}  // namespace
