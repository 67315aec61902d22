/*
 * Keeps a cached LED layout on top of the TNV76E885 register calls and uses it to address LEDs.
 * InitLedProperty reads the per-channel LED counts into m_SectionICNumRaw, copies them to
 * m_SectionICNum and derives each channel's starting index in m_SectionOffset. SelectLocked turns
 * a channel and LED into that flat index before SetColor or GetColor move colour bytes through
 * m_Color. Multi-step sequences take Guard() first, so their selection, count and colour transfers
 * are not interleaved with another caller's. Effect properties are reached through a table of
 * member-function pointers indexed by LedMode.
 */
#include "devices/smbus/Talvledcontrol.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/Debugconsole.h"
#include "devices/Mcuregisters.h"

TTalvLedControl* g_TalvLedControl = nullptr;

TTalvLedControl::TTalvLedControl() : TNV76E885() { Created(); }

TTalvLedControl::TTalvLedControl(TSMBus* smbus) : TNV76E885(smbus) { Created(); }

TTalvLedControl::~TTalvLedControl() = default;

// Shared tail of both constructors; the logged value is where the layout table sits inside this
// object, not anything read from the MCU.
void TTalvLedControl::Created() {
    TDebugConsole* log = TDebugConsole::GetInstance();
    log->WriteLine("TTalvLedControl", "Create", LogColour::Green);
    // 0 when unread: the start-up check takes it as a silent microcontroller.
    if (!GetVersion(m_FirmwareVersion)) m_FirmwareVersion = 0;
    char text[48];
    std::snprintf(text, sizeof text, "m_SectionICNum ADDR : %08X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_SectionICNum)));
    log->WriteLine("TTalvLedControl", text, LogColour::Green);
}

bool TTalvLedControl::InitLedProperty() {
    if (!IsSupported()) return false;
    auto guard = Guard();
    TDebugConsole::GetInstance()->WriteLine("TTalvLedControl", "InitLedProperty entry", LogColour::Green);
    if (!GetLedCHControllerNum(m_SectionICNumRaw)) return false;
    std::memcpy(m_SectionICNum, m_SectionICNumRaw, sizeof m_SectionICNum);
    // Offsets are a running sum of the counts: counts 3, 5, 2 give offsets 0, 3, 8, so LED 1 of
    // the second channel is flat index 4. The sum is held in uint8_t, so it is taken modulo 256.
    uint8_t offset = 0;
    for (uint8_t channel = 0; channel < kMbChannelCount; ++channel) {
        m_SectionOffset[channel] = offset;
        offset = static_cast<uint8_t>(offset + m_SectionICNum[channel]);
    }
    return true;
}

// Answers from the cached table without a bus transfer; every count is 0 until InitLedProperty has
// succeeded.
bool TTalvLedControl::GetChannelLedNum(uint8_t channel, uint8_t& count) {
    if (!IsSupported() || channel >= kMbChannelCount) return false;
    auto guard = Guard();
    count = m_SectionICNum[channel];
    return true;
}

// The register calls take a pointer, so the by-value parameter serves as their one-byte buffer.
bool TTalvLedControl::SetMode(uint8_t mode) { return IsSupported() && SetLedMode(&mode); }

bool TTalvLedControl::GetMode(uint8_t& mode) { return IsSupported() && GetLedMode(&mode); }

// Rejects a channel out of range and any led at or past the channel's cached count, so a channel
// with count 0 has nothing selectable. The addressable header ignores the offsets and always maps
// to mcu::kAdsbIndex. Other channels use offset plus led: offset 3 and led 2 select index 5. The
// caller must already hold Guard().
bool TTalvLedControl::SelectLocked(uint8_t channel, uint8_t led) {
    if (!IsSupported() || channel >= kMbChannelCount || led >= m_SectionICNum[channel]) return false;
    uint8_t index;
    if (channel == MbADSB) {
        if (led != 0) return false;
        index = mcu::kAdsbIndex;
    } else {
        index = static_cast<uint8_t>(m_SectionOffset[channel] + led);
    }
    return SetLedIndex(&index);
}

bool TTalvLedControl::SelectLed(uint8_t channel, uint8_t led) {
    auto guard = Guard();
    return SelectLocked(channel, led);
}

bool TTalvLedControl::SetIndex(uint8_t index) { return SetLedIndex(&index); }

bool TTalvLedControl::GetIndex(uint8_t& index) { return IsSupported() && GetLedIndex(&index); }

// With wholeChannel the led argument is ignored: LED 0 is selected and the count after the index
// is the channel's count minus one, so 5 LEDs give after = 4 and LEDs 0 to 4 take the colour. A
// count of 0 never reaches the subtraction, because selecting LED 0 of an empty channel fails. A
// single LED goes out with after = 0.
bool TTalvLedControl::SetColor(uint8_t channel, uint8_t led, uint32_t colour, bool wholeChannel) {
    if (!IsSupported()) return false;
    auto guard = Guard();
    uint8_t after = 0;
    if (wholeChannel) {
        if (!SelectLocked(channel, 0)) return false;
        after = static_cast<uint8_t>(m_SectionICNum[channel] - 1);
    } else if (!SelectLocked(channel, led)) {
        return false;
    }
    // A count that did not arrive would colour whatever span the MCU had before.
    if (!SetLedNumAftIdx(&after)) return false;
    // m_Color goes out in the MCU's red, green, blue order.
    m_Color[0] = RedOf(colour);
    m_Color[1] = GreenOf(colour);
    m_Color[2] = BlueOf(colour);
    return SetLedColor(m_Color);
}

// Selects nothing and colours whatever index and count the MCU already holds, so callers set those
// first, as ChromaSetColorThread does with SetIndex and SetNumAftIdx.
bool TTalvLedControl::SetCurrentColor(uint32_t colour) {
    if (!IsSupported()) return false;
    auto guard = Guard();
    m_Color[0] = RedOf(colour);
    m_Color[1] = GreenOf(colour);
    m_Color[2] = BlueOf(colour);
    return SetLedColor(m_Color);
}

// m_Color is shared by the colour calls, which is why the read happens under Guard(). Its
// red-first bytes are handed back in the blue-first parameter order.
bool TTalvLedControl::GetColor(uint8_t channel, uint8_t led, uint8_t& blue, uint8_t& green, uint8_t& red) {
    if (!IsSupported()) return false;
    auto guard = Guard();
    if (!SelectLocked(channel, led)) return false;
    if (!GetLedColor(m_Color)) return false;
    red = m_Color[0];
    green = m_Color[1];
    blue = m_Color[2];
    return true;
}

namespace {

// The property operations of each effect, Breathing (18) to Rainbow (30).
struct PropertyOps {
    // Member pointers into TNV76E885, so one call path serves all thirteen effects.
    bool (TNV76E885::*get)(uint8_t*);
    bool (TNV76E885::*set)(const uint8_t*);
};
constexpr PropertyOps kPropertyOps[] = {
    {&TNV76E885::GetLedBreathingProperty, &TNV76E885::SetLedBreathingProperty},
    {&TNV76E885::GetLedStrobeProperty, &TNV76E885::SetLedStrobeProperty},
    {&TNV76E885::GetLedCyclingProperty, &TNV76E885::SetLedCyclingProperty},
    {&TNV76E885::GetLedRandomProperty, &TNV76E885::SetLedRandomProperty},
    {&TNV76E885::GetLedMusicProperty, &TNV76E885::SetLedMusicProperty},
    {&TNV76E885::GetLedWaveProperty, &TNV76E885::SetLedWaveProperty},
    {&TNV76E885::GetLedSpringProperty, &TNV76E885::SetLedSpringProperty},
    {&TNV76E885::GetLedStackProperty, &TNV76E885::SetLedStackProperty},
    {&TNV76E885::GetLedCramProperty, &TNV76E885::SetLedCramProperty},
    {&TNV76E885::GetLedScanProperty, &TNV76E885::SetLedScanProperty},
    {&TNV76E885::GetLedNeonProperty, &TNV76E885::SetLedNeonProperty},
    {&TNV76E885::GetLedWaterProperty, &TNV76E885::SetLedWaterProperty},
    {&TNV76E885::GetLedRainbowProperty, &TNV76E885::SetLedRainbowProperty},
};
// Checks only the row count against the LedMode span. The rows must still follow the LedMode
// order, because a row is found by mode minus LedModeBreathing.
static_assert(std::size(kPropertyOps) == LedModeRainbow - LedModeBreathing + 1);

// A mode whose property register is 0 has no property and yields nullptr. For any other mode the
// row is mode minus LedModeBreathing, which lies inside the table only for modes from
// LedModeBreathing to LedModeRainbow.
const PropertyOps* PropertyOf(uint8_t mode) {
    return mcu::PropertyRegister(mode) == 0 ? nullptr : &kPropertyOps[mode - LedModeBreathing];
}

}  // namespace

// Music passes three bytes in red, green, blue order; every other mode with a property passes the
// single speed byte.
bool TTalvLedControl::SetLedProperty(uint8_t mode, uint8_t blue, uint8_t green, uint8_t red, uint8_t speed) {
    if (!IsSupported()) return false;
    const PropertyOps* ops = PropertyOf(mode);
    if (ops == nullptr) return true;
    if (mode == LedModeMusic) {
        const uint8_t rgb[3] = {red, green, blue};
        return (this->*ops->set)(rgb);
    }
    return (this->*ops->set)(&speed);
}

// Outputs are written only after a successful read, and not at all for a mode without a property.
bool TTalvLedControl::GetLedProperty(uint8_t mode, uint8_t& blue, uint8_t& green, uint8_t& red, uint8_t& speed) {
    if (!IsSupported()) return false;
    TDebugConsole::GetInstance()->WriteLine("TTalvLedControl", "GetLedProperty entry", LogColour::Green);
    const PropertyOps* ops = PropertyOf(mode);
    if (ops == nullptr) return true;
    if (mode == LedModeMusic) {
        uint8_t rgb[3];
        if (!(this->*ops->get)(rgb)) return false;
        red = rgb[0];
        green = rgb[1];
        blue = rgb[2];
        return true;
    }
    uint8_t value;
    if (!(this->*ops->get)(&value)) return false;
    speed = value;
    return true;
}

bool TTalvLedControl::SetNumAftIdx(uint8_t count) { return IsSupported() && SetLedNumAftIdx(&count); }

bool TTalvLedControl::GetNumAftIdx(uint8_t& count) { return IsSupported() && GetLedNumAftIdx(&count); }

// Ends by rerunning InitLedProperty, so the cached counts and offsets include the new header
// count. A false result can therefore follow a write that already went through.
bool TTalvLedControl::SetAddressableLedNum(uint8_t count) {
    if (!IsSupported()) return false;
    auto guard = Guard();
    // Written back only from a complete read: stale or zero counts would
    // overwrite the MCU's layout.
    if (!GetLedCHControllerNum(m_SectionICNumRaw)) return false;
    m_SectionICNumRaw[MbADSB] = count;
    if (!SetLedCHControllerNum(m_SectionICNumRaw)) return false;
    return InitLedProperty();
}

// Reads the MCU afresh instead of the cache; this refreshes m_SectionICNumRaw but not
// m_SectionICNum.
bool TTalvLedControl::GetAddressableLedNum(uint8_t& count) {
    if (!IsSupported()) return false;
    auto guard = Guard();
    if (!GetLedCHControllerNum(m_SectionICNumRaw)) return false;
    count = m_SectionICNumRaw[MbADSB];
    return true;
}

bool TTalvLedControl::SetADSBRGSwap(uint8_t swap) { return IsSupported() && SetLedADSBRGSwap(&swap); }

bool TTalvLedControl::GetADSBRGSwap(uint8_t& swap) { return IsSupported() && GetLedADSBRGSwap(&swap); }
