#pragma once
// LED controllers of Corsair-type memory modules (slots 0xB0 to 0xBE, every
// module that answers). An effect is a 20-byte block streamed byte by byte to
// each module's data register, then committed on all of them.
//
// The memory stepping thread writes each module's step register once per
// period; around its timed wait it sets the hold flag, and WriteEffect
// commits only once the flag is clear, so a new effect's commit never falls
// into that wait.
//
// Effect operations hold the object's lock for their whole sequence and
// answer whether every transfer went through (a failed byte does not stop
// the sequence).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class TSMBus;

class CorsairMem {
public:
    // Register map of the module's LED controller.
    static constexpr uint8_t kIdentity = 0x44;  // reads 2
    static constexpr uint8_t kInit = 0x10;      // 0x64 once after detection
    static constexpr uint8_t kData = 0x20;      // stream of a block or colour table
    static constexpr uint8_t kRestart = 0x21;   // 0: the stream starts over
    static constexpr uint8_t kCommit = 0x82;    // 1: effect block, 2: colour table
    static constexpr uint8_t kFinish = 0xC0;    // 0 at the end of every effect write
    static constexpr uint8_t kStep = 0xF0;      // 0 per stepping period (the stepping thread)
    static constexpr uint8_t kStaticMode = 0x10;
    // Longest the hold flag keeps a commit waiting: two stepping periods.
    static constexpr uint32_t kHoldLimitMs = 8200;

    // The process's one, probed on the SMBus's process object by the first call;
    // kept until FreeInstance, which no thread may overlap.
    static CorsairMem* GetInstance();
    static void FreeInstance();
    // Probes the slots through `smbus` (not owned).
    explicit CorsairMem(TSMBus* smbus);
    virtual ~CorsairMem();
    CorsairMem(const CorsairMem&) = delete;
    CorsairMem& operator=(const CorsairMem&) = delete;

    [[nodiscard]] bool IsSupported() const { return supported_; }
    [[nodiscard]] bool SetEffect(uint8_t mode, uint32_t colour);
    [[nodiscard]] bool SetMode(uint8_t mode);
    [[nodiscard]] bool SetColor(uint32_t colour);
    void GetAddresses(std::vector<uint8_t>& addresses) const;
    [[nodiscard]] bool IsEffectActive() const { return effectActive_.load(); }
    void SetHold(bool hold);

    [[nodiscard]] bool InitModules();
    void ClearEffectBlock();
    [[nodiscard]] bool WriteEffect();

private:
    void WaitWhileHeld();

    bool supported_ = false;
    TSMBus* smbus_;
    std::vector<uint8_t> modules_;
    std::array<uint8_t, 20> block_{};
    std::atomic<bool> effectActive_{false};
    std::mutex holdLock_;
    std::condition_variable holdChanged_;
    bool hold_ = false;
    std::recursive_mutex lock_;
};
