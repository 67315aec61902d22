#pragma once
// The thin binding to the system's cryptography library that seals driver
// requests: system random bytes and AES-256-CBC with PKCS#7 padding. Results
// are NTSTATUS codes (0 success).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Crypto.h"

namespace NtStatus {
constexpr uint32_t Success = 0;
constexpr uint32_t Unsuccessful = 0xC0000001;
constexpr uint32_t NoMemory = 0xC0000017;
constexpr uint32_t InvalidParameter = 0xC000000D;
constexpr uint32_t DllNotFound = 0xC0000135;
}  // namespace NtStatus

constexpr bool NtSuccess(uint32_t status) { return status < 0x80000000u; }

class TCryptography {
public:
    // Binds the library; a missing library (before Vista) makes every call fail.
    TCryptography();
    ~TCryptography();
    TCryptography(const TCryptography&) = delete;
    TCryptography& operator=(const TCryptography&) = delete;

    bool IsLoaded() const { return library_ != nullptr; }

    // System-preferred generator.
    uint32_t GenRandom(void* buffer, uint32_t length);
    // Encrypts with a fresh random IV of the cipher's block length.
    uint32_t AesEncrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* clear, uint32_t clearLength,
                        std::vector<uint8_t>* iv, std::vector<uint8_t>* cipher);
    // Encrypts under a given IV, with block padding; wipes the output on failure.
    uint32_t Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength,
                     const uint8_t* clear, uint32_t clearLength, std::vector<uint8_t>* cipher);
    // The same into the caller's buffer (the driver path: no heap), which must
    // hold clearLength plus one block; *cipherLength gets the bytes written.
    uint32_t Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength,
                     const uint8_t* clear, uint32_t clearLength, uint8_t* cipher, uint32_t capacity,
                     uint32_t* cipherLength);

private:
    std::unique_ptr<platform::CryptoLibrary> library_;
};
