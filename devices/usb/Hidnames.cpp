/*
 * Turns a device path into the base of its shared objects' names, and fits base plus suffix within
 * the name limit.
 */
#include "devices/usb/Hidnames.h"

#include <cstdint>

#include "platform/Namedobjects.h"

namespace {

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string HidShareBaseName(std::string_view devicePath) {
    std::string base(devicePath);
    for (char& c : base)
        if (!IsAsciiAlnum(c)) c = '_';
    return base;
}

std::string HidShareObjectName(std::string_view baseName, std::string_view suffix) {
    if (baseName.size() + suffix.size() <= kHidMaxObjectName) return std::string(baseName) + std::string(suffix);
    const std::string hash = platform::NameHashText(baseName);
    // With 16 hash digits the room is 238, so a 37-character suffix keeps 201 base characters: 201
    // + 1 + 16 + 37 = 255.
    const size_t room = kHidMaxObjectName - 1 - platform::kNameHashDigits;
    const size_t keep = suffix.size() < room ? room - suffix.size() : 0;
    return std::string(baseName.substr(0, keep)) + "_" + hash + std::string(suffix);
}
