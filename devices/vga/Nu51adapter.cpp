/*
 * Drives the register-map microcontroller through block transfers on the card's I2C line.
 * ReadRegister and WriteRegister frame each transfer with a leading count byte, and every public
 * call runs under Hold(). Channel LED counts are read at construction, and again through
 * KnowCounts until a read succeeds. They are turned into each channel's first index, so a channel
 * and LED pair names one index in the shared LED space. Colouring one LED or a whole channel is a
 * sequence: select the index, write the span after it, then write or read the colour register.
 */
#include "devices/vga/Nu51adapter.h"

#include <cstdio>
#include <string>

#include "core/Debugconsole.h"
#include "gpu/Ivideoadapter.h"

namespace {

// Prefix of the log tag of every register call, so their lines read as the VGA adapter's.
constexpr const char* kVgaTag = "VGA ";

// Defaults to red, the colour used for failures; progress lines pass green.
void Log(const std::string& tag, const std::string& message, uint16_t colour = LogColour::Red) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

// Two upper-case hex digits; the three-byte buffer holds them and the terminator, so 0x0A becomes
// "0A".
std::string Hex2(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The effect names of the property registers, by LedMode; Music has none here.
const char* PropertyName(uint8_t mode) {
    static const char* const kNames[] = {"Breathing", "Strobe", "Cycling", "Random", nullptr, "Wave", "Spring",
                                         "Stack",     "Cram",   "Scan",    "Neon",   "Water", "Rainbow"};
    if (!mcu::HasSpeed(mode)) return nullptr;
    // Only modes passing HasSpeed reach the table, indexed from Breathing; a slot holding nullptr
    // also makes the caller treat the mode as having no speed.
    return kNames[mode - LedModeBreathing];
}

}  // namespace

TNU51Adapter::TNU51Adapter(IVideoAdapter* adapter) : m_pAdapter(adapter) { InitLedProperty(); }

void TNU51Adapter::InitLedProperty() {
    Log("TNU51Adapter", "InitLedProperty entry", LogColour::Green);
    // Every transfer passes this line, so it is fixed before the first counts read below.
    m_I2CLine = McuI2CLine(*m_pAdapter);
    // While the counts are unread no channel takes an LED; they are asked for again when needed.
    if (!KnowCounts()) Log("TNU51Adapter", "Channel LED counts not read");
}

bool TNU51Adapter::KnowCounts() {
    if (m_CountsRead) return true;
    Log(std::string(kVgaTag) + "GetLedCHControllerNum", "");
    if (!ReadRegister(mcu::kChannelCounts, m_ChannelLedNum, nu51::kChannelCountsWidth)) return false;
    // Each channel's first index is the sum of the counts before it: counts {10, 20, 5, 0, 8} give
    // bases {0, 10, 30, 35, 35}; the sum wraps at 256.
    uint8_t base = 0;
    for (uint8_t c = 0; c < nu51::kChannelCount; ++c) {
        m_ChannelBase[c] = base;
        base = static_cast<uint8_t>(base + m_ChannelLedNum[c]);
    }
    // Set only after both tables are filled, so a failed read leaves the next call to try again.
    m_CountsRead = true;
    return true;
}

bool TNU51Adapter::ReadRegister(uint8_t reg, uint8_t* data, uint8_t count) {
    // Five data bytes at most, the width of the channel-counts register, so the data plus its
    // count byte fits the eight-byte block.
    if (data == nullptr || count == 0 || count > nu51::kRgSwapWidth + 1) return false;
    uint8_t block[8]{};
    if (!m_pAdapter->I2CRead(nu51::kSlaveAddress, reg, block, count + 1, m_I2CLine)) return false;
    // The first byte is the count the device sends; any other count is no answer of this register.
    if (block[0] != count) return false;
    for (uint8_t i = 0; i < count; ++i) data[i] = block[i + 1];
    return true;
}

bool TNU51Adapter::WriteRegister(uint8_t reg, const uint8_t* data, uint8_t count) {
    if (data == nullptr || count == 0 || count > nu51::kRgSwapWidth + 1) return false;
    // Byte 0 is the count and the data follows; unused bytes stay zero and are not sent.
    uint8_t block[8]{count};
    for (uint8_t i = 0; i < count; ++i) block[i + 1] = data[i];
    return m_pAdapter->I2CWrite(nu51::kSlaveAddress, reg, block, count + 1, m_I2CLine);
}

uint32_t TNU51Adapter::GetSubDeviceId() { return m_pAdapter->GetPciInfo()->Subsystem; }

bool TNU51Adapter::SetLedIndex(uint8_t index) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLedIndex", "Index = 0x" + Hex2(index));
    return WriteRegister(mcu::kLedIndex, &index, 1);
}

bool TNU51Adapter::GetLedIndex(uint8_t* index) {
    auto hold = Hold();
    return ReadRegister(mcu::kLedIndex, index, 1);
}

bool TNU51Adapter::SetLedIndexAt(uint8_t channel, uint8_t led) {
    auto hold = Hold();
    // An LED past the channel's count, or counts still unread, selects nothing, so no index is
    // written.
    if (channel >= nu51::kChannelCount || !KnowCounts() || led >= m_ChannelLedNum[channel]) return false;
    return SetLedIndex(static_cast<uint8_t>(m_ChannelBase[channel] + led));
}

bool TNU51Adapter::SetLedColor(int32_t colour) {
    auto hold = Hold();
    uint32_t rgb = static_cast<uint32_t>(colour);
    m_ColorBuf[0] = RedOf(rgb);
    m_ColorBuf[1] = GreenOf(rgb);
    m_ColorBuf[2] = BlueOf(rgb);
    Log(std::string(kVgaTag) + "SetLedColor", "");
    return WriteRegister(mcu::kColour, m_ColorBuf, 3);
}

bool TNU51Adapter::SetLedColorAt(uint8_t channel, uint8_t led, int32_t colour, bool wholeChannel) {
    auto hold = Hold();
    uint8_t span = 0;
    bool selected = false;
    if (wholeChannel) {
        selected = SetLedIndexAt(channel, 0);
        // The span counts LEDs after the index, so a ten-LED channel gets 9; a channel of zero
        // LEDs never gets here because LED 0 is refused above.
        if (selected) span = static_cast<uint8_t>(m_ChannelLedNum[channel] - 1);
    } else {
        selected = SetLedIndexAt(channel, led);
    }
    // The span register still holds the previous span when this write is refused: painting then would colour those LEDs.
    if (!selected || !SetLedNumAftIdx(span)) return false;
    return SetLedColor(colour);
}

bool TNU51Adapter::GetLedColorAt(uint8_t channel, uint8_t led, uint8_t* colour) {
    auto hold = Hold();
    if (colour == nullptr || !SetLedIndexAt(channel, led)) return false;
    Log(std::string(kVgaTag) + "GetLedColor", "");
    // A failed read gives nothing: the colour of another LED still sits in the buffer.
    if (!ReadRegister(mcu::kColour, m_ColorBuf, 3)) return false;
    // The register holds red, green, blue; the caller gets them reversed, so R=0x11, G=0x22,
    // B=0x33 comes back as {0x33, 0x22, 0x11}.
    colour[0] = m_ColorBuf[2];
    colour[1] = m_ColorBuf[1];
    colour[2] = m_ColorBuf[0];
    return true;
}

bool TNU51Adapter::GetChannelLedNum(uint8_t channel, uint8_t* count) {
    // Arguments are checked before taking Hold, so a bad call does no I/O.
    if (channel >= nu51::kChannelCount || count == nullptr) return false;
    auto hold = Hold();
    if (!KnowCounts()) return false;
    *count = m_ChannelLedNum[channel];
    return true;
}

bool TNU51Adapter::SetLedMode(uint8_t mode) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLedMode", "Mode = 0x" + Hex2(mode));
    return WriteRegister(mcu::kMode, &mode, 1);
}

bool TNU51Adapter::GetLedMode(uint8_t* mode) {
    auto hold = Hold();
    return ReadRegister(mcu::kMode, mode, 1);
}

bool TNU51Adapter::SetLedProperty(uint8_t mode, uint8_t, const uint8_t* speed) {
    const char* name = PropertyName(mode);
    // Effects without a speed (Off, Static, Music) have nothing to set.
    if (name == nullptr) return true;
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLed" + name + "Property", "");
    return WriteRegister(mcu::PropertyRegister(mode), speed, 1);
}

bool TNU51Adapter::GetLedProperty(uint8_t mode, uint8_t, uint8_t* speed) {
    const char* name = PropertyName(mode);
    // *speed is left untouched here, yet the call reports success.
    if (name == nullptr) return true;
    auto hold = Hold();
    Log(std::string(kVgaTag) + "GetLed" + name + "Property", "");
    return ReadRegister(mcu::PropertyRegister(mode), speed, 1);
}

bool TNU51Adapter::SetLedNumAftIdx(uint8_t count) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLedNumAftIdx", "NumAftIdx = 0x" + Hex2(count));
    return WriteRegister(mcu::kLedsAfterIndex, &count, 1);
}

bool TNU51Adapter::GetLedNumAftIdx(uint8_t* count) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "GetLedNumAftIdx", "");
    return ReadRegister(mcu::kLedsAfterIndex, count, 1);
}

bool TNU51Adapter::SetLedCHControllerNum(const uint8_t* counts) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLedCHControllerNum", "");
    // The adapter's own counts stay those read at construction.
    return WriteRegister(mcu::kChannelCounts, counts, nu51::kChannelCountsWidth);
}

bool TNU51Adapter::SetLedRGSwap(const uint8_t* data) {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetLedRGSwap", "");
    return WriteRegister(nu51::kRgSwap, data, nu51::kRgSwapWidth);
}

bool TNU51Adapter::SetRSTtoP12() {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "SetRSTtoP12", "");
    const uint8_t value = 0x00;
    return WriteRegister(nu51::kResetToP12, &value, 1);
}

bool TNU51Adapter::FWBackup() {
    auto hold = Hold();
    Log(std::string(kVgaTag) + "FWBackup", "");
    const uint8_t value = 0x01;
    return WriteRegister(nu51::kBackup, &value, 1);
}
