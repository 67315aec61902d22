#pragma once
// The XML description a lighting-HAL device object gives of itself, read into
// plain records. Numbers whose element is absent stay 0; lists keep document order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

struct LedEffect {
    std::string name;
    int32_t id = 0;
    bool synchronizable = false;
};

struct LedDeviceInfo {
    std::string name;
    int32_t id = 0;
    struct Layout {
        int32_t led_count = 0;
        struct Size {
            int32_t width = 0;
            int32_t height = 0;
        } size;
        std::vector<std::string> led_name;
    } layout;
    std::vector<LedEffect> supported_effect;
};

struct LedCapability {
    std::string version;
    std::vector<LedDeviceInfo> device;
};

// Reads `description` (UTF-16, up to its first NUL; null reads as empty) into
// `capability`, which should be empty. True when the text has a root element;
// a malformed text is read as far as the XML library got.
bool ParseHalXml(const char16_t* description, LedCapability* capability);
// Narrow text of the UTF-16 characters up to the first NUL.
std::string WideToString(const char16_t* text);
// Reads one "device" element and appends it to `capability`.
void ParseHalDevice(const pugi::xml_node& device, LedCapability* capability);
