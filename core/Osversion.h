#pragma once
// The OS probe: family code (OsType) with architecture bits, processor count,
// WOW64. Detected once, from the platform's OS identity; the process-wide
// probe detects again when another identity is put in force.
#include <cstdint>

#include "platform/Osidentity.h"

namespace OsType {
constexpr uint32_t Unknown = 0;
constexpr uint32_t Win9x = 16;
constexpr uint32_t Nt5 = 32;
constexpr uint32_t Nt60 = 64;
constexpr uint32_t Nt61 = 192;
constexpr uint32_t Nt62 = 448;
constexpr uint32_t Nt63 = 704;
constexpr uint32_t Nt100 = 1216;
constexpr uint32_t X64 = 1;
constexpr uint32_t IA64 = 2;
}  // namespace OsType

class TOsVersion {
public:
    static TOsVersion* GetInstance();

    TOsVersion();
    bool Detect();
    uint32_t GetOsType(uint32_t mask) const { return osType_ & mask; }
    uint32_t GetProcessorCount() const { return processorCount_; }
    bool IsX64() const { return (osType_ & OsType::X64) != 0; }
    bool IsIA64() const { return (osType_ & OsType::IA64) != 0; }
    bool IsNotWow64() const;

private:
    uint32_t processorCount_ = 0;
    uint32_t osType_ = 0;
    platform::OsIdentity version_{};
};
