#pragma once
// The command-packet LED microcontroller of a graphics card ("NU121"): ten
// channels, each with an effect, a colour, a speed, a sync flag and, for the
// addressable channels, an LED count and a red/green swap. The adapter reads
// every channel once at construction and answers queries from its copy; every
// change is one packet, and the copy keeps only what the microcontroller took.
#include <cstdint>

#include "devices/vga/Imcuadapter.h"
#include "devices/vga/Nu121protocol.h"

class TNU121Adapter : public IMcuAdapter {
public:
    explicit TNU121Adapter(IVideoAdapter* adapter);

    uint32_t GetSubDeviceId() override;
    bool SetLedIndex(uint8_t) override { return false; }
    bool SetLedIndexAt(uint8_t, uint8_t) override { return false; }
    bool GetLedIndex(uint8_t*) override { return false; }
    bool SetLedColor(int32_t colour) override;
    bool SetLedColorAt(uint8_t, uint8_t, int32_t, bool) override { return false; }
    bool GetLedColorAt(uint8_t, uint8_t, uint8_t*) override { return false; }
    bool GetChannelLedNum(uint8_t, uint8_t*) override { return false; }
    bool SetLedMode(uint8_t mode) override;
    bool GetLedMode(uint8_t* mode) override;
    bool SetLedProperty(uint8_t mode, uint8_t zero, const uint8_t* speed) override;
    bool GetLedProperty(uint8_t mode, uint8_t zero, uint8_t* speed) override;
    bool SetLedNumAftIdx(uint8_t) override { return false; }
    bool GetLedNumAftIdx(uint8_t*) override { return false; }
    bool SetLedCHControllerNum(const uint8_t*) override { return false; }
    bool SetLedRGSwap(const uint8_t*) override { return false; }
    bool SetRSTtoP12() override { return false; }
    bool FWBackup() override;
    bool SetChannel(uint8_t channel) override;
    bool GetChannel(uint8_t* channel) override;
    bool GetChannelColor(uint8_t* colour) override;
    bool GetSync(uint8_t* sync) override;
    bool SetSync(uint8_t on) override;
    bool IsChannelActive(uint8_t channel) override;
    bool SetAddressableRGSwap(bool on) override;
    bool GetAddressableRGSwap(bool* on) override;
    bool SetAddressableLedNum(uint8_t count) override;
    bool GetAddressableLedNum(uint8_t* count) override;

    int32_t GetI2CLine() const { return m_I2CLine; }

private:
    using Record = uint8_t[nu121::RecSize];

    void InitLedProperty();
    // One packet; with a reply, the write, then (only when it went through) the read.
    bool Request(uint8_t command, const uint8_t* packet);
    bool Request(uint8_t command, const uint8_t* packet, uint8_t* reply);
    bool WriteChannel();
    bool ReadChannel();
    bool ReadLedNum();
    bool WriteLedNum();
    bool ReadRGSwap();
    bool WriteRGSwap();
    bool GetActiveChannel();
    bool WriteSave();
    Record& Selected() { return m_Channels[m_CurChannel]; }

    IVideoAdapter* m_pAdapter;  // not owned; the adapter layer keeps it
    int32_t m_I2CLine = 0;
    // Start zeroed: a channel whose read fails reads as off and black.
    Record m_Channels[nu121::kChannelCount]{};
    uint8_t m_CurChannel = 0;
    uint8_t m_ActiveChannels[nu121::kChannelCount]{};
};
