#pragma once
// The platform test by which the theme chooses its file: "Theme_v1.xml" on
// every platform but Intel ones whose device at bus 0, device 31, function 0
// has a device id from 0x2AC0 to 0x2ACF, which take "Theme.xml".
#include <cstdint>
#include <string>

#include "core/Cpubase.h"

class TMBPlatform {
public:
    // Created by the first call; the program never releases it (tests do, with
    // the machine it read).
    static TMBPlatform* GetInstance();
    static void FreeInstance();

    // Reads the vendor now (GetInstance keeps the process-wide one).
    TMBPlatform();
    TMBPlatform(const TMBPlatform&) = delete;
    TMBPlatform& operator=(const TMBPlatform&) = delete;

    bool IsIntel() const { return vendor_ == CpuVendor::Intel; }
    // Reads the PCI register anew on every call. Without the hardware driver
    // the read gives all ones, so the answer is true.
    bool IsThemeV1Platform();
    std::string GetVendorString();
    int32_t GetVendor();

private:
    // The hardware object is asked for on each read, never kept: it may be
    // released (and made again) while this object lives.
    int32_t vendorCache_ = CpuVendor::Undecided;
    std::string vendorText_;
    int32_t vendor_ = CpuVendor::Undecided;
};
