#pragma once
// The one interface through which pages, the component hub and the worker
// threads drive a graphics card's LED microcontroller, of either kind. An
// operation a kind does not have returns false, sends nothing and leaves its
// outputs untouched.
//
// The UI thread, the synchronisation thread and the Chroma thread call the
// same objects. Each operation is atomic on its own; a caller that selects a
// channel (or an LED range) and then changes it holds Hold() across both, so
// no other thread's selection slips in between.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IVideoAdapter;

// The kind of microcontroller found on the machine's graphics cards.
enum McuType : uint8_t {
    McuTypeNu51 = 0,    // register map at 0xD4
    McuTypeNu121 = 1,   // command packets at 0x6C
    McuTypeNone = 255,
};

class IMcuAdapter {
public:
    virtual ~IMcuAdapter() = default;

    // The card's PCI subsystem id: device id in the high 16 bits, vendor id in the low.
    virtual uint32_t GetSubDeviceId() = 0;
    [[nodiscard]] virtual bool SetLedIndex(uint8_t index) = 0;
    [[nodiscard]] virtual bool SetLedIndexAt(uint8_t channel, uint8_t led) = 0;
    [[nodiscard]] virtual bool GetLedIndex(uint8_t* index) = 0;
    // Colours are 0x00RRGGBB.
    [[nodiscard]] virtual bool SetLedColor(int32_t colour) = 0;
    [[nodiscard]] virtual bool SetLedColorAt(uint8_t channel, uint8_t led, int32_t colour, bool wholeChannel) = 0;
    // Blue, green, red.
    [[nodiscard]] virtual bool GetLedColorAt(uint8_t channel, uint8_t led, uint8_t* colour) = 0;
    [[nodiscard]] virtual bool GetChannelLedNum(uint8_t channel, uint8_t* count) = 0;
    [[nodiscard]] virtual bool SetLedMode(uint8_t mode) = 0;
    [[nodiscard]] virtual bool GetLedMode(uint8_t* mode) = 0;
    // The middle argument is 0 at every call and ignored.
    [[nodiscard]] virtual bool SetLedProperty(uint8_t mode, uint8_t zero, const uint8_t* speed) = 0;
    [[nodiscard]] virtual bool GetLedProperty(uint8_t mode, uint8_t zero, uint8_t* speed) = 0;
    [[nodiscard]] virtual bool SetLedNumAftIdx(uint8_t count) = 0;
    [[nodiscard]] virtual bool GetLedNumAftIdx(uint8_t* count) = 0;
    [[nodiscard]] virtual bool SetLedCHControllerNum(const uint8_t* counts) = 0;  // five counts
    [[nodiscard]] virtual bool SetLedRGSwap(const uint8_t* data) = 0;             // four bytes
    [[nodiscard]] virtual bool SetRSTtoP12() = 0;
    // The microcontroller stores its current settings.
    [[nodiscard]] virtual bool FWBackup() = 0;
    [[nodiscard]] virtual bool SetChannel(uint8_t channel) = 0;
    [[nodiscard]] virtual bool GetChannel(uint8_t* channel) = 0;
    // Blue, green, red of the selected channel.
    [[nodiscard]] virtual bool GetChannelColor(uint8_t* colour) = 0;
    [[nodiscard]] virtual bool GetSync(uint8_t* sync) = 0;
    [[nodiscard]] virtual bool SetSync(uint8_t on) = 0;
    [[nodiscard]] virtual bool IsChannelActive(uint8_t channel) = 0;
    [[nodiscard]] virtual bool SetAddressableRGSwap(bool on) = 0;
    [[nodiscard]] virtual bool GetAddressableRGSwap(bool* on) = 0;
    [[nodiscard]] virtual bool SetAddressableLedNum(uint8_t count) = 0;
    [[nodiscard]] virtual bool GetAddressableLedNum(uint8_t* count) = 0;

    // Holds this microcontroller for a sequence of operations (select a
    // channel, then set it). The operations inside take it again freely.
    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_Lock); }

protected:
    mutable std::recursive_mutex m_Lock;
};

using McuAdapterList = std::vector<std::unique_ptr<IMcuAdapter>>;

// The display I2C line of a card's LED microcontroller: 4 on an Overdrive 7
// adapter, 1 on an Overdrive 8 one.
int32_t McuI2CLine(const IVideoAdapter& adapter);
