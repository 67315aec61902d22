#pragma once
// The MD5 message digest of RFC 1321, over a context the caller holds, and the
// model key built on it: the name under which board-model files are indexed.
#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t count[2];  // message bits taken in so far, low word first
    uint32_t state[4];  // chaining values A to D
    uint8_t buffer[64];  // message bytes not yet transformed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t length);
// Pads, takes in the bit count and writes the 16-byte digest. The context is
// not cleared.
void MD5Final(MD5_CTX* context, uint8_t digest[16]);

// Internal steps, exposed for completeness.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
void MD5Encode(uint8_t* output, const uint32_t* input, uint32_t length);
void MD5Decode(uint32_t* output, const uint8_t* input, uint32_t length);

// The model key of a board model name (UTF-8): the name in the Windows-1252
// code page (characters it lacks become "?"), hashed without a terminating
// zero; digest bytes 4 to 11 as 16 upper-case hexadecimal digits.
std::string MD5ModelKey(const std::string& modelName);

