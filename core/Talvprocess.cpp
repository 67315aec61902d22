/*
 * Process path and name, both taken from the running program's file path.
 */
#include "core/Talvprocess.h"

#include "core/System.h"

std::string GetProcessPath() { return GetExePath(); }

std::string GetProcessName() {
    std::string name = GetExeFileName();
    // First dot: "a.b.exe" gives "a".
    size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}
