#pragma once
// The register-map LED microcontroller of a graphics card ("NU51"): the board
// microcontroller's registers at 0xD4 on the card's display I2C line, each
// transfer an SMBus-style block (a count byte, then the data). Five channels
// share one LED index space; the adapter keeps only their LED counts, read
// once at construction, and asks the microcontroller for everything else.
#include <cstdint>

#include "devices/vga/Imcuadapter.h"
#include "devices/vga/Nu51registers.h"

class TNU51Adapter : public IMcuAdapter {
public:
    explicit TNU51Adapter(IVideoAdapter* adapter);

    uint32_t GetSubDeviceId() override;
    bool SetLedIndex(uint8_t index) override;
    bool SetLedIndexAt(uint8_t channel, uint8_t led) override;
    bool GetLedIndex(uint8_t* index) override;
    bool SetLedColor(int32_t colour) override;
    bool SetLedColorAt(uint8_t channel, uint8_t led, int32_t colour, bool wholeChannel) override;
    bool GetLedColorAt(uint8_t channel, uint8_t led, uint8_t* colour) override;
    bool GetChannelLedNum(uint8_t channel, uint8_t* count) override;
    bool SetLedMode(uint8_t mode) override;
    bool GetLedMode(uint8_t* mode) override;
    bool SetLedProperty(uint8_t mode, uint8_t zero, const uint8_t* speed) override;
    bool GetLedProperty(uint8_t mode, uint8_t zero, uint8_t* speed) override;
    bool SetLedNumAftIdx(uint8_t count) override;
    bool GetLedNumAftIdx(uint8_t* count) override;
    bool SetLedCHControllerNum(const uint8_t* counts) override;
    bool SetLedRGSwap(const uint8_t* data) override;
    bool SetRSTtoP12() override;
    bool FWBackup() override;
    bool SetChannel(uint8_t) override { return false; }
    bool GetChannel(uint8_t*) override { return false; }
    bool GetChannelColor(uint8_t*) override { return false; }
    bool GetSync(uint8_t*) override { return false; }
    bool SetSync(uint8_t) override { return false; }
    bool IsChannelActive(uint8_t) override { return false; }
    bool SetAddressableRGSwap(bool) override { return false; }
    bool GetAddressableRGSwap(bool*) override { return false; }
    bool SetAddressableLedNum(uint8_t) override { return false; }
    bool GetAddressableLedNum(uint8_t*) override { return false; }

    int32_t GetI2CLine() const { return m_I2CLine; }

private:
    void InitLedProperty();
    // One block transfer of `count` data bytes. A read stores nothing unless
    // the device answered with exactly that count.
    bool ReadRegister(uint8_t reg, uint8_t* data, uint8_t count);
    bool WriteRegister(uint8_t reg, const uint8_t* data, uint8_t count);

    IVideoAdapter* m_pAdapter;  // not owned; the adapter layer keeps it
    int32_t m_I2CLine = 0;
    uint8_t m_ChannelLedNum[nu51::kChannelCount]{};
    uint8_t m_ChannelBase[nu51::kChannelCount]{};
    uint8_t m_ColorBuf[3]{};
};
