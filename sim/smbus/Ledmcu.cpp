/*
 * Models an SMBus LED microcontroller as a flat register file laid out by kMap, where each
 * register's offset is the sum of the widths before it. Move serves reads and writes from the bus
 * and counts writes it refuses. A write to the colour register paints a run of LEDs chosen by the
 * index and after registers, and is logged. Test-side getters and setters reach the same registers
 * under the lock. Program imitates flashing with the outcome set by SetFlash, and SaveState and
 * LoadState carry registers, LED colours and flashing results.
 */
#include "sim/smbus/Ledmcu.h"

#include <algorithm>

namespace sim {

namespace {

// One register: its bus number, its width in bytes, and whether bus writes may change it.
struct Reg {
    uint8_t number;
    uint8_t width;
    bool writable;
};

// The firmware's map, in storage order.
constexpr Reg kMap[] = {
    {0x00, 2, false}, {0x12, 1, true}, {0x13, 1, true}, {0x14, 1, true}, {0x15, 1, true}, {0x16, 3, true},
    {0x17, 1, true},  {0x18, 1, true}, {0x19, 1, true}, {0x1A, 1, true}, {0x1B, 1, true}, {0x1C, 1, true},
    {0x1D, 1, true},  {0x1E, 1, true}, {0x30, 1, true}, {0x31, 1, true}, {0x32, 1, true}, {0x33, 6, true},
    {0x34, 3, true},  {0x35, 1, true},
};
constexpr uint8_t kIndex = 0x31, kAfter = 0x32, kLayout = 0x33, kColour = 0x34, kSwap = 0x35;
// Both tags have the same length, which LoadState relies on to check either form at one offset.
constexpr char kStateTag[] = "ledmcu1";
// The first form followed by emptiness, the last tool's kind and the last image name.
constexpr char kStateTag2[] = "ledmcu2";

// Linear search; a number not in the map gives null.
const Reg* Find(uint8_t number) {
    for (const Reg& r : kMap)
        if (r.number == number) return &r;
    return nullptr;
}

// The first byte is the high byte: {0x12, 0x34, 0x56} gives 0x123456.
uint32_t Rgb(const uint8_t* bytes) { return uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2]; }

}  // namespace

// flashVersion_ starts as the given version, so a Program without SetFlash writes the same version
// back.
SmbusLedMcu::SmbusLedMcu(uint16_t version, const std::array<uint8_t, kChannels>& layout) : flashVersion_(version) {
    SetVersion(version);
    SetLayout(layout);
}

// Sums widths in map order: 0x00 covers 0 and 1 and 0x12 through 0x1E cover 2 to 16, so 0x31 sits
// at offset 18.
int SmbusLedMcu::Offset(uint8_t number) {
    int offset = 0;
    for (const Reg& r : kMap) {
        if (r.number == number) return offset;
        offset += r.width;
    }
    return -1;
}

uint8_t SmbusLedMcu::Width(uint8_t number) {
    const Reg* r = Find(number);
    return r ? r->width : 0;
}

void SmbusLedMcu::Move(SmbusTransfer& t) {
    std::lock_guard guard(lock_);
    const Reg* reg = Find(t.command);
    if (t.read) {
        const size_t width = reg ? reg->width : 0;
        std::vector<uint8_t> bytes(width);
        if (reg) std::copy_n(regs_.begin() + Offset(t.command), width, bytes.begin());
        // The colour read shows the LED at the current index, not the bytes last written to the
        // register.
        if (t.command == kColour) {
            const uint32_t rgb = leds_[regs_[Offset(kIndex)]];
            bytes = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
        }
        // Block announces the register width. ByteData gives the first byte and WordData the first
        // two, with 0xFF for missing ones, so WordData on 0x12 gives {value, 0xFF} and an unknown
        // register gives 0xFF.
        switch (t.protocol) {
        case SmbusProtocol::Block:
            t.announced = static_cast<uint8_t>(width);
            t.data = bytes;
            break;
        case SmbusProtocol::ByteData: t.data = {bytes.empty() ? uint8_t{0xFF} : bytes[0]}; break;
        case SmbusProtocol::WordData:
            t.data = {bytes.empty() ? uint8_t{0xFF} : bytes[0], bytes.size() > 1 ? bytes[1] : uint8_t{0xFF}};
            break;
        }
        return;
    }
    // A write must hit a writable register with exactly its width, and multi-byte registers take
    // only Block. Writes to 0x00, or 0x16 sent as ByteData, are counted as rejected.
    const bool fits = reg && reg->writable && t.data.size() == reg->width &&
                      (t.protocol == SmbusProtocol::Block || reg->width == 1);
    if (!fits || !Store(t.command, t.data)) ++rejected_;
}

// No lock is taken here; Move calls this while holding it.
bool SmbusLedMcu::Store(uint8_t number, const std::vector<uint8_t>& bytes) {
    const int offset = Offset(number);
    if (offset < 0 || bytes.size() != Width(number)) return false;
    std::copy(bytes.begin(), bytes.end(), regs_.begin() + offset);
    if (number == kColour) {
        const uint8_t index = regs_[Offset(kIndex)], after = regs_[Offset(kAfter)];
        const uint32_t rgb = Rgb(bytes.data());
        // Index 10 with after 3 paints LEDs 10 to 13. The int counter and the cap at 255 keep the
        // run inside the 256 LEDs without wrapping.
        for (int i = index; i <= std::min(255, index + after); ++i) leds_[static_cast<size_t>(i)] = rgb;
        writes_.push_back({index, after, rgb});
    }
    return true;
}

uint16_t SmbusLedMcu::Version() const {
    std::lock_guard guard(lock_);
    // The version sits big-endian in the first two bytes.
    return static_cast<uint16_t>(regs_[0] << 8 | regs_[1]);
}

// Each getter locks inside Register, so none may be called while the lock is held.
uint8_t SmbusLedMcu::Mode() const { return Register(0x30)[0]; }
uint8_t SmbusLedMcu::Index() const { return Register(kIndex)[0]; }
uint8_t SmbusLedMcu::After() const { return Register(kAfter)[0]; }
bool SmbusLedMcu::Swapped() const { return Register(kSwap)[0] == 1; }

std::array<uint8_t, SmbusLedMcu::kChannels> SmbusLedMcu::Layout() const {
    std::array<uint8_t, kChannels> layout{};
    const std::vector<uint8_t> bytes = Register(kLayout);
    std::copy(bytes.begin(), bytes.end(), layout.begin());
    return layout;
}

std::vector<uint8_t> SmbusLedMcu::Register(uint8_t number) const {
    std::lock_guard guard(lock_);
    const int offset = Offset(number);
    if (offset < 0) return {};
    return std::vector<uint8_t>(regs_.begin() + offset, regs_.begin() + offset + Width(number));
}

uint32_t SmbusLedMcu::LedColour(uint8_t index) const {
    std::lock_guard guard(lock_);
    return leds_[index];
}

// Layout() is taken before the channel check; a channel past the end gives 0.
uint32_t SmbusLedMcu::ShownColour(uint8_t channel, uint8_t led) const {
    const std::array<uint8_t, kChannels> layout = Layout();
    if (channel >= kChannels) return 0;
    // The last channel reads from kAdsbIndex onward. When swapped, 0x112233 comes out as 0x221133.
    if (channel + 1u == kChannels) {
        const uint32_t rgb = LedColour(static_cast<uint8_t>(kAdsbIndex + led));
        if (!Swapped()) return rgb;
        return (rgb & 0xFF) | (rgb >> 8 & 0xFF) << 16 | (rgb >> 16 & 0xFF) << 8;
    }
    uint8_t index = led;
    // Other channels start after all earlier channels' LEDs: with layout {8, 12, ...}, channel 2
    // LED 1 is index 21. The uint8_t sum wraps past 255.
    for (uint8_t c = 0; c < channel; ++c) index = static_cast<uint8_t>(index + layout[c]);
    return LedColour(index);
}

std::vector<SmbusLedMcu::ColourWrite> SmbusLedMcu::ColourWrites() const {
    std::lock_guard guard(lock_);
    return writes_;
}

uint64_t SmbusLedMcu::Rejected() const {
    std::lock_guard guard(lock_);
    return rejected_;
}

void SmbusLedMcu::SetVersion(uint16_t version) {
    std::lock_guard guard(lock_);
    regs_[0] = static_cast<uint8_t>(version >> 8);
    regs_[1] = static_cast<uint8_t>(version);
}

void SmbusLedMcu::SetLayout(const std::array<uint8_t, kChannels>& layout) {
    SetRegister(kLayout, std::vector<uint8_t>(layout.begin(), layout.end()));
}

// Unlike Move, this skips the writable check. Longer input is cut to the width, and shorter input
// changes only its leading bytes.
void SmbusLedMcu::SetRegister(uint8_t number, const std::vector<uint8_t>& bytes) {
    std::lock_guard guard(lock_);
    const int offset = Offset(number);
    if (offset < 0) return;
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), Width(number)), regs_.begin() + offset);
}

bool SmbusLedMcu::Empty() const {
    std::lock_guard guard(lock_);
    return empty_;
}

void SmbusLedMcu::SetEmpty(bool empty) {
    std::lock_guard guard(lock_);
    empty_ = empty;
}

void SmbusLedMcu::SetFlash(LedMcuFlash outcome, uint16_t version) {
    std::lock_guard guard(lock_);
    flash_ = outcome;
    flashVersion_ = version;
}

LedMcuFlash SmbusLedMcu::Program(const std::string& image, uint8_t toolKind) {
    std::lock_guard guard(lock_);
    // Any other outcome is returned with registers, emptiness and the last image left as they
    // were.
    if (flash_ != LedMcuFlash::Programs) return flash_;
    regs_[0] = static_cast<uint8_t>(flashVersion_ >> 8);
    regs_[1] = static_cast<uint8_t>(flashVersion_);
    empty_ = false;
    lastImage_ = image;
    lastTool_ = toolKind;
    return flash_;
}

std::string SmbusLedMcu::LastImage() const {
    std::lock_guard guard(lock_);
    return lastImage_;
}

uint8_t SmbusLedMcu::LastToolKind() const {
    std::lock_guard guard(lock_);
    return lastTool_;
}

// A tag, the registers, the 256 LED colours as three bytes each, then
// emptiness, the last tool's kind and the last image name.
std::string SmbusLedMcu::SaveState() {
    std::lock_guard guard(lock_);
    std::string data(kStateTag2);
    data.append(regs_.begin(), regs_.end());
    for (uint32_t rgb : leds_) {
        data.push_back(static_cast<char>(rgb >> 16));
        data.push_back(static_cast<char>(rgb >> 8));
        data.push_back(static_cast<char>(rgb));
    }
    data.push_back(empty_ ? 1 : 0);
    data.push_back(static_cast<char>(lastTool_));
    data += lastImage_;
    return data;
}

bool SmbusLedMcu::LoadState(const std::string& data) {
    const size_t tag = sizeof kStateTag - 1;
    static_assert(sizeof kStateTag == sizeof kStateTag2);
    const size_t fixed = tag + regs_.size() + 3 * leds_.size();
    const bool first = data.size() == fixed && data.compare(0, tag, kStateTag) == 0;
    // The second form must be at least two bytes past the fixed part and its emptiness byte must
    // be 0 or 1. The first form must be exactly the fixed size.
    const bool second = data.size() >= fixed + 2 && data.compare(0, tag, kStateTag2) == 0 && uint8_t(data[fixed]) <= 1;
    if (!first && !second) return false;
    std::lock_guard guard(lock_);
    // The first form knew nothing of programming: a device with firmware.
    empty_ = second && data[fixed] == 1;
    lastTool_ = second ? static_cast<uint8_t>(data[fixed + 1]) : 0;
    // Everything after the tool byte is the image name, so an empty name is allowed.
    lastImage_ = second ? data.substr(fixed + 2) : std::string();
    for (size_t i = 0; i < regs_.size(); ++i) regs_[i] = static_cast<uint8_t>(data[tag + i]);
    const size_t at = tag + regs_.size();
    for (size_t i = 0; i < leds_.size(); ++i) {
        // Colours follow the registers in the same high-byte-first order that SaveState wrote.
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data() + at + 3 * i);
        leds_[i] = Rgb(bytes);
    }
    return true;
}

}  // namespace sim
