#pragma once
// Phison SSDs, lit through the maker's "Phison.dll" from the program folder.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Library.h"

class PHISONLed {
public:
    static constexpr uint8_t kMaxLevel = 4;

    static PHISONLed* GetInstance();
    // Destroys the instance; the next GetInstance detects again.
    static void FreeInstance();

    bool IsSupported() const { return supported_; }
    // Effect 0 to 11 at level 0 to 4 (a higher level counts as 4), colour 0x00RRGGBB.
    void SetEffect(uint8_t effect, uint8_t level, int colour);
    int32_t DriverStatus() const { return status_; }

    bool LoadDll();
    bool LoadFunctions();
    bool ScanDriver();

    ~PHISONLed() = default;

private:
    PHISONLed();

    static constexpr size_t kEntryCount = 12;
    platform::ModuleHandle module_ = nullptr;
    std::array<platform::ProcAddress, kEntryCount> entries_{};
    bool supported_ = false;
    int32_t status_ = -1;
    std::mutex lock_;
};
