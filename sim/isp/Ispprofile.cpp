/*
 * Parses chip options and the words of an isp line into IspSpec, and names the saved state after
 * the USB identity. Every parser fails by returning false, and fields set before the failure stay
 * set.
 */
#include "sim/isp/Ispprofile.h"

#include "sim/Profilenumber.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

bool Hex16(std::string_view text, uint16_t* value) {
    uint64_t n = 0;
    // Prefixing 0x makes ProfileNumber read the text as hexadecimal with a limit of 0xFFFF; empty
    // text is refused whatever ProfileNumber made of the bare prefix.
    if (!ProfileNumber("0x" + std::string(text), 0xFFFF, &n) || text.empty()) return false;
    *value = static_cast<uint16_t>(n);
    return true;
}

// "VERSION,DATE[,FEATURE]" or "none".
bool Image(std::string_view text, uint8_t seed, std::vector<uint8_t>* image) {
    // "none" empties the area, which the chip then reads as all ones.
    if (text == "none") return image->clear(), true;
    uint64_t parts[3] = {0, 0, 0};
    size_t count = 0, at = 0;
    // Reads up to three comma-separated numbers; an omitted feature stays 0, so
    // "0x10100,0x20210601" gives a 0x400-byte image with version 0x10100, that date and feature 0.
    while (count < 3) {
        size_t comma = text.find(',', at);
        if (!ProfileNumber(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at),
                    0xFFFFFFFFu, &parts[count++]))
            return false;
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (count < 2 || (count == 3 && text.find(',', at) != std::string_view::npos)) return false;
    *image = MakeIspImage(0x400, static_cast<uint32_t>(parts[0]), static_cast<uint32_t>(parts[1]),
                          static_cast<uint32_t>(parts[2]), seed);
    return true;
}

}  // namespace

// Seeds 1 and 2 match the aprom and ldrom options; with the default CONFIG0 (bit 7 clear) the chip
// powers up into this APROM image.
IspChipSpec DefaultIspChip() {
    IspChipSpec spec;
    spec.aprom = MakeIspImage(0x400, 0x00010000, 0x20210317, 0, 1);
    spec.ldrom = MakeIspImage(0x400, 0x00000100, 0x20200101, 0, 2);
    return spec;
}

// These names match the ones ParseIspChipOption handles; keep the two in step.
bool IsIspChipOption(std::string_view name) {
    return name == "deviceid" || name == "hw" || name == "config0" || name == "config1" || name == "aprom" ||
           name == "ldrom" || name == "appconfig" || name == "appldrom";
}

bool ParseIspChipOption(std::string_view name, std::string_view value, IspChipSpec* spec, bool* known) {
    uint64_t n = 0;
    *known = true;
    if (name == "deviceid") return ProfileNumber(value, 0xFFFFFFFFu, &n) && (spec->deviceId = static_cast<uint32_t>(n), true);
    if (name == "hw") return ProfileNumber(value, 0xFFFFFFFFu, &n) && (spec->hwVersion = static_cast<uint32_t>(n), true);
    if (name == "config0") return ProfileNumber(value, 0xFFFFFFFFu, &n) && (spec->config0 = static_cast<uint32_t>(n), true);
    if (name == "config1") return ProfileNumber(value, 0xFFFFFFFFu, &n) && (spec->config1 = static_cast<uint32_t>(n), true);
    if (name == "aprom") return Image(value, 1, &spec->aprom);
    if (name == "ldrom") return Image(value, 2, &spec->ldrom);
    // Only the exact words yes and no are accepted; applicationFlashMode has no option here and
    // keeps its default.
    if (name == "appconfig" || name == "appldrom") {
        bool& flag = name == "appconfig" ? spec->applicationReadsConfig : spec->applicationRunsLdrom;
        if (value != "yes" && value != "no") return false;
        flag = value == "yes";
        return true;
    }
    *known = false;
    return false;
}

bool ParseIspSpec(const std::vector<std::string_view>& words, IspSpec* spec, std::string* problem) {
    // The first word is VENDOR:PRODUCT in hexadecimal, such as "1234:abcd"; no words, no colon or
    // an id that fails Hex16 all give the usage message.
    const size_t colon = words.empty() ? std::string_view::npos : words[0].find(':');
    if (colon == std::string_view::npos || !Hex16(words[0].substr(0, colon), &spec->usb.vendorId) ||
        !Hex16(words[0].substr(colon + 1), &spec->usb.productId))
        return *problem = "expected 'isp = VVVV:PPPP loader=PPPP|generic ...' (ids in hexadecimal)", false;
    // The loader word has no default and must appear; words apply in order, so a repeated name
    // keeps its last value.
    bool placed = false;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return *problem = "expected 'name=value', not '" + std::string(word) + "'", false;
        std::string_view name = word.substr(0, eq), value = word.substr(eq + 1);
        std::string bad = "bad value for " + std::string(name) + ": '" + std::string(value) + "'";
        uint64_t n = 0;
        bool known = false;
        if (name == "loader") {
            uint16_t product = 0;
            // Clearing loaderProductId is what makes the USB side add the generic boot loader as a
            // second device.
            if (value == "generic")
                spec->usb.loaderProductId.reset();
            else if (Hex16(value, &product))
                spec->usb.loaderProductId = product;
            else
                return *problem = bad + " (expected a product id or generic)", false;
            placed = true;
        } else if (name == "delay") {
            if (!ProfileNumber(value, 60000, &n)) return *problem = bad, false;
            spec->usb.reenumerateMs = static_cast<uint32_t>(n);
        } else if (!ParseIspChipOption(name, value, &spec->chip, &known)) {
            // `known` separates a bad value of a chip option from a name no parser recognises.
            return *problem = known ? bad : "unknown boot-loader attribute '" + std::string(name) + "'", false;
        }
    }
    if (!placed) return *problem = "isp needs loader=PPPP or loader=generic", false;
    return true;
}

std::string IspStateName(const IspUsbSpec& usb) {
    char name[32];
    // Four lowercase hex digits each, so vendor 0x1234 and product 0xABCD give "isp-1234abcd",
    // always within the buffer.
    std::snprintf(name, sizeof name, "isp-%04x%04x", usb.vendorId, usb.productId);
    return name;
}

}  // namespace sim
