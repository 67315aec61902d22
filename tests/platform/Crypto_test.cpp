/*
 * Tests the platform cryptography through its two providers: the general library from
 * LoadCryptoLibrary, whose presence depends on the OS identity, and CreateKernelCrypto, which is
 * always available. AES-CBC is checked against a standard vector and for PKCS#7 sizes, wrong keys
 * and refused lengths, in both the vector forms and the buffer forms that write into caller
 * memory. GenRandom is checked for distinct draws at several sizes and after a fork. The last test
 * overrides the OS identity and must restore it with ResetOsIdentity so that later tests see the
 * real one.
 */
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/Osidentity.h"
#include "Forkedchild.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    // Reads two characters at a time and stops when fewer than two remain, so an odd trailing
    // digit is dropped; "0a0b" gives {0x0a, 0x0b}. std::stoul throws on a pair that is not hex.
    for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
    return out;
}

TEST(CryptoTest, Aes256CbcMatchesTheStandardVectorAndPadsAFullBlock) {
    // CBC-AES256 example of NIST SP 800-38A (first block).
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
    const auto clear = Hex("6bc1bee22e409f96e93d7e117393172a");
    std::vector<uint8_t> cipher;
    ASSERT_TRUE(crypto->AesCbcEncrypt(key.data(), key.size(), iv.data(), clear.data(), clear.size(), &cipher));
    ASSERT_EQ(cipher.size(), 32u);  // PKCS#7 adds a whole block to a full one
    // Only the first block is compared, because the published vector has no block for the padding
    // that follows it.
    EXPECT_EQ(std::vector<uint8_t>(cipher.begin(), cipher.begin() + 16), Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));

    std::vector<uint8_t> back;
    ASSERT_TRUE(crypto->AesCbcDecrypt(key.data(), key.size(), iv.data(), cipher.data(), cipher.size(), &back));
    EXPECT_EQ(back, clear);
}

TEST(CryptoTest, FortyBytesBecomeFortyEightAndAWrongKeyDoesNotGiveThemBack) {
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    uint8_t key[32], wrong[32], iv[16], clear[40];
    for (int i = 0; i < 32; ++i) key[i] = wrong[i] = static_cast<uint8_t>(i);
    // The wrong key differs from the right one in a single bit of its last byte.
    wrong[31] ^= 1;
    std::memset(iv, 7, sizeof(iv));
    std::memset(clear, 0x5A, sizeof(clear));
    std::vector<uint8_t> cipher, back;
    ASSERT_TRUE(crypto->AesCbcEncrypt(key, 32, iv, clear, 40, &cipher));
    // Forty bytes are two whole blocks and eight bytes over, so padding adds eight bytes and the
    // total is 48.
    EXPECT_EQ(cipher.size(), 48u);
    const bool opened = crypto->AesCbcDecrypt(wrong, 32, iv, cipher.data(), cipher.size(), &back);
    // A wrong key may fail the padding check or pass it by chance with garbage; either outcome is
    // accepted as long as the original clear text does not come back.
    EXPECT_FALSE(opened && back == std::vector<uint8_t>(clear, clear + 40));
}

TEST(CryptoTest, RefusesKeysOfOtherLengthsAndCipherTextsThatAreNotWholeBlocks) {
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    uint8_t key[32] = {}, iv[16] = {}, data[40] = {};
    std::vector<uint8_t> out;
    // 31 bytes is no AES key length.
    EXPECT_FALSE(crypto->AesCbcEncrypt(key, 31, iv, data, 16, &out));
    // 40 is not a multiple of 16.
    EXPECT_FALSE(crypto->AesCbcDecrypt(key, 32, iv, data, 40, &out));
}

TEST(CryptoTest, RandomBytesDiffer) {
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(crypto->GenRandom(a, sizeof(a)));
    ASSERT_TRUE(crypto->GenRandom(b, sizeof(b)));
    // Two independent 32-byte draws match with negligible probability, so equality means the
    // source repeated itself.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST(CryptoTest, DrawsOfEverySizeDiffer) {
    // Small draws come from the thread's pool, large ones straight from the system.
    auto crypto = platform::CreateKernelCrypto();
    for (size_t size : {size_t{16}, size_t{104}, size_t{512}, size_t{513}, size_t{5000}}) {
        std::vector<uint8_t> a(size), b(size);
        ASSERT_TRUE(crypto->GenRandom(a.data(), a.size())) << size;
        ASSERT_TRUE(crypto->GenRandom(b.data(), b.size())) << size;
        // An equal pair would show reused bytes, and an all-zero draw would show a buffer left
        // unfilled.
        EXPECT_NE(a, b) << size;
        EXPECT_NE(a, std::vector<uint8_t>(size, 0)) << size;
    }
    // A zero-length request succeeds even with no buffer, but one byte into null is refused.
    EXPECT_TRUE(crypto->GenRandom(nullptr, 0));
    EXPECT_FALSE(crypto->GenRandom(nullptr, 1));
}

TEST(CryptoTest, AForkedChildNeverRepeatsItsParentsRandomBytes) {
    auto crypto = platform::CreateKernelCrypto();
    uint8_t first[16];
    ASSERT_TRUE(crypto->GenRandom(first, sizeof(first)));  // the pool now holds the parent's next bytes
    constexpr size_t kDraw = 64;
    // The lambda runs in the forked child, which inherits the parent's state, and sends each byte
    // back through ForkedChild::Tell; the parent reads them in order with NextMessage.
    ForkedChild child([&](int tell) {
        uint8_t mine[kDraw];
        if (!crypto->GenRandom(mine, sizeof(mine))) return 1;
        for (uint8_t byte : mine) ForkedChild::Tell(tell, static_cast<char>(byte));
        return 0;
    });
    std::array<uint8_t, kDraw> parent{}, fromChild{};
    // The parent draws after the fork, from the same state the child inherited, so identical bytes
    // would show that the child did not refresh what it inherited.
    ASSERT_TRUE(crypto->GenRandom(parent.data(), parent.size()));
    for (uint8_t& byte : fromChild) byte = static_cast<uint8_t>(child.NextMessage());
    ASSERT_EQ(child.Join(), 0);
    EXPECT_NE(fromChild, parent);
    // Not even a part of them: any 8 bytes in a row shared would be a copy.
    for (size_t i = 0; i + 8 <= kDraw; ++i)
        for (size_t j = 0; j + 8 <= kDraw; ++j)
            EXPECT_NE(std::memcmp(fromChild.data() + i, parent.data() + j, 8), 0) << i << " " << j;
}

TEST(CryptoTest, TheBufferFormsAgreeWithTheVectorFormsForEveryKeyLength) {
    // One thread keeps a set-up per key length and direction; interleaving them
    // shows none is used for another.
    auto crypto = platform::CreateKernelCrypto();
    uint8_t key[32], iv[16], clear[40];
    // The key bytes are 1, 4, 7 and so on; shorter key lengths use its leading bytes.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    std::memset(iv, 0x11, sizeof(iv));
    std::memset(clear, 0x5A, sizeof(clear));
    for (int round = 0; round < 2; ++round) {
        for (size_t keyLength : {size_t{32}, size_t{16}, size_t{24}}) {
            // Round 0 sets key[0] to 0 and round 1 sets it to 1, so a set-up kept from the first
            // round would give the wrong cipher text in the second.
            key[0] = static_cast<uint8_t>(round);  // a new key every round
            std::vector<uint8_t> expected;
            ASSERT_TRUE(crypto->AesCbcEncrypt(key, keyLength, iv, clear, sizeof(clear), &expected)) << keyLength;
            // 56 is the 40 input bytes plus one block, the room the buffer form demands.
            uint8_t cipher[56];
            size_t length = 0;
            ASSERT_TRUE(crypto->AesCbcEncryptTo(key, keyLength, iv, clear, sizeof(clear), cipher, sizeof(cipher),
                                                &length))
                << keyLength;
            ASSERT_EQ(length, 48u);
            EXPECT_EQ(std::vector<uint8_t>(cipher, cipher + length), expected) << keyLength;
            uint8_t back[64];
            // length is both the input count and the output count here; it goes in as 48 and must
            // come out as 40.
            ASSERT_TRUE(crypto->AesCbcDecryptTo(key, keyLength, iv, cipher, length, back, sizeof(back), &length));
            ASSERT_EQ(length, sizeof(clear));
            EXPECT_EQ(std::memcmp(back, clear, sizeof(clear)), 0) << keyLength;
        }
    }
}

TEST(CryptoTest, TheBufferFormsRefuseShortBuffersAndLeaveNothingOnFailure) {
    auto crypto = platform::CreateKernelCrypto();
    uint8_t key[32] = {}, wrong[32] = {}, iv[16] = {}, clear[40] = {};
    wrong[0] = 1;
    uint8_t cipher[56];
    size_t length = 99;
    // Output room for the input and one more block is needed.
    EXPECT_FALSE(crypto->AesCbcEncryptTo(key, 32, iv, clear, 40, cipher, 55, &length));
    // A refusal also resets the reported length, here from 99 to 0.
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(crypto->AesCbcEncryptTo(key, 32, iv, clear, 40, cipher, sizeof(cipher), &length));
    uint8_t back[64];
    // 63 is one byte short of the cipher length plus a block.
    EXPECT_FALSE(crypto->AesCbcDecryptTo(key, 32, iv, cipher, 48, back, 63, &length));
    EXPECT_FALSE(crypto->AesCbcDecryptTo(key, 32, iv, cipher, 40, back, sizeof(back), &length));  // not whole blocks
    // A wrong key fails on the padding (or, rarely, opens to nonsense); a failure leaves no clear text.
    std::memset(back, 0xEE, sizeof(back));
    if (!crypto->AesCbcDecryptTo(wrong, 32, iv, cipher, 48, back, sizeof(back), &length)) {
        EXPECT_EQ(length, 0u);
        // All 64 bytes must be zero, which covers the cipher length plus one block of room.
        for (size_t i = 0; i < 48 + 16; ++i) EXPECT_EQ(back[i], 0) << i;
    } else {
        EXPECT_NE(std::memcmp(back, clear, sizeof(clear)), 0);
    }
    // 20 bytes is not an AES key length.
    EXPECT_FALSE(crypto->AesCbcEncryptTo(key, 20, iv, clear, 40, cipher, sizeof(cipher), &length));
    EXPECT_FALSE(crypto->AesCbcEncryptTo(key, 32, iv, clear, 40, nullptr, sizeof(cipher), &length));
}

TEST(CryptoTest, TheLibraryIsAbsentBeforeVista) {
    struct Case {
        uint32_t platformId, major;
        bool present;
    };
    // Only the first two identities must leave the library absent; the driver provider must be
    // created for every one.
    for (const Case& c : {Case{1, 4, false}, Case{2, 5, false}, Case{2, 6, true}, Case{2, 10, true}}) {
        platform::OsIdentity os;
        os.platformId = c.platformId;
        os.majorVersion = c.major;
        platform::SetOsIdentity(os);
        EXPECT_EQ(platform::LoadCryptoLibrary() != nullptr, c.present) << c.platformId << "." << c.major;
        // The driver's own cryptography does not depend on the program's OS.
        EXPECT_TRUE(platform::CreateKernelCrypto());
    }
    // Restores the real identity so that later tests do not inherit the last case.
    platform::ResetOsIdentity();
}

}  // namespace
