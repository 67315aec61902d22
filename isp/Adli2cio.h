#pragma once
// TAdlI2CIO: the programmer's byte transport over a graphics card's display
// I2C line. A write sends buffer byte 0 as the register offset and the
// following bytes as data; a read fetches up to 12 bytes from the offset in
// buffer byte 0. Time-outs are accepted and not used: a transfer returns when
// the display library does.
#include <cstdint>

#include "gpu/Videoadapterbuilder.h"

class TAdlI2CIO {
public:
    static constexpr int kMaxRead = 12;

    // Binds to the adapter builder (made, and the adapters enumerated, on first use).
    TAdlI2CIO();
    virtual ~TAdlI2CIO();

    // Makes the physical adapter with that display-library index the active
    // one; the number of physical adapters (0 when unavailable).
    int SetAdapter(int adlIndex);
    void SetSlaveAddress(uint8_t address) { m_SlaveAddress = address; }
    void SetLine(int line) { m_Line = line; }

    // `count`: bytes to read (at most 12 and at most `length`).
    bool Read(uint8_t* buffer, int length, int* count, int timeoutMs);
    // `count`: the offset byte and the data after it (at least 1, at most `length`).
    bool Write(const uint8_t* buffer, int length, int* count, int timeoutMs);

private:
    IVideoAdapter* Target() const;

    TVideoAdapterBuilder** m_ppBuilder = nullptr;
    bool m_Available = false;
    int m_AdapterIndex = -1;
    uint8_t m_SlaveAddress = 0xFF;
    int m_Line = 4;
};
