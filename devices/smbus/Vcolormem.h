#pragma once
// The LED controller of V-Color-type memory (0xCC, else 0xCE). An effect is
// one 32-byte block write and one apply write. Timed effects are re-applied
// once per step period by the memory stepping thread, which learns of a new
// effect through the written flag. Effect operations hold the object's lock
// for their whole sequence and answer whether both writes went through; a
// mode they do not know writes nothing and answers false.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

class TSMBus;

class VcolorMem {
public:
    static constexpr uint8_t kCandidates[] = {0xCC, 0xCE};
    static constexpr uint8_t kBlock = 0x20;  // the 32-byte effect block
    static constexpr uint8_t kApply = 0x28;  // one byte 0x01 after every block (and the probe)
    static constexpr size_t kBlockSize = 32;

    static VcolorMem* GetInstance();
    explicit VcolorMem(TSMBus* smbus);
    virtual ~VcolorMem();
    VcolorMem(const VcolorMem&) = delete;
    VcolorMem& operator=(const VcolorMem&) = delete;

    bool IsSupported() const { return supported_; }
    uint8_t Address() const { return address_; }
    bool SetEffect(uint8_t mode, uint32_t colour);
    bool SetMode(uint8_t mode);
    bool IsTimedEffect() const { return timed_.load(); }
    int GetStepPeriod() const { return stepPeriod_.load(); }
    bool IsWritten() const { return written_.load(); }
    void SetWritten(bool written) { written_ = written; }

    void ClearEffectBlock();

private:
    bool Write(bool coloured, uint8_t mode, uint32_t colour);

    bool supported_ = false;
    TSMBus* smbus_;
    uint8_t address_ = 0;
    std::array<uint8_t, kBlockSize> block_{};
    std::atomic<bool> timed_{false};
    std::atomic<int> stepPeriod_{0};
    std::atomic<bool> written_{false};
    std::recursive_mutex lock_;
};
