#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Osidentity.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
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
    wrong[31] ^= 1;
    std::memset(iv, 7, sizeof(iv));
    std::memset(clear, 0x5A, sizeof(clear));
    std::vector<uint8_t> cipher, back;
    ASSERT_TRUE(crypto->AesCbcEncrypt(key, 32, iv, clear, 40, &cipher));
    EXPECT_EQ(cipher.size(), 48u);
    const bool opened = crypto->AesCbcDecrypt(wrong, 32, iv, cipher.data(), cipher.size(), &back);
    EXPECT_FALSE(opened && back == std::vector<uint8_t>(clear, clear + 40));
}

TEST(CryptoTest, RefusesKeysOfOtherLengthsAndCipherTextsThatAreNotWholeBlocks) {
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    uint8_t key[32] = {}, iv[16] = {}, data[40] = {};
    std::vector<uint8_t> out;
    EXPECT_FALSE(crypto->AesCbcEncrypt(key, 31, iv, data, 16, &out));
    EXPECT_FALSE(crypto->AesCbcDecrypt(key, 32, iv, data, 40, &out));
}

TEST(CryptoTest, RandomBytesDiffer) {
    auto crypto = platform::LoadCryptoLibrary();
    ASSERT_TRUE(crypto);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(crypto->GenRandom(a, sizeof(a)));
    ASSERT_TRUE(crypto->GenRandom(b, sizeof(b)));
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST(CryptoTest, TheLibraryIsAbsentBeforeVista) {
    struct Case {
        uint32_t platformId, major;
        bool present;
    };
    for (const Case& c : {Case{1, 4, false}, Case{2, 5, false}, Case{2, 6, true}, Case{2, 10, true}}) {
        platform::OsIdentity os;
        os.platformId = c.platformId;
        os.majorVersion = c.major;
        platform::SetOsIdentity(os);
        EXPECT_EQ(platform::LoadCryptoLibrary() != nullptr, c.present) << c.platformId << "." << c.major;
        // The driver's own cryptography does not depend on the program's OS.
        EXPECT_TRUE(platform::CreateKernelCrypto());
    }
    platform::ResetOsIdentity();
}

}  // namespace
