// The generator against the same construction computed here step by step on
// the general library's AES-256, for seeds the test gives.
#include "platform/Ctrdrbg.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSeedLength = platform::Ctrdrbg::kSeedLength;
// The largest output one request of the construction may give.
constexpr size_t kMostPerRequest = 65536;

Bytes Pattern(size_t length, unsigned seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed * 151 + i * 37 + (i >> 2));
    return out;
}

// Instantiate, reseed and generate of the counter-mode construction with
// AES-256 and no derivation function, one AES block per library call.
class Reference {
public:
    Reference() : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {}

    void Instantiate(const Bytes& seed) {
        key_.assign(32, 0);
        v_.assign(16, 0);
        Update(seed);
    }
    void Reseed(const Bytes& seed) { Update(seed); }
    Bytes Generate(size_t length) {
        Bytes out;
        while (out.size() < length) {
            const Bytes block = NextBlock();
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(length);
        Update(Bytes(kSeedLength, 0));
        return out;
    }
    // A longer draw is split into requests the construction allows.
    Bytes GenerateSplit(size_t length) {
        Bytes out;
        while (out.size() < length) {
            const Bytes part = Generate(std::min(length - out.size(), kMostPerRequest));
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

private:
    Bytes NextBlock() {
        for (size_t i = v_.size(); i-- > 0;)
            if (++v_[i] != 0) break;
        Bytes out(16 + 16);
        int written = 0;
        if (EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ecb(), nullptr, key_.data(), nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1 ||
            EVP_EncryptUpdate(ctx_.get(), out.data(), &written, v_.data(), 16) != 1 || written != 16)
            ADD_FAILURE() << "the library's AES-256 failed";
        out.resize(16);
        return out;
    }
    void Update(const Bytes& provided) {
        Bytes temp;
        while (temp.size() < kSeedLength) {
            const Bytes block = NextBlock();
            temp.insert(temp.end(), block.begin(), block.end());
        }
        for (size_t i = 0; i < kSeedLength; ++i) temp[i] ^= provided[i];
        key_.assign(temp.begin(), temp.begin() + 32);
        v_.assign(temp.begin() + 32, temp.end());
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
    Bytes key_, v_;
};

// Seed material the test chooses, handed out in order; counts what was asked.
struct Seeds {
    Seeds() = default;
    Seeds(std::initializer_list<Bytes> seeds) : queue(seeds) {}
    std::deque<Bytes> queue;
    int asked = 0;
    platform::Ctrdrbg::SeedSource Source() {
        return [this](uint8_t* out, size_t length) {
            ++asked;
            if (queue.empty() || queue.front().size() != length) return false;
            std::memcpy(out, queue.front().data(), length);
            queue.pop_front();
            return true;
        };
    }
};

Bytes Draw(platform::Ctrdrbg& generator, size_t length) {
    Bytes out(length, 0xAA);
    if (!generator.Generate(out.data(), out.size())) return {};
    return out;
}

class CtrdrbgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::Ctrdrbg::Supported()) GTEST_SKIP() << "the processor has no AES instructions";
    }
};

TEST_F(CtrdrbgTest, MatchesTheConstructionThroughGenerateAndReseed) {
    const Bytes first = Pattern(kSeedLength, 3), second = Pattern(kSeedLength, 9);
    Seeds seeds{first, second};
    platform::Ctrdrbg generator(seeds.Source());
    Reference reference;
    reference.Instantiate(first);
    // A part block, whole blocks past the four-at-a-time run, a single byte,
    // and more than one request's most.
    for (size_t length : {size_t{40}, size_t{112}, size_t{1}, size_t{70000}})
        EXPECT_EQ(Draw(generator, length), reference.GenerateSplit(length)) << length;
    EXPECT_EQ(seeds.asked, 1);
    ASSERT_TRUE(generator.Reseed());
    reference.Reseed(second);
    EXPECT_EQ(Draw(generator, 33), reference.Generate(33));
    EXPECT_EQ(Draw(generator, 16384), reference.Generate(16384));
    EXPECT_EQ(seeds.asked, 2);
}

TEST_F(CtrdrbgTest, DifferentSeedsGiveDifferentOutput) {
    Bytes other = Pattern(kSeedLength, 3);
    other.back() ^= 1;
    Seeds a{Pattern(kSeedLength, 3)}, b{other};
    platform::Ctrdrbg first(a.Source()), second(b.Source());
    const Bytes fromFirst = Draw(first, 64), fromSecond = Draw(second, 64);
    ASSERT_EQ(fromFirst.size(), 64u);
    ASSERT_EQ(fromSecond.size(), 64u);
    EXPECT_NE(fromFirst, fromSecond);
}

struct BoundCase {
    const char* name;
    size_t drawLength;
    size_t drawsPerSeed;
};
// 1 MiB in pool-sized draws, and 65536 draws of a byte.
constexpr BoundCase kBounds[] = {
    {"bytes", 16384, platform::Ctrdrbg::kBytesPerSeed / 16384},
    {"calls", 1, platform::Ctrdrbg::kCallsPerSeed},
};

TEST_F(CtrdrbgTest, ReseedsOnceItsBoundOfBytesOrCallsIsReached) {
    for (const BoundCase& c : kBounds) {
        SCOPED_TRACE(c.name);
        const Bytes first = Pattern(kSeedLength, 5), second = Pattern(kSeedLength, 6);
        Seeds seeds{first, second};
        platform::Ctrdrbg generator(seeds.Source());
        Reference reference;
        reference.Instantiate(first);
        Bytes out(c.drawLength);
        for (size_t i = 0; i < c.drawsPerSeed; ++i) {
            ASSERT_TRUE(generator.Generate(out.data(), out.size()));
            reference.Generate(c.drawLength);
        }
        EXPECT_EQ(seeds.asked, 1);
        // The next draw comes from the state reseeded with the second seed.
        reference.Reseed(second);
        EXPECT_EQ(Draw(generator, c.drawLength), reference.Generate(c.drawLength));
        EXPECT_EQ(seeds.asked, 2);
    }
}

TEST_F(CtrdrbgTest, WithoutASeedGivesNothingAndAfterForgetSeedsAfresh) {
    const Bytes first = Pattern(kSeedLength, 7), second = Pattern(kSeedLength, 8);
    Seeds seeds;
    platform::Ctrdrbg generator(seeds.Source());
    Bytes out(64, 0xAA);
    EXPECT_FALSE(generator.Generate(out.data(), out.size()));
    EXPECT_EQ(out, Bytes(64, 0));
    EXPECT_FALSE(generator.Reseed());

    seeds.queue = {first, second};
    Reference reference;
    reference.Instantiate(first);
    EXPECT_EQ(Draw(generator, 64), reference.Generate(64));
    // Forgotten: a new instance from the next seed, not a reseed of the old state.
    generator.Forget();
    Reference fresh;
    fresh.Instantiate(second);
    EXPECT_EQ(Draw(generator, 64), fresh.Generate(64));
    EXPECT_EQ(seeds.asked, 4);
}

}  // namespace
