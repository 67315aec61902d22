#pragma once
// AES in CBC mode with PKCS#7 padding on the processor's AES instructions.
// Every sealed driver request brings a key of its own, so the key schedule is
// built on every call: here that is a few dozen instructions, where the general
// library spends most of a request on its per-key set-up. 128- and 256-bit keys
// only, and only where the processor has the instructions (Handles says so);
// Crypto.cpp takes the general library for everything else.
#include <cstddef>
#include <cstdint>

namespace platform::aesni {

// The processor has the AES instructions (asked once).
bool Supported();
// Supported() and a key length these functions take.
bool Handles(size_t keyLength);

// `cipher` needs room for clearLength rounded up to the next whole block
// (always at least one more byte); *cipherLength gets the bytes written.
bool CbcEncrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear, size_t clearLength,
                uint8_t* cipher, size_t* cipherLength);
// `clear` needs room for cipherLength bytes and may be `cipher` itself. False
// for a key length not handled, a length that is not whole blocks, or damaged
// padding; then nothing of the clear text is left in `clear`.
bool CbcDecrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipher, size_t cipherLength,
                uint8_t* clear, size_t* clearLength);

// AES-256 in counter mode under one key, for the random generator: the key
// schedule is made once and wiped when the object goes. Only where
// Supported() says so.
class CounterMode256 {
public:
    explicit CounterMode256(const uint8_t* key);
    ~CounterMode256();
    CounterMode256(const CounterMode256&) = delete;
    CounterMode256& operator=(const CounterMode256&) = delete;

    // `blocks` whole blocks into `out`: the encrypted big-endian 128-bit
    // counter (*high, *low) + 1, + 2, ...; the counter is left at the last
    // value used.
    void Blocks(uint64_t* high, uint64_t* low, uint8_t* out, size_t blocks) const;

private:
    alignas(16) uint8_t keys_[15 * 16];
};

}  // namespace platform::aesni
