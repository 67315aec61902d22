#pragma once
// The Windows and system folders of the layer, under StateDir(): "Windows",
// with "System32" (NT) or "System" (Windows 9x, by the OS identity) and
// "SysWOW64", each with its "Drivers" folder. Created on demand; no result
// ends with a separator.
#include <string>

namespace platform {

std::string GetWindowsDirectory();
std::string GetSystemDirectory();

}  // namespace platform
