#pragma once
// The system's cryptography library: AES in CBC mode with PKCS#7 padding and
// the system random generator. Like the library it stands for, it exists only
// from Windows Vista on: LoadCryptoLibrary answers null for an older OS identity.
//
// Every driver request is sealed and opened with a key of its own: 128- and
// 256-bit keys run on the processor's AES instructions where it has them
// (Aesni.h), anything else through a cipher set up once per thread and only
// re-keyed per call. Random bytes come straight from the kernel's generator,
// through a per-thread pool refilled in large blocks that a forked child never
// shares with its parent. Objects hold no state of their own: all instances on
// one thread share that thread's set-up.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The same into a caller's buffer, which must hold the input's length plus
    // kAesBlockLength bytes; *outLength gets the bytes written. On failure
    // nothing of the output is left.
    virtual bool AesCbcEncryptTo(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                                 size_t clearLength, uint8_t* cipher, size_t capacity, size_t* outLength) = 0;
    virtual bool AesCbcDecryptTo(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipher,
                                 size_t cipherLength, uint8_t* clear, size_t capacity, size_t* outLength) = 0;
};

// The kernel's random generator, answering as getrandom(2) without flags does:
// the bytes written, or -1 with errno set. GenRandom fails, handing out
// nothing, when it cannot fill the whole draw.
class KernelRandom {
public:
    virtual ~KernelRandom() = default;
    virtual ssize_t GetRandom(void* buffer, size_t length) = 0;
};
KernelRandom& SystemKernelRandom();

std::unique_ptr<CryptoLibrary> LoadCryptoLibrary();
// The same library whatever the OS identity: the driver's own cryptography.
std::unique_ptr<CryptoLibrary> CreateKernelCrypto();
// The same over `random` (not owned; it must outlive the library).
std::unique_ptr<CryptoLibrary> CreateKernelCrypto(KernelRandom& random);

// Whether AES with 128- and 256-bit keys runs on the processor's AES
// instructions where it has them (the default), or always through the general
// library. Tests and benchmarks compare the two.
void UseProcessorAes(bool use);
bool UsesProcessorAes();

// Overwrites `length` bytes in a way the compiler keeps. Inline, so a wipe of
// a fixed size becomes a few stores: a sealed request makes a dozen of them.
inline void SecureZero(void* buffer, size_t length) {
    if (buffer == nullptr || length == 0) return;
    std::memset(buffer, 0, length);
    // The compiler must assume the zeros are read, so the stores stay.
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

}  // namespace platform
