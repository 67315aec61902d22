/*
 * Builds the emulated Windows folder tree under StateDir() from the reported OS identity. Each
 * call recreates the subfolders that a 9x or NT layout needs, and GetSystemDirectory picks System
 * or System32 by the same platform test.
 */
#include "platform/Sysfolders.h"

#include "platform/Osidentity.h"
#include "platform/Paths.h"

namespace platform {

namespace {

bool IsWin9x(const OsIdentity& os) { return os.platformId == 1; }

bool Is64BitWindows(const OsIdentity& os) {
    // Uses the native architecture when the identity reports one, and the plain one otherwise.
    const uint16_t arch = os.hasNativeSystemInfo ? os.nativeArchitecture : os.architecture;
    return !IsWin9x(os) && (arch == 6 || arch == 9);
}

}  // namespace

std::string GetWindowsDirectory() {
    const OsIdentity os = GetOsIdentity();
    const std::string windows = StateDir() + "/Windows";
    if (IsWin9x(os)) {
        MakeDirs(windows + "/System");
    } else {
        MakeDirs(windows + "/System32/Drivers");
        if (Is64BitWindows(os)) MakeDirs(windows + "/SysWOW64/Drivers");
    }
    return windows;
}

std::string GetSystemDirectory() {
    const std::string windows = GetWindowsDirectory();
    return windows + (IsWin9x(GetOsIdentity()) ? "/System" : "/System32");
}

}  // namespace platform
