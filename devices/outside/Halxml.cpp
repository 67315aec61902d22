/*
 * Reads a device's UTF-16 XML description into LedCapability records. The text is narrowed to
 * UTF-8 and parsed with pugixml, and ParseHalXml then reads the root's "version" child. It hands
 * each "device" child to ParseHalDevice, which fills one LedDeviceInfo from optional child
 * elements and appends it. Text goes through Text and numbers through Number, so an element that
 * is absent or has no text leaves the record's default of empty or 0.
 */
#include "devices/outside/Halxml.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Text.h"

namespace {

// Only a text or CDATA node that is the element's first child counts. An element that starts with
// a comment or a child element reads as empty, so "<id><!--a-->5</id>" reads as "" and its number
// as 0.
std::string Text(const pugi::xml_node& element) {
    pugi::xml_node first = element.first_child();
    return first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata ? first.value() : std::string();
}

// As atol reads it (leading blanks, a sign, digits up to the first other
// character), kept inside 32 bits.
int32_t Number(const pugi::xml_node& element) {
    std::string text = Text(element);
    errno = 0;
    // strtoll stops at the first non-digit, so " -12abc" gives -12, and empty text gives 0. Text
    // out of range saturates first, so "5000000000" is returned as INT32_MAX by the check below.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

std::string WideToString(const char16_t* text) {
    if (text == nullptr) return {};
    return platform::Utf16ToUtf8(std::u16string_view(text));
}

bool ParseHalXml(const char16_t* description, LedCapability* capability) {
    std::string text = WideToString(description);
    pugi::xml_document document;
    // The error is not consulted: whatever the parser built before it stopped is read.
    document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi::xml_node root = document.document_element();
    // A text with no element at all, including a null or empty description, returns false and
    // leaves `capability` as it was.
    if (!root) return false;
    if (pugi::xml_node version = root.child("version")) capability->version = Text(version);
    for (pugi::xml_node device = root.child("device"); device; device = device.next_sibling("device"))
        ParseHalDevice(device, capability);
    return true;
}

void ParseHalDevice(const pugi::xml_node& device, LedCapability* capability) {
    LedDeviceInfo info;
    if (pugi::xml_node name = device.child("name")) info.name = Text(name);
    if (pugi::xml_node id = device.child("id")) info.id = Number(id);
    if (pugi::xml_node layout = device.child("layout")) {
        if (pugi::xml_node count = layout.child("led_count")) info.layout.led_count = Number(count);
        if (pugi::xml_node size = layout.child("size")) {
            if (pugi::xml_node width = size.child("width")) info.layout.size.width = Number(width);
            if (pugi::xml_node height = size.child("height")) info.layout.size.height = Number(height);
        }
        if (pugi::xml_node names = layout.child("led_name"))
            for (pugi::xml_node led = names.child("led"); led; led = led.next_sibling("led"))
                info.layout.led_name.push_back(Text(led));
    }
    if (pugi::xml_node effects = device.child("supported_effect"))
        for (pugi::xml_node effect = effects.child("effect"); effect; effect = effect.next_sibling("effect")) {
            LedEffect entry;
            if (pugi::xml_node name = effect.child("name")) entry.name = Text(name);
            if (pugi::xml_node id = effect.child("id")) entry.id = Number(id);
            // Any nonzero number marks the effect synchronizable, while a word such as "true"
            // reads as 0 and so as false.
            if (pugi::xml_node sync = effect.child("synchronizable")) entry.synchronizable = Number(sync) != 0;
            info.supported_effect.push_back(std::move(entry));
        }
    capability->device.push_back(std::move(info));
}
