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
    bool IsSupported() const { return supported_; }
    // Register 0x00 whatever IsSupported says: kind in the high byte, version
    // number in the low; bytes that did not arrive read as 0.
    bool GetVersion(uint16_t& version);

    // The two transaction primitives. `count` in: the buffer's size; out: the
    // bytes the device announced.
    bool ReadRegister(uint8_t reg, uint8_t* buffer, int& count);
    bool WriteRegister(uint8_t reg, const uint8_t* buffer, int count);

    bool GetLedMode(uint8_t* mode);
    bool SetLedMode(const uint8_t* mode);
    bool GetLedIndex(uint8_t* index);
    bool SetLedIndex(const uint8_t* index);
    bool GetLedNumAftIdx(uint8_t* count);
    bool SetLedNumAftIdx(const uint8_t* count);
    bool GetLedColor(uint8_t* rgb);
    bool SetLedColor(const uint8_t* rgb);
    bool GetLedCHControllerNum(uint8_t* counts);
    bool SetLedCHControllerNum(const uint8_t* counts);
    bool GetLedADSBRGSwap(uint8_t* swap);
    bool SetLedADSBRGSwap(const uint8_t* swap);

    bool GetLedBreathingProperty(uint8_t* speed);
    bool SetLedBreathingProperty(const uint8_t* speed);
    bool GetLedStrobeProperty(uint8_t* speed);
    bool SetLedStrobeProperty(const uint8_t* speed);
    bool GetLedCyclingProperty(uint8_t* speed);
    bool SetLedCyclingProperty(const uint8_t* speed);
    bool GetLedRandomProperty(uint8_t* speed);
    bool SetLedRandomProperty(const uint8_t* speed);
    bool GetLedMusicProperty(uint8_t* rgb);
    bool SetLedMusicProperty(const uint8_t* rgb);
    bool GetLedWaveProperty(uint8_t* speed);
    bool SetLedWaveProperty(const uint8_t* speed);
    bool GetLedSpringProperty(uint8_t* speed);
    bool SetLedSpringProperty(const uint8_t* speed);
    bool GetLedStackProperty(uint8_t* speed);
    bool SetLedStackProperty(const uint8_t* speed);
    bool GetLedCramProperty(uint8_t* speed);
    bool SetLedCramProperty(const uint8_t* speed);
    bool GetLedScanProperty(uint8_t* speed);
    bool SetLedScanProperty(const uint8_t* speed);
    bool GetLedNeonProperty(uint8_t* speed);
    bool SetLedNeonProperty(const uint8_t* speed);
    bool GetLedWaterProperty(uint8_t* speed);
    bool SetLedWaterProperty(const uint8_t* speed);
    bool GetLedRainbowProperty(uint8_t* speed);
    bool SetLedRainbowProperty(const uint8_t* speed);

    // The object's lock, for a sequence of operations that must not be split.
    std::unique_lock<std::recursive_mutex> Guard() { return std::unique_lock(lock_); }

protected:
    // A register of the map, read or written at its width when the MCU
    // answered and a buffer is given.
    bool GetRegister(uint8_t reg, uint8_t* buffer);
    bool SetRegister(uint8_t reg, const uint8_t* buffer);

private:
    void Probe();
    // One read at exactly the register's width.
    bool ReadExact(uint8_t reg, uint8_t* buffer);
    bool GetLogged(const char* name, uint8_t reg, uint8_t* buffer);
    bool SetLogged(const char* name, uint8_t reg, const uint8_t* buffer);

    bool supported_ = false;
    TSMBus* smbus_;
    std::recursive_mutex lock_;
};
