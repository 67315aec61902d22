#pragma once
// One 32-bit registry value by root, sub-key path and value name.
#include <cstdint>

#include "platform/Registry.h"

bool ReadRegDword(platform::RegHive root, const char* subKey, const char* valueName, uint32_t* value,
                  uint32_t extraAccess);
// Creates the value's own key volatile (it lasts until the next reboot); its
// parent is created as an ordinary key when missing.
bool WriteRegDword(platform::RegHive root, const char* subKey, const char* valueName, uint32_t value,
                   uint32_t extraAccess);
