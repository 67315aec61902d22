#pragma once
// The system's cryptography library: AES in CBC mode with PKCS#7 padding and
// the system random generator. Like the library it stands for, it exists only
// from Windows Vista on: LoadCryptoLibrary answers null for an older OS identity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

constexpr size_t kAesBlockLength = 16;

class CryptoLibrary {
public:
    virtual ~CryptoLibrary() = default;
    virtual bool GenRandom(void* buffer, size_t length) = 0;
    // Key of 16, 24 or 32 bytes; IV of kAesBlockLength bytes.
    virtual bool AesCbcEncrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                               size_t clearLength, std::vector<uint8_t>* cipher) = 0;
    // False for a wrong key or damaged padding.
    virtual bool AesCbcDecrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipher,
                               size_t cipherLength, std::vector<uint8_t>* clear) = 0;
};

std::unique_ptr<CryptoLibrary> LoadCryptoLibrary();
// The same library whatever the OS identity: the driver's own cryptography.
std::unique_ptr<CryptoLibrary> CreateKernelCrypto();

// Overwrites `length` bytes in a way the compiler keeps.
void SecureZero(void* buffer, size_t length);

}  // namespace platform
