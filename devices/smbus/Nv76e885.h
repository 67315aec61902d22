#pragma once
// The board's LED microcontroller on the SMBus at 0xD4 (devices/Mcuregisters.h):
// one operation per register and direction, each one block transaction. It
// keeps no copy of the device state.
//
// A read succeeds only when the device sends exactly the register's width:
// a longer block fills the width and fails, a shorter one fails. Callers'
// buffers hold exactly the width.
//
// Each object has one lock. Single operations take it; a caller that needs
// several transactions in a row on the same object (select the LEDs, then
// write the colour) holds Guard() across them, so no other thread's sequence
// falls in between.
#include <cstdint>
#include <mutex>

class TSMBus;

class TNV76E885 {
public:
    // Uses the process's TSMBus.
    TNV76E885();
    // Uses `smbus` (not owned); for tests and tools with their own.
    explicit TNV76E885(TSMBus* smbus);
    ~TNV76E885() = default;
    TNV76E885(const TNV76E885&) = delete;
    TNV76E885& operator=(const TNV76E885&) = delete;

    // Whether the version register answered at construction.
    [[nodiscard]] bool IsSupported() const { return supported_; }
    // Register 0x00 whatever IsSupported says: kind in the high byte, version
    // number in the low; bytes that did not arrive read as 0.
    [[nodiscard]] bool GetVersion(uint16_t& version);

    // The two transaction primitives. `count` in: the buffer's size; out: the
    // bytes the device announced.
    [[nodiscard]] bool ReadRegister(uint8_t reg, uint8_t* buffer, int& count);
    [[nodiscard]] bool WriteRegister(uint8_t reg, const uint8_t* buffer, int count);

    [[nodiscard]] bool GetLedMode(uint8_t* mode);
    [[nodiscard]] bool SetLedMode(const uint8_t* mode);
    [[nodiscard]] bool GetLedIndex(uint8_t* index);
    [[nodiscard]] bool SetLedIndex(const uint8_t* index);
    [[nodiscard]] bool GetLedNumAftIdx(uint8_t* count);
    [[nodiscard]] bool SetLedNumAftIdx(const uint8_t* count);
    [[nodiscard]] bool GetLedColor(uint8_t* rgb);
    [[nodiscard]] bool SetLedColor(const uint8_t* rgb);
    [[nodiscard]] bool GetLedCHControllerNum(uint8_t* counts);
    [[nodiscard]] bool SetLedCHControllerNum(const uint8_t* counts);
    [[nodiscard]] bool GetLedADSBRGSwap(uint8_t* swap);
    [[nodiscard]] bool SetLedADSBRGSwap(const uint8_t* swap);

    [[nodiscard]] bool GetLedBreathingProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedBreathingProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedStrobeProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedStrobeProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedCyclingProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedCyclingProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedRandomProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedRandomProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedMusicProperty(uint8_t* rgb);
    [[nodiscard]] bool SetLedMusicProperty(const uint8_t* rgb);
    [[nodiscard]] bool GetLedWaveProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedWaveProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedSpringProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedSpringProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedStackProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedStackProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedCramProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedCramProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedScanProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedScanProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedNeonProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedNeonProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedWaterProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedWaterProperty(const uint8_t* speed);
    [[nodiscard]] bool GetLedRainbowProperty(uint8_t* speed);
    [[nodiscard]] bool SetLedRainbowProperty(const uint8_t* speed);

    // The object's lock, for a sequence of operations that must not be split.
    std::unique_lock<std::recursive_mutex> Guard() { return std::unique_lock(lock_); }

protected:
    // A register of the map, read or written at its width when the MCU
    // answered and a buffer is given.
    [[nodiscard]] bool GetRegister(uint8_t reg, uint8_t* buffer);
    [[nodiscard]] bool SetRegister(uint8_t reg, const uint8_t* buffer);

private:
    void Probe();
    // One read at exactly the register's width.
    [[nodiscard]] bool ReadExact(uint8_t reg, uint8_t* buffer);
    [[nodiscard]] bool GetLogged(const char* name, uint8_t reg, uint8_t* buffer);
    [[nodiscard]] bool SetLogged(const char* name, uint8_t reg, const uint8_t* buffer);

    bool supported_ = false;
    TSMBus* smbus_;
    std::recursive_mutex lock_;
};
