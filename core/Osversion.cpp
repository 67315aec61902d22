#include "core/Osversion.h"

namespace {

TOsVersion* instance = nullptr;

// Family value by (platform, major, minor); a minor of -1 matches any minor.
struct Family {
    uint32_t platformId;
    uint32_t major;
    int minor;
    uint32_t code;
};
constexpr Family kFamilies[] = {
    {1, 4, -1, OsType::Win9x}, {2, 5, -1, OsType::Nt5}, {2, 6, 0, OsType::Nt60},    {2, 6, 1, OsType::Nt61},
    {2, 6, 2, OsType::Nt62},   {2, 6, 3, OsType::Nt63}, {2, 10, 0, OsType::Nt100},
};

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureIa64 = 6;

}  // namespace

TOsVersion* TOsVersion::GetInstance() {
    if (instance == nullptr)
        instance = new TOsVersion();
    else if (!(instance->version_ == platform::GetOsIdentity()))
        *instance = TOsVersion();  // another identity in force (a test's): detected afresh, at the same address
    return instance;
}

TOsVersion::TOsVersion() { Detect(); }

bool TOsVersion::Detect() {
    version_ = platform::GetOsIdentity();
    if (!version_.versionQueryOk) return false;

    // Without the native query a 32-bit process sees its own architecture.
    uint16_t architecture = version_.hasNativeSystemInfo ? version_.nativeArchitecture : version_.architecture;
    processorCount_ = version_.processorCount;

    for (const Family& family : kFamilies) {
        if (family.platformId == version_.platformId && family.major == version_.majorVersion &&
            (family.minor < 0 || static_cast<uint32_t>(family.minor) == version_.minorVersion)) {
            osType_ = family.code;
            break;
        }
    }
    if (version_.majorVersion > 4) {
        if (architecture == kArchitectureAmd64) osType_ |= OsType::X64;
        if (architecture == kArchitectureIa64) osType_ |= OsType::IA64;
    }
    return true;
}

bool TOsVersion::IsNotWow64() const {
    platform::OsIdentity now = platform::GetOsIdentity();
    bool wow64 = now.hasIsWow64Process && now.wow64;
    return !wow64;
}
