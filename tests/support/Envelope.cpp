/*
 * Seals and opens test request packets. SealRequest fills the packet with random filler, then
 * writes the IV length, the IV, a random 16-byte R and the AES-CBC ciphertext at fixed offsets,
 * and OpenRequest reads those same offsets back. Both build the per-request key by copying R over
 * key bytes 13 to 28.
 */
#include "support/Envelope.h"

#include <cstring>
#include <stdexcept>

#include "platform/Crypto.h"

namespace testsupport {


uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

Key KeyFromText(const char* text) {
    Key key{};
    // The text must hold exactly key.size() characters; its terminating null is not copied, and
    // any other length throws.
    if (std::strlen(text) != key.size()) throw std::invalid_argument("key length");
    std::memcpy(key.data(), text, key.size());
    return key;
}

Packet SealRequest(const Key& key, uint32_t code, const void* block, size_t size) {
    auto crypto = platform::CreateKernelCrypto();
    Packet packet{};
    uint8_t r[16], iv[16];
    crypto->GenRandom(packet.data(), packet.size());
    crypto->GenRandom(r, sizeof(r));
    crypto->GenRandom(iv, sizeof(iv));
    Key requestKey = key;
    std::memcpy(requestKey.data() + 13, r, 16);
    // The clear text is 40 bytes: the code at 0, four zero bytes, then the block at 8, so size
    // must not exceed 32.
    uint8_t plain[40] = {};
    std::memcpy(plain, &code, 4);
    std::memcpy(plain + 8, block, size);
    std::vector<uint8_t> cipher;
    if (!crypto->AesCbcEncrypt(requestKey.data(), requestKey.size(), iv, plain, sizeof(plain), &cipher))
        throw std::runtime_error("encrypt");
    const auto put = [&](size_t at, uint32_t v) { std::memcpy(packet.data() + at, &v, 4); };
    put(2, 16);
    std::memcpy(packet.data() + 6, iv, 16);
    std::memcpy(packet.data() + 27, r, 16);
    // The ciphertext is right-aligned to end just before the length field at 98, so a 48-byte
    // ciphertext would fill bytes 50 to 97.
    std::memcpy(packet.data() + (104 - 6 - cipher.size()), cipher.data(), cipher.size());
    put(98, static_cast<uint32_t>(cipher.size()));
    return packet;
}

std::optional<Opened> OpenRequest(const Key& key, const uint8_t* packet) {
    const uint32_t ivLength = ReadLe32(packet + 2);
    const uint32_t cipherLength = ReadLe32(packet + 98);
    // A length above 98 would put the ciphertext start before offset 0, so it is rejected before
    // any pointer arithmetic.
    if (ivLength != 16 || cipherLength == 0 || cipherLength > 98) return std::nullopt;
    Key requestKey = key;
    std::memcpy(requestKey.data() + 13, packet + 27, 16);
    std::vector<uint8_t> clear;
    auto crypto = platform::CreateKernelCrypto();
    if (!crypto->AesCbcDecrypt(requestKey.data(), requestKey.size(), packet + 6, packet + (104 - 6 - cipherLength),
                               cipherLength, &clear) ||
        clear.size() != 40)
        return std::nullopt;
    return Opened{ReadLe32(clear.data()), std::vector<uint8_t>(clear.begin() + 8, clear.end())};
}

}  // namespace testsupport
