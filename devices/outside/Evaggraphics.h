#pragma once
// Graphics cards lit through their maker's "LedCtrl.dll" from the program folder.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Library.h"

class EvagGraphics {
public:
    // More GPUs than this are not probed: the count comes from outside.
    static constexpr int kMaxGpus = 16;

    static EvagGraphics* GetInstance();
    // Destroys the instance and unloads the library; the next GetInstance detects again.
    static void FreeInstance();

    bool IsSupported() const { return supported_; }
    // Mode 0 off, 1 static, 2 breathing, 3 pulse, 4 rainbow, on every ready GPU.
    void SetEffect(uint8_t mode, int colour);
    // Every ready GPU stores its settings.
    void Save();
    int32_t GpuCount() const { return gpuCount_; }
    int32_t LedDevCount() const { return static_cast<int32_t>(ready_.size()); }
    // The GPU indices whose Initialize succeeded, the ones every call addresses.
    const std::vector<uint32_t>& ReadyGpus() const { return ready_; }

    ~EvagGraphics();

private:
    EvagGraphics();
    bool Detect();

    static constexpr size_t kEntryCount = 8;
    platform::ModuleHandle module_ = nullptr;
    std::array<platform::ProcAddress, kEntryCount> entries_{};
    bool supported_ = false;
    int32_t gpuCount_ = 0;
    std::vector<uint32_t> ready_;
    std::mutex lock_;
};
