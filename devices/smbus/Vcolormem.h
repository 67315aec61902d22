#pragma once
// The LED controller of V-Color-type memory (0xCC, else 0xCE). An effect is
// one 32-byte block write and one apply write. Timed effects are re-applied
// once per step period by the memory stepping thread, which learns of a new
// effect through the written flag. The flag, the timed flag and the period
// are one state changed under one lock: the stepping thread takes a new
// effect's timing and clears its flag in one step (TakeWritten), so a write
// between its reads can neither lose its flag nor mix its timing with the
// previous effect's. Effect operations hold the object's lock
// for their whole sequence and answer whether both writes went through; a
// mode they do not know writes nothing and answers false.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

class TSMBus;

class VcolorMem {
public:
    static constexpr uint8_t kCandidates[] = {0xCC, 0xCE};
    static constexpr uint8_t kBlock = 0x20;  // the 32-byte effect block
    static constexpr uint8_t kApply = 0x28;  // one byte 0x01 after every block (and the probe)
    static constexpr size_t kBlockSize = 32;

    // The process's one, probed on the SMBus's process object by the first call;
    // kept until FreeInstance, which no thread may overlap.
    static VcolorMem* GetInstance();
    static void FreeInstance();
    explicit VcolorMem(TSMBus* smbus);
    virtual ~VcolorMem();
    VcolorMem(const VcolorMem&) = delete;
    VcolorMem& operator=(const VcolorMem&) = delete;

    [[nodiscard]] bool IsSupported() const { return supported_; }
    uint8_t Address() const { return address_; }
    [[nodiscard]] bool SetEffect(uint8_t mode, uint32_t colour);
    [[nodiscard]] bool SetMode(uint8_t mode);
    // How the last effect written is re-applied.
    struct Timing {
        bool timed = false;
        int periodMs = 0;
        bool operator==(const Timing&) const = default;
    };
    [[nodiscard]] bool IsTimedEffect() const;
    int GetStepPeriod() const;
    [[nodiscard]] bool IsWritten() const;
    void SetWritten(bool written);
    // The timing of the effect written since the last take, clearing the flag
    // with it; none when nothing was written since.
    std::optional<Timing> TakeWritten();

    void ClearEffectBlock();

private:
    [[nodiscard]] bool Write(bool coloured, uint8_t mode, uint32_t colour);

    bool supported_ = false;
    TSMBus* smbus_;
    uint8_t address_ = 0;
    std::array<uint8_t, kBlockSize> block_{};
    std::recursive_mutex lock_;
    mutable std::mutex stateLock_;  // guards timing_ and written_ only; held for no transfer
    Timing timing_;
    bool written_ = false;
};
