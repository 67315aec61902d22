/*
 * Reads the 12-character CPUID leaf 0 vendor text through the shared raw-access object and maps it
 * to a CpuVendor code by exact comparison with a fixed table. The constructor stores both the text
 * and the code. GetVendor keeps the code after its first lookup, while GetVendorString issues
 * CPUID again on every call, so construction reads CPUID twice.
 */
#include "core/Cpubase.h"

#include <cstring>

#include "core/Readwrite.h"

namespace {

struct VendorEntry {
    int32_t code;
    const char* text;
};

// In the order the texts are compared.
constexpr VendorEntry kVendors[] = {
    {CpuVendor::Intel, "GenuineIntel"},  {CpuVendor::AMD, "AuthenticAMD"},  {CpuVendor::Cyrix, "CyrixInstead"},
    {CpuVendor::UMC, "UMC UMC UMC "},    {CpuVendor::Centaur, "CentaurHauls"}, {CpuVendor::Rise, "RiseRiseRise"},
};

}  // namespace

std::string ReadCpuVendorText(TReadWrite* readWrite) {
    // All four registers start at zero, which asks CPUID for leaf 0.
    _CPUID_REGS regs{0, 0, 0, 0};
    readWrite->Cpuid(&regs);
    char text[12];
    std::memcpy(text, &regs.EBX, 4);
    std::memcpy(text + 4, &regs.EDX, 4);
    std::memcpy(text + 8, &regs.ECX, 4);
    // The buffer has no terminator, so the length is passed explicitly and the string is always 12
    // bytes, even when a register holds zero bytes.
    return std::string(text, sizeof text);
}

int32_t CpuVendorFromText(const std::string& text) {
    for (const VendorEntry& entry : kVendors)
        if (text == entry.text) return entry.code;
    return CpuVendor::Other;
}

TCpuBase::TCpuBase() : TIoObject(0) {
    vendorText_ = GetVendorString();
    vendor_ = GetVendor();
}

TCpuBase::~TCpuBase() = default;

std::string TCpuBase::GetVendorString() { return ReadCpuVendorText(readWrite_); }

int32_t TCpuBase::GetVendor() {
    if (vendorCache_ == CpuVendor::Undecided) vendorCache_ = CpuVendorFromText(GetVendorString());
    return vendorCache_;
}
