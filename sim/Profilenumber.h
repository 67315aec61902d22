#pragma once
// Numbers in profile lines and device descriptions: decimal, or hexadecimal
// after "0x"; nothing else may follow, and a value above `max` is refused.
#include <charconv>
#include <cstdint>
#include <string_view>

namespace sim {

inline bool ProfileNumber(std::string_view text, uint64_t max, uint64_t* value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *value = v;
    return true;
}

}  // namespace sim
