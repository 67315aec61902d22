/*
 * Checks the processor-instruction AES-CBC routines in platform::aesni against the OpenSSL EVP
 * functions and against published single-block and chained vectors. It also covers PKCS padding on
 * both sides, decryption in place, refusal of bad padding and bad arguments, and agreement of the
 * library crypto object whether processor AES is switched on or off. Reference wraps EVP as the
 * expected answer, while Pattern and KeyFor build inputs that are the same on every run. The
 * fixture skips every test of its own when the processor lacks the instructions. The last test
 * uses a plain TEST and runs on any processor.
 */
#include "platform/Aesni.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/Crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The general library's answer, one-shot; `padding` false takes and gives whole blocks as they are.
bool Reference(bool encrypt, const Bytes& key, const uint8_t* iv, const Bytes& in, bool padding, Bytes* out) {
    // Chooses the cipher from the key length: 16 gives AES-128, 24 gives AES-192, and any other
    // length falls through to AES-256, so callers pass only 16, 24 or 32.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Leaves room for the input plus one block, which is the most padding can add when encrypting.
    // Decryption only ever shrinks the data.
    out->assign(in.size() + 16, 0);
    int first = 0, last = 0;
    // The chain stops at the first step that fails. With padding on, a decrypt whose last block
    // holds bad padding fails at EVP_CipherFinal_ex, and the padding test uses that as its
    // reference verdict.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out->data(), &first, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out->data() + first, &last) != 1)
        return false;
    // first + last is the real output size. For example, 17 bytes encrypted with padding give 16
    // bytes from Update and 16 from Final, 32 in all.
    out->resize(static_cast<size_t>(first + last));
    return true;
}

// Builds bytes that repeat on every run: seed*131 + i*29 + i/8, cut to 8 bits. With seed 2 at i 9
// that is 262 + 261 + 1 = 524, stored as 12.
Bytes Pattern(size_t length, unsigned seed) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed * 131 + i * 29 + (i >> 3));
    return out;
}

class AesniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all, so no test in this fixture
        // reaches the instructions on a processor without them.
        if (!platform::aesni::Supported()) GTEST_SKIP() << "the processor has no AES instructions";
    }
};

// A key length and a seed. KeyFor treats seeds 0 and 1 specially.
struct KeyCase {
    size_t keyLength;
    unsigned seed;
};
// All-zero, all-ones and patterned keys of both lengths; the round constants
// only show up wrong with keys that exercise every round.
constexpr KeyCase kKeys[] = {{16, 0}, {16, 1}, {16, 77}, {32, 0}, {32, 1}, {32, 200}};

// Seed 0 gives an all-zero key, seed 1 a key of all 0xFF bytes, and any other seed a Pattern key.
Bytes KeyFor(const KeyCase& c) {
    if (c.seed == 0) return Bytes(c.keyLength, 0);
    if (c.seed == 1) return Bytes(c.keyLength, 0xFF);
    return Pattern(c.keyLength, c.seed);
}

// Runs 6 keys × 2 IVs × 8 lengths = 96 cases. The lengths cover empty input, input shorter than a
// block, exactly one block, one byte past a block, and several blocks.
TEST_F(AesniTest, MatchesTheGeneralLibraryForEveryKeyIvAndLength) {
    for (const KeyCase& k : kKeys) {
        const Bytes key = KeyFor(k);
        for (unsigned ivSeed : {0u, 5u}) {
            const Bytes iv = ivSeed == 0 ? Bytes(16, 0) : Pattern(16, ivSeed);
            for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{40}, size_t{64},
                                  size_t{200}}) {
                SCOPED_TRACE(testing::Message() << "key " << k.keyLength << "/" << k.seed << " iv " << ivSeed
                                                << " length " << length);
                // Adds 3 to the seed so that the clear text is not the same bytes as a patterned
                // key.
                const Bytes clear = Pattern(length, k.seed + 3);
                Bytes expected;
                // With padding the expected size is always the next multiple of 16 above the
                // length: 0 gives 16, 16 gives 32, and 200 gives 208.
                ASSERT_TRUE(Reference(true, key, iv.data(), clear, true, &expected));
                // length + 16 is room enough for the padded output. The 0xEE fill makes any byte
                // left unwritten stand out in a mismatch.
                Bytes cipher(length + 16, 0xEE);
                size_t cipherLength = 0;
                ASSERT_TRUE(platform::aesni::CbcEncrypt(key.data(), key.size(), iv.data(), clear.data(), clear.size(),
                                                        cipher.data(), &cipherLength));
                // CbcEncrypt must pad exactly as the reference does, so the lengths agree before
                // the bytes are compared.
                ASSERT_EQ(cipherLength, expected.size());
                cipher.resize(cipherLength);
                EXPECT_EQ(cipher, expected);

                // The padded cipher text is never shorter than the clear text, so a buffer of
                // cipherLength holds the result.
                Bytes back(cipherLength, 0xEE);
                size_t clearLength = 0;
                ASSERT_TRUE(platform::aesni::CbcDecrypt(key.data(), key.size(), iv.data(), cipher.data(),
                                                        cipher.size(), back.data(), &clearLength));
                // Trims the buffer to the unpadded length that the decryptor reports.
                back.resize(clearLength);
                EXPECT_EQ(back, clear);
            }
        }
    }
}

// With a zero IV, the first CBC block equals a plain block encryption, so the first 16 output
// bytes can be compared with a single-block vector.
TEST_F(AesniTest, MatchesTheStandardVectors) {
    // FIPS-197 appendix C: one block, no chaining.
    struct Case {
        Bytes key;
        Bytes cipher;
    };
    const Bytes clear = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    Bytes key128(16), key256(32);
    for (size_t i = 0; i < 32; ++i) {
        if (i < 16) key128[i] = static_cast<uint8_t>(i);
        key256[i] = static_cast<uint8_t>(i);
    }
    const Case vectors[] = {
        {key128, {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}},
        {key256, {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89}},
    };
    const uint8_t zeroIv[16] = {};
    for (const Case& c : vectors) {
        // 32 bytes, because 16 bytes of clear text gain a whole block of padding.
        uint8_t cipher[32];
        size_t length = 0;
        ASSERT_TRUE(platform::aesni::CbcEncrypt(c.key.data(), c.key.size(), zeroIv, clear.data(), clear.size(), cipher,
                                                &length));
        ASSERT_EQ(length, 32u);
        // Only the first block is checked, since the second one is the encrypted padding. The key
        // size names the failing vector.
        EXPECT_EQ(Bytes(cipher, cipher + 16), c.cipher) << c.key.size();
    }
}

TEST_F(AesniTest, MatchesTheStandardCbcVectorsOverFourChainedBlocks) {
    // SP 800-38A F.2.1 and F.2.5: CBC with AES-128 and AES-256, the same
    // four clear blocks; every round key of both schedules shows in them.
    const auto hex = [](const char* text) {
        // Reads two characters at a time and stops at the terminator. A lone trailing character is
        // ignored.
        Bytes out;
        for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
        return out;
    };
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes clear = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        const Bytes key = hex(c.key);
        SCOPED_TRACE(key.size());
        // 64 bytes of clear text plus room for the padding block.
        Bytes cipher(clear.size() + 16);
        size_t cipherLength = 0;
        ASSERT_TRUE(platform::aesni::CbcEncrypt(key.data(), key.size(), iv.data(), clear.data(), clear.size(),
                                                cipher.data(), &cipherLength));
        ASSERT_EQ(cipherLength, clear.size() + 16);  // a whole block of padding
        // Only the four chained blocks are in the vectors, so the padding block that follows them
        // goes unchecked.
        EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), hex(c.cipher));

        Bytes back(cipherLength);
        size_t backLength = 0;
        ASSERT_TRUE(platform::aesni::CbcDecrypt(key.data(), key.size(), iv.data(), cipher.data(), cipherLength,
                                                back.data(), &backLength));
        back.resize(backLength);
        EXPECT_EQ(back, clear);
    }
}

// Decrypts with the same buffer as source and destination.
TEST_F(AesniTest, DecryptsInPlace) {
    const Bytes key = Pattern(32, 9), iv = Pattern(16, 4), clear = Pattern(45, 2);
    Bytes buffer(64);
    size_t length = 0;
    ASSERT_TRUE(platform::aesni::CbcEncrypt(key.data(), 32, iv.data(), clear.data(), clear.size(), buffer.data(), &length));
    // 45 bytes round up to 48 with 3 bytes of padding.
    ASSERT_EQ(length, 48u);
    // length is passed in as the cipher size and written back as the clear size in the same call.
    ASSERT_TRUE(platform::aesni::CbcDecrypt(key.data(), 32, iv.data(), buffer.data(), length, buffer.data(), &length));
    ASSERT_EQ(length, clear.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 45), clear);
}

TEST_F(AesniTest, RefusesDamagedPaddingAndLeavesNoClearText) {
    // Last blocks made exactly as given, then sealed without padding of their own.
    struct Case {
        const char* what;
        uint8_t tail[16];
        bool opens;
        size_t clearLength;  // of the two blocks, when it opens
    };
    // Each tail becomes the second clear block. Its last byte n is read as the pad length, and the
    // block opens only if n is between 1 and 16 and the last n bytes all equal n. For example, a
    // pad of three leaves 32 - 3 = 29 bytes.
    const Case cases[] = {
        {"pad of one", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1}, true, 31},
        {"whole block of padding", {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}, true, 16},
        {"pad of three", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3}, true, 29},
        {"pad of zero", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, false, 0},
        {"pad longer than a block", {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17}, false, 0},
        {"pad bytes that differ", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 4, 4}, false, 0},
        {"first pad byte differs", {15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}, false, 0},
    };
    // The two patterned keys, one of 16 bytes and one of 32.
    for (const KeyCase& k : {kKeys[2], kKeys[5]}) {
        const Bytes key = KeyFor(k), iv = Pattern(16, 8);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", key " << k.keyLength);
            // One block of pattern, then the tail over the second (written in place: an insert
            // that grows the vector trips GCC 12's -Warray-bounds at -O3).
            Bytes clear = Pattern(32, 6);
            std::copy(std::begin(c.tail), std::end(c.tail), clear.begin() + 16);
            Bytes cipher;
            // With padding off, the 32 bytes become exactly two cipher blocks, so the tail's own
            // bytes are what the decrypt checks as padding.
            ASSERT_TRUE(Reference(true, key, iv.data(), clear, false, &cipher));
            Bytes expected;
            // OpenSSL's verdict is checked against each case's flag, so the table itself is
            // confirmed.
            const bool referenceOpens = Reference(false, key, iv.data(), cipher, true, &expected);
            EXPECT_EQ(referenceOpens, c.opens);

            // The 0xEE fill and the length of 99 show whether the decryptor writes its output and
            // its length.
            Bytes back(32, 0xEE);
            size_t length = 99;
            const bool opens = platform::aesni::CbcDecrypt(key.data(), key.size(), iv.data(), cipher.data(),
                                                           cipher.size(), back.data(), &length);
            ASSERT_EQ(opens, c.opens);
            if (opens) {
                EXPECT_EQ(length, c.clearLength);
                EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(length)), expected);
            } else {
                // On refusal all 32 output bytes must be zero: no decrypted block is left in the
                // caller's buffer.
                EXPECT_EQ(back, Bytes(32, 0));
            }
        }
    }
}

TEST_F(AesniTest, RefusesWhatItDoesNotTake) {
    const Bytes key = Pattern(32, 1), iv = Pattern(16, 2), data = Pattern(48, 3);
    uint8_t out[64];
    size_t length = 0;
    EXPECT_FALSE(platform::aesni::Handles(24));  // 192-bit keys stay with the general library
    EXPECT_FALSE(platform::aesni::Handles(0));
    EXPECT_TRUE(platform::aesni::Handles(16));
    EXPECT_TRUE(platform::aesni::Handles(32));
    // A 24-byte key is refused by CbcEncrypt, in line with Handles(24).
    EXPECT_FALSE(platform::aesni::CbcEncrypt(key.data(), 24, iv.data(), data.data(), 16, out, &length));
    EXPECT_FALSE(platform::aesni::CbcDecrypt(key.data(), 32, iv.data(), data.data(), 40, out, &length));  // not whole blocks
    // Zero bytes are refused, since a padded cipher text holds at least one block.
    EXPECT_FALSE(platform::aesni::CbcDecrypt(key.data(), 32, iv.data(), data.data(), 0, out, &length));
    // A null key, null clear text or null IV is each refused.
    EXPECT_FALSE(platform::aesni::CbcEncrypt(nullptr, 32, iv.data(), data.data(), 16, out, &length));
    EXPECT_FALSE(platform::aesni::CbcEncrypt(key.data(), 32, iv.data(), nullptr, 16, out, &length));
    EXPECT_FALSE(platform::aesni::CbcDecrypt(key.data(), 32, nullptr, data.data(), 48, out, &length));
}

// The library object gives the same bytes either way, so a sealed request made
// on one processor opens on any other.
TEST(CryptoProcessorAes, TheLibraryAgreesWithAndWithoutTheProcessorsInstructions) {
    // UseProcessorAes switches, for the process, which path this object takes.
    auto crypto = platform::CreateKernelCrypto();
    for (const KeyCase& k : kKeys) {
        const Bytes key = KeyFor(k), iv = Pattern(16, k.seed + 1), clear = Pattern(40, k.seed);
        Bytes fast, general, back;
        platform::UseProcessorAes(true);
        ASSERT_TRUE(crypto->AesCbcEncrypt(key.data(), key.size(), iv.data(), clear.data(), clear.size(), &fast));
        platform::UseProcessorAes(false);
        // Switching off must read back as off on any processor.
        EXPECT_FALSE(platform::UsesProcessorAes());
        ASSERT_TRUE(crypto->AesCbcEncrypt(key.data(), key.size(), iv.data(), clear.data(), clear.size(), &general));
        EXPECT_EQ(fast, general) << k.keyLength << "/" << k.seed;
        // Cipher text from the processor path must open on the general path.
        ASSERT_TRUE(crypto->AesCbcDecrypt(key.data(), key.size(), iv.data(), fast.data(), fast.size(), &back));
        EXPECT_EQ(back, clear);
        // Switches back on so that the next key and later tests start on the processor path. It
        // also decrypts the general output that way.
        platform::UseProcessorAes(true);
        back.clear();
        ASSERT_TRUE(crypto->AesCbcDecrypt(key.data(), key.size(), iv.data(), general.data(), general.size(), &back));
        EXPECT_EQ(back, clear);
        // Switching on takes effect only where the instructions exist, so the reading equals
        // Supported().
        EXPECT_EQ(platform::UsesProcessorAes(), platform::aesni::Supported());
    }
}

}  // namespace
