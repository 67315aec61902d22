#pragma once
// LED controllers of Corsair CMR-type memory modules (slots 0xB0 to 0xBE,
// every module that answers). An effect is a first pass of register writes
// over every module and a second pass that starts it; the memory stepping
// thread restarts active effects once per step period. Effect operations
// hold the object's lock for their whole sequence and answer whether every
// transfer went through; a mode they do not know writes nothing and answers
// false.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TSMBus;

class CorsairCMRMem {
public:
    static constexpr uint8_t kIdentity = 0xA0;  // reads 0xBA
    static constexpr uint8_t kStart = 0xA6;     // written last, after every module has its effect
    static constexpr uint8_t kStartAfterProbe = 0xFE;

    // The process's one, probed on the SMBus's process object by the first call;
    // kept until FreeInstance, which no thread may overlap.
    static CorsairCMRMem* GetInstance();
    static void FreeInstance();
    explicit CorsairCMRMem(TSMBus* smbus);
    virtual ~CorsairCMRMem();
    CorsairCMRMem(const CorsairCMRMem&) = delete;
    CorsairCMRMem& operator=(const CorsairCMRMem&) = delete;

    [[nodiscard]] bool IsSupported() const { return supported_; }
    [[nodiscard]] bool SetEffect(uint8_t mode, uint32_t colour);  // modes 0 and 1
    [[nodiscard]] bool SetMode(uint8_t mode);                     // modes 2, 3 and 255
    void GetAddresses(std::vector<uint8_t>& addresses) const { addresses = modules_; }
    [[nodiscard]] bool IsEffectActive() const { return effectActive_.load(); }
    int GetStepPeriod() const { return stepPeriod_.load(); }

private:
    [[nodiscard]] bool Write(bool coloured, uint8_t mode, uint32_t colour);

    bool supported_ = false;
    TSMBus* smbus_;
    std::vector<uint8_t> modules_;
    std::atomic<bool> effectActive_{false};
    std::atomic<int> stepPeriod_{0};
    std::mutex lock_;
};
