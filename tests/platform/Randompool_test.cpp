// The per-thread random pool over many refills: every draw the size of a
// sealed request's is new, whatever refill it came from or straddles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Forkedchild.h"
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

// The child's pool starts empty, so its first refill would be the parent's
// next one were the generator behind the pool carried over as it was.
TEST(RandomPool, AForkedChildsRefillIsNotItsParentsNext) {
    for (bool processorAes : {true, false}) {
        SCOPED_TRACE(processorAes ? "processor AES" : "library");
        platform::UseProcessorAes(processorAes);
        auto crypto = platform::CreateKernelCrypto();
        uint8_t first[16];
        ASSERT_TRUE(crypto->GenRandom(first, sizeof(first)));  // the parent's pool and generator are set up
        constexpr size_t kChildDraw = 64;
        ForkedChild child([&](int tell) {
            uint8_t mine[kChildDraw];
            if (!crypto->GenRandom(mine, sizeof(mine))) return 1;
            for (uint8_t byte : mine) ForkedChild::Tell(tell, static_cast<char>(byte));
            return 0;
        });
        // Past the rest of the parent's pool and its whole next refill.
        constexpr size_t kParentDraw = 512;
        std::vector<uint8_t> parent(80 * kParentDraw);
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
    platform::UseProcessorAes(true);
}

}  // namespace
