#pragma once
// Small pieces shared by the drivers over outside software: their log lines
// and the entry-point lookup of a vendor library.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Library.h"

namespace outside {

// One tagged log line through the process logger.
void Log(const char* tag, const std::string& text, uint16_t colour);

// Looks up every name into `table`; false when one is missing.
bool LookUp(platform::ModuleHandle module, const char* const* names, size_t count, platform::ProcAddress* table);

// 0x00RRGGBB -> 0x00BBGGRR, the order the libraries and servers take.
constexpr uint32_t ToBgr(uint32_t rgb) { return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF); }
// 0x00RRGGBB -> 0xFFRRGGBB.
constexpr uint32_t ToArgb(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFF); }

}  // namespace outside
