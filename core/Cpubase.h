#pragma once
// Which processor maker the system runs on, from the CPUID vendor text, so
// callers can take the Intel or the AMD way where the hardware differs.
#include <cstdint>
#include <string>

#include "core/Ioobject.h"

class TReadWrite;

// The processor vendor code. 0 is used inside the probes only: not decided yet.
namespace CpuVendor {
constexpr int32_t Undecided = 0;
constexpr int32_t Intel = 1;
constexpr int32_t AMD = 2;
constexpr int32_t Cyrix = 3;
constexpr int32_t UMC = 4;
constexpr int32_t Centaur = 5;
constexpr int32_t Rise = 6;
constexpr int32_t Other = -1;
}  // namespace CpuVendor

// The 12 characters of CPUID leaf 0: EBX, EDX, ECX, each from its lowest byte.
std::string ReadCpuVendorText(TReadWrite* readWrite);
// The code of a vendor text, compared exactly; CpuVendor::Other for any other text.
int32_t CpuVendorFromText(const std::string& text);

// Reads the vendor once, when constructed. Users create one where they need
// the answer and delete it afterwards. Logs nothing.
class TCpuBase : public TIoObject {
public:
    TCpuBase();
    ~TCpuBase() override;

    bool IsIntel() const { return vendor_ == CpuVendor::Intel; }
    bool IsAMD() const { return vendor_ == CpuVendor::AMD; }
    std::string GetVendorString();
    int32_t GetVendor();

private:
    int32_t vendorCache_ = CpuVendor::Undecided;
    std::string vendorText_;
    int32_t vendor_ = CpuVendor::Undecided;
};
