#pragma once
// The register-map LED microcontroller of a graphics card ("NU51"): the board
// microcontroller's registers at 0xD4 on the card's display I2C line, each
// transfer an SMBus-style block (a count byte, then the data). Five channels
// share one LED index space; the adapter keeps only their LED counts, read
// once at construction (and again when that read failed, before the counts
// are next needed), and asks the microcontroller for everything else.
#include <cstdint>

#include "devices/vga/Imcuadapter.h"
#include "devices/vga/Nu51registers.h"

class TNU51Adapter : public IMcuAdapter {
public:
    explicit TNU51Adapter(IVideoAdapter* adapter);

    uint32_t GetSubDeviceId() override;
    [[nodiscard]] bool SetLedIndex(uint8_t index) override;
    [[nodiscard]] bool SetLedIndexAt(uint8_t channel, uint8_t led) override;
    [[nodiscard]] bool GetLedIndex(uint8_t* index) override;
    [[nodiscard]] bool SetLedColor(int32_t colour) override;
    [[nodiscard]] bool SetLedColorAt(uint8_t channel, uint8_t led, int32_t colour, bool wholeChannel) override;
    [[nodiscard]] bool GetLedColorAt(uint8_t channel, uint8_t led, uint8_t* colour) override;
    [[nodiscard]] bool GetChannelLedNum(uint8_t channel, uint8_t* count) override;
    [[nodiscard]] bool SetLedMode(uint8_t mode) override;
    [[nodiscard]] bool GetLedMode(uint8_t* mode) override;
    [[nodiscard]] bool SetLedProperty(uint8_t mode, uint8_t zero, const uint8_t* speed) override;
    [[nodiscard]] bool GetLedProperty(uint8_t mode, uint8_t zero, uint8_t* speed) override;
    [[nodiscard]] bool SetLedNumAftIdx(uint8_t count) override;
    [[nodiscard]] bool GetLedNumAftIdx(uint8_t* count) override;
    [[nodiscard]] bool SetLedCHControllerNum(const uint8_t* counts) override;
    [[nodiscard]] bool SetLedRGSwap(const uint8_t* data) override;
    [[nodiscard]] bool SetRSTtoP12() override;
    [[nodiscard]] bool FWBackup() override;
    [[nodiscard]] bool SetChannel(uint8_t) override { return false; }
    [[nodiscard]] bool GetChannel(uint8_t*) override { return false; }
    [[nodiscard]] bool GetChannelColor(uint8_t*) override { return false; }
    [[nodiscard]] bool GetSync(uint8_t*) override { return false; }
    [[nodiscard]] bool SetSync(uint8_t) override { return false; }
    [[nodiscard]] bool IsChannelActive(uint8_t) override { return false; }
    [[nodiscard]] bool SetAddressableRGSwap(bool) override { return false; }
    [[nodiscard]] bool GetAddressableRGSwap(bool*) override { return false; }
    [[nodiscard]] bool SetAddressableLedNum(uint8_t) override { return false; }
    [[nodiscard]] bool GetAddressableLedNum(uint8_t*) override { return false; }

    int32_t GetI2CLine() const { return m_I2CLine; }

private:
    void InitLedProperty();
    // The channel counts, read once more when no read has filled them yet.
    [[nodiscard]] bool KnowCounts();
    // One block transfer of `count` data bytes. A read stores nothing unless
    // the device answered with exactly that count.
    [[nodiscard]] bool ReadRegister(uint8_t reg, uint8_t* data, uint8_t count);
    [[nodiscard]] bool WriteRegister(uint8_t reg, const uint8_t* data, uint8_t count);

    IVideoAdapter* m_pAdapter;  // not owned; the adapter layer keeps it
    int32_t m_I2CLine = 0;
    uint8_t m_ChannelLedNum[nu51::kChannelCount]{};
    uint8_t m_ChannelBase[nu51::kChannelCount]{};
    uint8_t m_ColorBuf[3]{};
    bool m_CountsRead = false;
};
