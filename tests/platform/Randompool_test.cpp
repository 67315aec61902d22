// The per-thread random pool: every draw the size of a sealed request's is
// new, whatever refill it came from or straddles; a forked child never goes on
// with its parent's bytes; a kernel that cannot fill a draw fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Forkedchild.h"
#include "platform/Crypto.h"

namespace {

constexpr size_t kEnvelopeDraw = 104;
// Enough draws for several refills of the pool, whatever its block.
constexpr size_t kDraws = 2000;

std::vector<std::array<uint8_t, kEnvelopeDraw>> Draws(platform::CryptoLibrary& crypto, size_t count) {
    std::vector<std::array<uint8_t, kEnvelopeDraw>> out(count);
    for (auto& draw : out) {
        draw.fill(0);
        if (!crypto.GenRandom(draw.data(), draw.size())) return {};
    }
    return out;
}

// No draw repeats another, and none holds a run of 16 zero bytes (a wiped
// part of the pool handed out).
void ExpectAllNew(const std::vector<std::array<uint8_t, kEnvelopeDraw>>& draws) {
    std::set<std::array<uint8_t, kEnvelopeDraw>> seen;
    const std::array<uint8_t, 16> zeros{};
    for (size_t i = 0; i < draws.size(); ++i) {
        EXPECT_TRUE(seen.insert(draws[i]).second) << "draw " << i << " repeats an earlier one";
        for (size_t at = 0; at + zeros.size() <= kEnvelopeDraw; ++at)
            ASSERT_NE(std::memcmp(draws[i].data() + at, zeros.data(), zeros.size()), 0) << "draw " << i;
    }
}

TEST(RandomPool, DrawsAcrossManyRefillsAreAllNew) {
    auto crypto = platform::CreateKernelCrypto();
    // Odd sizes in between move every later draw across the refill boundaries.
    uint8_t odd[7];
    ASSERT_TRUE(crypto->GenRandom(odd, sizeof(odd)));
    const auto draws = Draws(*crypto, kDraws);
    ASSERT_EQ(draws.size(), kDraws);
    ExpectAllNew(draws);
}

TEST(RandomPoolThreads, TwoThreadsNeverGetTheSameBytes) {
    auto crypto = platform::CreateKernelCrypto();
    std::vector<std::array<uint8_t, kEnvelopeDraw>> first, second;
    std::thread a([&] { first = Draws(*crypto, kDraws / 2); });
    std::thread b([&] { second = Draws(*crypto, kDraws / 2); });
    a.join();
    b.join();
    ASSERT_EQ(first.size(), kDraws / 2);
    ASSERT_EQ(second.size(), kDraws / 2);
    first.insert(first.end(), second.begin(), second.end());
    ExpectAllNew(first);
}

// The mappings the kernel wipes in a forked child (the pools of the threads
// that drew, and whatever else of the process is wiped so): each one's start
// and flags from smaps.
std::map<std::string, std::set<std::string>> WipedOnForkMappings() {
    std::ifstream smaps("/proc/self/smaps");
    std::map<std::string, std::set<std::string>> found;
    std::string range;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find('-')) {
            range = line.substr(0, line.find(' '));
            continue;
        }
        if (!line.starts_with("VmFlags:")) continue;
        std::istringstream words(line.substr(8));
        std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (flags.count("wf")) found[range] = flags;
    }
    return found;
}

// Random bytes waiting to be handed out never reach a core dump: the pool a
// thread's first draw makes is the wiped mapping that was not there before.
TEST(RandomPool, ItsPagesAreLeftOutOfCoreDumps) {
    auto crypto = platform::CreateKernelCrypto();
    std::map<std::string, std::set<std::string>> before, after;
    bool drew = false;
    std::thread fresh([&] {
        before = WipedOnForkMappings();
        uint8_t draw[kEnvelopeDraw];
        drew = crypto->GenRandom(draw, sizeof(draw));
        after = WipedOnForkMappings();
    });
    fresh.join();
    ASSERT_TRUE(drew);
    int pools = 0;
    for (const auto& [range, flags] : after) {
        if (before.count(range)) continue;
        ++pools;
        EXPECT_EQ(flags.count("dd"), 1u) << "pool pages at " << range << " that a core dump holds";
    }
    EXPECT_EQ(pools, 1) << "the new thread's pool among the wiped mappings of /proc/self/smaps";
}

// A forked child must never hand out what its parent will: however it was
// made, its first draw is not among the parent's next bytes, pooled or not.
TEST(RandomPool, AForkedChildNeverContinuesItsParentsBytes) {
    struct Case {
        const char* name;
        ForkedChild::How how;
    };
    for (const Case& c : {Case{"fork", ForkedChild::How::Library}, Case{"bare clone", ForkedChild::How::BareClone}}) {
        SCOPED_TRACE(c.name);
        auto crypto = platform::CreateKernelCrypto();
        uint8_t first[16];
        ASSERT_TRUE(crypto->GenRandom(first, sizeof(first)));  // the parent's pool holds its next bytes
        constexpr size_t kChildDraw = 64;
        ForkedChild child(
            [&](int tell) {
                uint8_t mine[kChildDraw];
                if (!crypto->GenRandom(mine, sizeof(mine))) return 1;
                for (uint8_t byte : mine) ForkedChild::Tell(tell, static_cast<char>(byte));
                return 0;
            },
            c.how);
        // Past the rest of the parent's pool and its whole next refill.
        constexpr size_t kParentDraw = 512;
        std::vector<uint8_t> parent(300 * kParentDraw);
        for (size_t at = 0; at < parent.size(); at += kParentDraw)
            ASSERT_TRUE(crypto->GenRandom(parent.data() + at, kParentDraw));
        std::array<uint8_t, kChildDraw> fromChild{};
        for (uint8_t& byte : fromChild) byte = static_cast<uint8_t>(child.NextMessage());
        ASSERT_EQ(child.Join(), 0);
        for (size_t at = 0; at + 16 <= kChildDraw; at += 16)
            EXPECT_EQ(std::search(parent.begin(), parent.end(), fromChild.begin() + at, fromChild.begin() + at + 16),
                      parent.end())
                << "the child's bytes from " << at << " are among the parent's";
    }
}

// A kernel generator that answers from a script, then gives bytes of one
// value once it is told to work again.
class ScriptedKernel final : public platform::KernelRandom {
public:
    static constexpr uint8_t kByte = 0xA5;
    struct Answer {
        ssize_t result;  // bytes given (of kByte), or -1
        int error;       // errno with -1
    };

    explicit ScriptedKernel(std::vector<Answer> script) : script_(std::move(script)) {}
    void Work() { working_ = true; }
    size_t Calls() const { return calls_; }

    ssize_t GetRandom(void* buffer, size_t length) override {
        ++calls_;
        if (working_) {
            std::memset(buffer, kByte, length);
            return static_cast<ssize_t>(length);
        }
        const Answer answer = next_ < script_.size() ? script_[next_++] : Answer{-1, ENOSYS};
        if (answer.result < 0) {
            errno = answer.error;
            return -1;
        }
        const size_t given = std::min(length, static_cast<size_t>(answer.result));
        std::memset(buffer, kByte, given);
        return static_cast<ssize_t>(given);
    }

private:
    std::vector<Answer> script_;
    size_t next_ = 0;
    size_t calls_ = 0;
    bool working_ = false;
};

// A kernel that cannot fill the whole draw: the caller sees a failure and
// gets none of what came before it, whether the draw is pooled or direct;
// nothing is taken from elsewhere; the next draw, once the kernel answers,
// works.
// A few interruptions are waited through.
TEST(RandomPool, AnInterruptedDrawIsTriedAgain) {
    for (size_t size : {kEnvelopeDraw, size_t{1000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        ScriptedKernel kernel({{-1, EINTR}, {-1, EINTR}, {-1, EINTR}, {100000, 0}});
        auto crypto = platform::CreateKernelCrypto(kernel);
        std::vector<uint8_t> draw(size, 0);
        ASSERT_TRUE(crypto->GenRandom(draw.data(), draw.size()));
        EXPECT_EQ(draw, std::vector<uint8_t>(size, ScriptedKernel::kByte));
    }
}

TEST(RandomPool, AKernelThatCannotFillTheDrawFailsClosed) {
    struct Case {
        const char* name;
        std::vector<ScriptedKernel::Answer> script;
    };
    const Case cases[] = {
        {"no such system call", {{-1, ENOSYS}}},
        {"a part, then a refusal", {{40, 0}, {-1, EFAULT}}},
        {"interrupted, a part, then a refusal", {{-1, EINTR}, {600, 0}, {-1, EINVAL}}},
        {"a part, then nothing", {{40, 0}, {0, 0}}},
        // A storm of signals: the kernel would give bytes, but only after far
        // more interruptions than a draw waits through.
        {"interrupted again and again",
         [] {
             std::vector<ScriptedKernel::Answer> storm(100000, {-1, EINTR});
             storm.push_back({100000, 0});
             return storm;
         }()},
    };
    for (const Case& c : cases) {
        for (size_t size : {kEnvelopeDraw, size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            ScriptedKernel kernel(c.script);
            auto crypto = platform::CreateKernelCrypto(kernel);
            std::vector<uint8_t> draw(size, 0x5A);
            EXPECT_FALSE(crypto->GenRandom(draw.data(), draw.size()));
            EXPECT_EQ(draw, std::vector<uint8_t>(size, 0)) << "bytes were handed out";
            EXPECT_LT(kernel.Calls(), 100u) << "the kernel was asked again and again";
            kernel.Work();
            ASSERT_TRUE(crypto->GenRandom(draw.data(), draw.size()));
            EXPECT_EQ(draw, std::vector<uint8_t>(size, ScriptedKernel::kByte));
        }
    }
}

}  // namespace
