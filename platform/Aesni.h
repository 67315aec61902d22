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

}  // namespace platform::aesni
