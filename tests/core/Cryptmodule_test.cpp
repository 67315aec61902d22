/*
 * Tests `TCryptography`'s AES encryption, its random number source and its failure statuses.
 * `AesEncrypt` draws a fresh IV each call. `Encrypt` takes the IV from the caller, either filling
 * a vector or a fixed buffer. A result is checked by decrypting it through the platform's kernel
 * crypto. When the identity says the OS is older than 6.0, every call reports `DllNotFound`.
 */
#include "core/Cryptmodule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Osidentity.h"

namespace {

// Forty clear bytes come out as 48 cipher bytes, the next whole number of 16-byte blocks.
TEST(CryptographyTest, EncryptsFortyBytesUnderAFreshIv) {
    TCryptography crypto;
    ASSERT_TRUE(crypto.IsLoaded());
    uint8_t key[32], clear[40];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>('A' + i % 16);
    std::memset(clear, 0x3C, sizeof(clear));
    std::vector<uint8_t> iv1, iv2, cipher1, cipher2;
    ASSERT_EQ(crypto.AesEncrypt(key, 32, clear, 40, &iv1, &cipher1), NtStatus::Success);
    ASSERT_EQ(crypto.AesEncrypt(key, 32, clear, 40, &iv2, &cipher2), NtStatus::Success);
    EXPECT_EQ(iv1.size(), 16u);
    EXPECT_EQ(cipher1.size(), 48u);
    // Two calls with the same key and clear text differ because each draws its own 16-byte IV.
    EXPECT_NE(iv1, iv2);
    EXPECT_NE(cipher1, cipher2);

    // The same IV gives the same cipher text: the IV is all that varies.
    std::vector<uint8_t> again;
    ASSERT_EQ(crypto.Encrypt(key, 32, iv1.data(), 16, clear, 40, &again), NtStatus::Success);
    EXPECT_EQ(again, cipher1);
    std::vector<uint8_t> back;
    // Decrypting the 48 bytes returns exactly the 40 clear bytes, so the padding added during
    // encryption is removed again.
    ASSERT_TRUE(platform::CreateKernelCrypto()->AesCbcDecrypt(key, 32, iv1.data(), cipher1.data(), 48, &back));
    EXPECT_EQ(back, std::vector<uint8_t>(clear, clear + 40));
}

TEST(CryptographyTest, BadArgumentsFailWithAStatus) {
    TCryptography crypto;
    uint8_t key[32] = {}, iv[16] = {}, clear[16] = {};
    std::vector<uint8_t> out;
    // A 20-byte key is not an AES key length. The call fails and leaves `out` empty.
    EXPECT_FALSE(NtSuccess(crypto.Encrypt(key, 20, iv, 16, clear, 16, &out)));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(NtSuccess(crypto.Encrypt(key, 32, iv, 8, clear, 16, &out)));
    EXPECT_FALSE(NtSuccess(crypto.GenRandom(nullptr, 4)));
}

TEST(CryptographyTest, TheBufferFormGivesTheSameCipherTextWithoutTheHeap) {
    TCryptography crypto;
    uint8_t key[32], iv[16], clear[40];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    std::memset(iv, 0x42, sizeof(iv));
    std::memset(clear, 0x3C, sizeof(clear));
    std::vector<uint8_t> expected;
    ASSERT_EQ(crypto.Encrypt(key, 32, iv, 16, clear, 40, &expected), NtStatus::Success);
    // Holds 56 bytes, 8 more than the 48 actually written.
    uint8_t cipher[56];
    uint32_t length = 0;
    ASSERT_EQ(crypto.Encrypt(key, 32, iv, 16, clear, 40, cipher, sizeof(cipher), &length), NtStatus::Success);
    EXPECT_EQ(std::vector<uint8_t>(cipher, cipher + length), expected);

    struct Case {
        const char* what;
        uint32_t keyLength, ivLength, capacity;
        uint32_t status;
    };
    // A capacity of 55 fails while 56 passes, so the buffer must hold the clear length plus one
    // block (40 + 16 = 56) even though only 48 bytes are written.
    for (const Case& c : {Case{"short buffer", 32, 16, 55, NtStatus::InvalidParameter},
                          Case{"short IV", 32, 8, 56, NtStatus::InvalidParameter},
                          Case{"odd key", 20, 16, 56, NtStatus::Unsuccessful}}) {
        // `length` is set to a nonzero value first, to show that every failure resets it to 0.
        length = 7;
        EXPECT_EQ(crypto.Encrypt(key, c.keyLength, iv, c.ivLength, clear, 40, cipher, c.capacity, &length), c.status)
            << c.what;
        EXPECT_EQ(length, 0u) << c.what;
    }
}

TEST(CryptographyTest, BeforeVistaEveryCallFails) {
    platform::OsIdentity xp;
    xp.majorVersion = 5;
    xp.minorVersion = 1;
    // The OS identity is faked as version 5.1 only while the object is built. It is reset before
    // any call, yet the calls still fail, so the check happens at construction.
    platform::SetOsIdentity(xp);
    TCryptography crypto;
    platform::ResetOsIdentity();
    EXPECT_FALSE(crypto.IsLoaded());
    uint8_t buffer[16] = {};
    std::vector<uint8_t> iv, cipher;
    EXPECT_EQ(crypto.GenRandom(buffer, 16), NtStatus::DllNotFound);
    EXPECT_EQ(crypto.AesEncrypt(buffer, 16, buffer, 16, &iv, &cipher), NtStatus::DllNotFound);
}

}  // namespace
