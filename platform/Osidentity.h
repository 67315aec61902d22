#pragma once
// What the OS version and system-information queries answer. By default the
// platform the system was built for: Windows 10 on x64 with the program under
// WOW64, and the host's real processor count. Tests set any other answer.
#include <cstdint>

namespace platform {

struct OsIdentity {
    bool versionQueryOk = true;
    uint32_t platformId = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
    uint32_t majorVersion = 10;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 19045;
    uint8_t productType = 1;  // 1 workstation, 2 domain controller, 3 server

    bool hasNativeSystemInfo = true;
    uint16_t nativeArchitecture = 9;  // 0 x86, 6 IA-64, 9 AMD64
    uint16_t architecture = 0;        // what a 32-bit process sees without the native query
    uint32_t processorCount = 0;      // 0: ask the host

    bool hasIsWow64Process = true;
    bool wow64 = true;

    bool operator==(const OsIdentity&) const = default;
};

// The identity in force (a copy; cheap and safe across threads).
OsIdentity GetOsIdentity();
void SetOsIdentity(const OsIdentity& identity);
// Back to the default identity.
void ResetOsIdentity();

}  // namespace platform
