#pragma once
// The first-generation board's LED controller: the microcontroller of
// devices/smbus/Nv76e885.h plus what the pages need above its registers: the
// LED layout per MbChannel, selecting one LED or a whole channel before a
// colour write, the colour byte orders, an effect's property by LedMode, and
// the addressable header's LED count and red/green swap.
//
// Colours come in as 0x00RRGGBB and go out as blue, green, red; the MCU's own
// order is red, green, blue. Every sequence of transactions holds the
// object's lock, and every result is the real outcome of the transfers the
// caller relies on.
#include <cstdint>

#include "devices/Ledtypes.h"
#include "devices/smbus/Nv76e885.h"

class TTalvLedControl : public TNV76E885 {
public:
    TTalvLedControl();
    explicit TTalvLedControl(TSMBus* smbus);
    virtual ~TTalvLedControl();

    // Takes the layout over from register 0x33. A failed read leaves the
    // tables as they were and answers false.
    [[nodiscard]] bool InitLedProperty();

    [[nodiscard]] bool GetChannelLedNum(uint8_t channel, uint8_t& count);
    [[nodiscard]] bool SetMode(uint8_t mode);
    [[nodiscard]] bool GetMode(uint8_t& mode);
    // Points the LED index at one LED of a channel (the header: LED 0 only).
    [[nodiscard]] bool SelectLed(uint8_t channel, uint8_t led);
    [[nodiscard]] bool SetIndex(uint8_t index);
    [[nodiscard]] bool GetIndex(uint8_t& index);
    // One LED, or with `wholeChannel` every LED of the channel.
    [[nodiscard]] bool SetColor(uint8_t channel, uint8_t led, uint32_t colour, bool wholeChannel);
    // The LEDs the MCU's index and count address now.
    [[nodiscard]] bool SetCurrentColor(uint32_t colour);
    // False, outputs untouched, when the LED cannot be selected or its colour not read.
    [[nodiscard]] bool GetColor(uint8_t channel, uint8_t led, uint8_t& blue, uint8_t& green, uint8_t& red);
    // Speed modes write `speed`; Music writes the colour; other modes write
    // nothing and answer true.
    [[nodiscard]] bool SetLedProperty(uint8_t mode, uint8_t blue, uint8_t green, uint8_t red, uint8_t speed);
    [[nodiscard]] bool GetLedProperty(uint8_t mode, uint8_t& blue, uint8_t& green, uint8_t& red, uint8_t& speed);
    [[nodiscard]] bool SetNumAftIdx(uint8_t count);
    [[nodiscard]] bool GetNumAftIdx(uint8_t& count);
    // Read-modify-write of the header's byte of register 0x33; nothing is
    // written when the read fails.
    [[nodiscard]] bool SetAddressableLedNum(uint8_t count);
    [[nodiscard]] bool GetAddressableLedNum(uint8_t& count);
    [[nodiscard]] bool SetADSBRGSwap(uint8_t swap);
    [[nodiscard]] bool GetADSBRGSwap(uint8_t& swap);
    uint16_t GetFirmwareVersion() const { return m_FirmwareVersion; }

    // The layout as last taken over (for the pages and tests).
    uint8_t SectionOffset(uint8_t channel) const { return channel < kMbChannelCount ? m_SectionOffset[channel] : 0; }

private:
    void Created();
    // SelectLed with the lock already held.
    [[nodiscard]] bool SelectLocked(uint8_t channel, uint8_t led);

    uint8_t m_SectionICNumRaw[kMbChannelCount] = {};
    uint8_t m_SectionICNum[kMbChannelCount] = {};
    uint8_t m_SectionOffset[kMbChannelCount] = {};
    uint16_t m_FirmwareVersion = 0;
    uint8_t m_Color[3] = {};
};

// The process's one board controller: created by whichever user finds it
// empty, deleted only by the main window's close cleanup.
extern TTalvLedControl* g_TalvLedControl;
