#pragma once
// The sealed driver request, built and opened the way the driver interface
// lays it out, independently of the program's own sealing code.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Drvinterface.h"

namespace testsupport {

using Packet = std::array<uint8_t, platform::envelope::kSize>;
using Key = std::array<uint8_t, platform::kDriverKeyLength>;

// Seals `block` under `code` with `key` (R, IV and filler drawn at random).
Packet SealRequest(const Key& key, uint32_t code, const void* block, size_t size);

struct Opened {
    uint32_t code;
    std::vector<uint8_t> request;  // the 32 request bytes of the clear text
};
// Opens a packet with `key`; nothing when it does not decrypt.
std::optional<Opened> OpenRequest(const Key& key, const uint8_t* packet);

uint32_t ReadLe32(const uint8_t* p);
Key KeyFromText(const char* text);

}  // namespace testsupport
