#pragma once
// The command-packet LED microcontroller of a graphics card ("NU121"): ten
// channels, each with an effect, a colour, a speed, a sync flag and, for the
// addressable channels, an LED count and a red/green swap. The adapter reads
// every channel once at construction and answers queries from its copy; every
// change is one packet, and the copy keeps only what the microcontroller took.
//
// A channel or table whose read failed is not known: its queries answer
// false, and a change to it first reads it again and is refused (nothing
// sent) while that fails, since every packet carries the whole record or
// table and would write zeros for what was never read.
#include <cstdint>

#include "devices/vga/Imcuadapter.h"
#include "devices/vga/Nu121protocol.h"

class TNU121Adapter : public IMcuAdapter {
public:
    explicit TNU121Adapter(IVideoAdapter* adapter);

    uint32_t GetSubDeviceId() override;
    [[nodiscard]] bool SetLedIndex(uint8_t) override { return false; }
    [[nodiscard]] bool SetLedIndexAt(uint8_t, uint8_t) override { return false; }
    [[nodiscard]] bool GetLedIndex(uint8_t*) override { return false; }
    [[nodiscard]] bool SetLedColor(int32_t colour) override;
    [[nodiscard]] bool SetLedColorAt(uint8_t, uint8_t, int32_t, bool) override { return false; }
    [[nodiscard]] bool GetLedColorAt(uint8_t, uint8_t, uint8_t*) override { return false; }
    [[nodiscard]] bool GetChannelLedNum(uint8_t, uint8_t*) override { return false; }
    [[nodiscard]] bool SetLedMode(uint8_t mode) override;
    [[nodiscard]] bool GetLedMode(uint8_t* mode) override;
    [[nodiscard]] bool SetLedProperty(uint8_t mode, uint8_t zero, const uint8_t* speed) override;
    [[nodiscard]] bool GetLedProperty(uint8_t mode, uint8_t zero, uint8_t* speed) override;
    [[nodiscard]] bool SetLedNumAftIdx(uint8_t) override { return false; }
    [[nodiscard]] bool GetLedNumAftIdx(uint8_t*) override { return false; }
    [[nodiscard]] bool SetLedCHControllerNum(const uint8_t*) override { return false; }
    [[nodiscard]] bool SetLedRGSwap(const uint8_t*) override { return false; }
    [[nodiscard]] bool SetRSTtoP12() override { return false; }
    [[nodiscard]] bool FWBackup() override;
    [[nodiscard]] bool SetChannel(uint8_t channel) override;
    [[nodiscard]] bool GetChannel(uint8_t* channel) override;
    [[nodiscard]] bool GetChannelColor(uint8_t* colour) override;
    [[nodiscard]] bool GetSync(uint8_t* sync) override;
    [[nodiscard]] bool SetSync(uint8_t on) override;
    [[nodiscard]] bool IsChannelActive(uint8_t channel) override;
    [[nodiscard]] bool SetAddressableRGSwap(bool on) override;
    [[nodiscard]] bool GetAddressableRGSwap(bool* on) override;
    [[nodiscard]] bool SetAddressableLedNum(uint8_t count) override;
    [[nodiscard]] bool GetAddressableLedNum(uint8_t* count) override;

    int32_t GetI2CLine() const { return m_I2CLine; }

private:
    using Record = uint8_t[nu121::RecSize];

    void InitLedProperty();
    // One packet; with a reply, the write, then (only when it went through) the read.
    [[nodiscard]] bool Request(uint8_t command, const uint8_t* packet);
    [[nodiscard]] bool Request(uint8_t command, const uint8_t* packet, uint8_t* reply);
    [[nodiscard]] bool WriteChannel();
    [[nodiscard]] bool ReadChannel();
    // The selected channel, or a table, read once more when no read has filled it yet.
    [[nodiscard]] bool KnowChannel();
    [[nodiscard]] bool KnowLedCounts();
    [[nodiscard]] bool KnowRgSwap();
    [[nodiscard]] bool ReadLedNum();
    [[nodiscard]] bool WriteLedNum();
    [[nodiscard]] bool ReadRGSwap();
    [[nodiscard]] bool WriteRGSwap();
    [[nodiscard]] bool GetActiveChannel();
    [[nodiscard]] bool WriteSave();
    Record& Selected() { return m_Channels[m_CurChannel]; }

    IVideoAdapter* m_pAdapter;  // not owned; the adapter layer keeps it
    int32_t m_I2CLine = 0;
    // Start zeroed: a channel whose read fails reads as off and black.
    Record m_Channels[nu121::kChannelCount]{};
    uint8_t m_CurChannel = 0;
    uint8_t m_ActiveChannels[nu121::kChannelCount]{};
    bool m_ChannelRead[nu121::kChannelCount]{};
    bool m_LedCountsRead = false;
    bool m_RgSwapRead = false;
};
