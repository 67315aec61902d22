#include "devices/usb/Hidnames.h"

#include <cstdint>

namespace {

constexpr size_t kHashDigits = 16;

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// FNV-1a: small, and the same in every program and build.
uint64_t NameHash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string HidShareBaseName(std::string_view devicePath) {
    std::string base(devicePath);
    for (char& c : base)
        if (!IsAsciiAlnum(c)) c = '_';
    return base;
}

std::string HidShareObjectName(std::string_view baseName, std::string_view suffix) {
    if (baseName.size() + suffix.size() <= kHidMaxObjectName) return std::string(baseName) + std::string(suffix);
    static const char digits[] = "0123456789abcdef";
    std::string hash(kHashDigits, '0');
    uint64_t value = NameHash(baseName);
    for (size_t i = kHashDigits; i-- > 0; value >>= 4) hash[i] = digits[value & 0xF];
    const size_t room = kHidMaxObjectName - 1 - kHashDigits;
    const size_t keep = suffix.size() < room ? room - suffix.size() : 0;
    return std::string(baseName.substr(0, keep)) + "_" + hash + std::string(suffix);
}
