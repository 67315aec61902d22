#pragma once
// The LED controller of Kingston-type memory at 0x4E. An effect is a
// bracket of control writes around the mode, its fixed parameters and (for
// coloured effects) the colour, each byte its own transaction. It keeps no
// effect state. Effect operations hold the object's lock for their whole
// sequence and answer whether every transfer went through.
#include <cstdint>
#include <mutex>

class TSMBus;

class KingstonMem {
public:
    static constexpr uint8_t kAddress = 0x4E;
    static constexpr uint8_t kControl = 0xE1;  // 1 before an effect, 2 then 3 after
    static constexpr uint8_t kPlainMode = 0xE3;
    static constexpr uint8_t kColourMode = 0xE4;
    static constexpr uint8_t kRed = 0xEC, kGreen = 0xED, kBlue = 0xEE;

    // The process's one, probed on the SMBus's process object by the first call;
    // kept until FreeInstance, which no thread may overlap.
    static KingstonMem* GetInstance();
    static void FreeInstance();
    explicit KingstonMem(TSMBus* smbus);
    virtual ~KingstonMem();
    KingstonMem(const KingstonMem&) = delete;
    KingstonMem& operator=(const KingstonMem&) = delete;

    [[nodiscard]] bool IsSupported() const { return supported_; }
    [[nodiscard]] bool SetMode(uint8_t mode);
    [[nodiscard]] bool SetEffect(uint8_t mode, uint32_t colour);

private:
    [[nodiscard]] bool Write(bool coloured, uint8_t mode, uint32_t colour);

    bool supported_ = false;
    TSMBus* smbus_;
    std::mutex lock_;
};
