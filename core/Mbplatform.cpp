/*
 * Keeps one process-wide platform object that reads the CPU vendor at construction and decides,
 * from a fresh PCI read on each call, whether the board takes the version-1 theme.
 */
#include "core/Mbplatform.h"

#include "core/Readwrite.h"

namespace {

// Device ids 0x2AC0 to 0x2ACF in the high half, whatever the vendor id.
constexpr uint32_t kThemeDeviceMask = 0xFFF00000;
constexpr uint32_t kThemeDeviceIds = 0x2AC00000;

TMBPlatform* instance = nullptr;

}  // namespace

TMBPlatform* TMBPlatform::GetInstance() {
    if (instance == nullptr) instance = new TMBPlatform();
    return instance;
}

void TMBPlatform::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TMBPlatform::TMBPlatform() {
    vendorText_ = GetVendorString();
    vendor_ = GetVendor();
}

std::string TMBPlatform::GetVendorString() { return ReadCpuVendorText(TReadWrite::GetInstance(false)); }

int32_t TMBPlatform::GetVendor() {
    if (vendorCache_ == CpuVendor::Undecided) vendorCache_ = CpuVendorFromText(GetVendorString());
    return vendorCache_;
}

bool TMBPlatform::IsThemeV1Platform() {
    if (!IsIntel()) return true;
    uint32_t id = TReadWrite::GetInstance(false)->ReadPcieDword(0, 31, 0, 0);
    // Only the top 12 bits count: 0x2AC51234 masks to 0x2AC00000, giving false; all ones masks to
    // 0xFFF00000, giving true.
    return (id & kThemeDeviceMask) != kThemeDeviceIds;
}
