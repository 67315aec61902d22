// The per-thread random pool over many refills: every draw the size of a
// sealed request's is new, whatever refill it came from or straddles.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/Crypto.h"

namespace {

constexpr size_t kEnvelopeDraw = 104;
// Enough draws for several refills of the pool, whatever its block.
constexpr size_t kDraws = 1200;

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

}  // namespace
