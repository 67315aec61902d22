/*
 * Simulates two LED microcontrollers on a bus. On the register-map one (Nu51), each register is
 * written and read as a length byte followed by the value. On the command-packet one (Nu121), a
 * fixed-size packet is written and a reply is read back from a separate offset. Both keep their
 * state under lock_, count accepted requests, and after a change rewrite an optional state file
 * through the shared Changed. SetStateFile loads an existing file first and then keeps the path;
 * the state text is a magic word followed by decimal numbers, which LoadState parses with Numbers
 * and Take.
 */
#include "sim/vga/Mcudevice.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// The state text's first word must equal the device's magic, or LoadState refuses it.
constexpr const char* kNu51Magic = "talv-nu51-1";
constexpr const char* kNu121Magic = "talv-nu121-1";

// Numbers of a state text after its magic word; false for another magic or a non-number.
bool Numbers(const std::string& data, const char* magic, std::vector<uint64_t>* out) {
    std::istringstream in(data);
    std::string word;
    if (!(in >> word) || word != magic) return false;
    while (in >> word) {
        // Only plain digit words of at most 10 characters pass, so stoull cannot overflow; a sign
        // or a 0x prefix fails the whole text.
        if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10) return false;
        out->push_back(std::stoull(word));
    }
    return true;
}

// Takes the next number when it fits `max`.
template <class T>
bool Take(const std::vector<uint64_t>& numbers, size_t* at, uint64_t max, T* value) {
    // Fails when the numbers run out or the next one exceeds max (e.g. 256 for a byte field); at
    // advances only on success.
    if (*at >= numbers.size() || numbers[*at] > max) return false;
    *value = static_cast<T>(numbers[(*at)++]);
    return true;
}

}  // namespace

bool McuDevice::SetStateFile(const std::string& path) {
    std::string data;
    bool ok = true;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            data = text.str();
        }
    }
    // A missing or empty file is not an error: the state is kept, the path is still set, and the
    // first change creates the file.
    if (!data.empty()) ok = LoadState(data);
    std::lock_guard<std::mutex> guard(lock_);
    // The path is stored only after loading, so loading never rewrites the file it came from.
    stateFile_ = path;
    return ok;
}

std::string McuDevice::SaveState() {
    std::lock_guard<std::mutex> guard(lock_);
    return StateText();
}

uint64_t McuDevice::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void McuDevice::Changed() {
    // Called from inside Write and SetChannel with lock_ already held, so the state and stateFile_
    // are read here without locking; with no state file set, nothing is written.
    if (stateFile_.empty()) return;
    std::string data = StateText();
    // Replaced as a whole, so a crash never leaves half a file.
    std::string temporary = stateFile_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << data;
        // If opening or writing the temporary file fails, the old file stays untouched and this
        // update is dropped.
        if (!out.flush()) return;
    }
    // The finished temporary file is renamed over the state file, replacing it as a whole.
    std::rename(temporary.c_str(), stateFile_.c_str());
}

// ---- register-map microcontroller -------------------------------------------------------------

namespace {

// Register offsets; besides these, the byte registers 0x12 to 0x15 and 0x17 to 0x1E hold plain
// properties.
constexpr uint8_t kVersion = 0x00, kMode = 0x30, kIndex = 0x31, kAfter = 0x32, kCounts = 0x33, kColour = 0x34,
                  kRgSwap = 0x38, kReset = 0x61, kBackup = 0x62;

// The value width of a register, 0 for an unknown one; each transfer starts with a length byte
// equal to this width, so the colour register carries 4 bytes: 3, then red, green, blue.
size_t Nu51Width(uint8_t reg) {
    if (reg == kVersion) return 2;
    if ((reg >= 0x12 && reg <= 0x15) || (reg >= 0x17 && reg <= 0x1E)) return 1;
    switch (reg) {
        case kMode:
        case kIndex:
        case kAfter:
        case kReset:
        case kBackup:
            return 1;
        case kCounts:
            return Nu51State::kChannels;
        case kColour:
            return 3;
        case kRgSwap:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

Nu51Device::Nu51Device(const Nu51State& initial) : state_(initial) {}

bool Nu51Device::Write(uint8_t offset, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t width = Nu51Width(offset);
    // The version register is read-only, and a write must be exactly width + 1 bytes with the
    // matching length byte; e.g. a mode write is {1, mode}.
    if (width == 0 || offset == kVersion || length != width + 1 || data[0] != width) return false;
    const uint8_t* value = data + 1;
    // The count includes reset and backup writes that are refused just below for a wrong value.
    ++requests_;
    switch (offset) {
        case kMode:
            state_.mode = value[0];
            break;
        case kIndex:
            state_.index = value[0];
            break;
        case kAfter:
            state_.after = value[0];
            break;
        case kCounts:
            for (size_t c = 0; c < width; ++c) state_.counts[c] = value[c];
            break;
        case kColour: {
            for (size_t i = 0; i < 3; ++i) state_.colour[i] = value[i];
            uint32_t rgb = uint32_t{value[0]} << 16 | uint32_t{value[1]} << 8 | value[2];
            // Paints LEDs from index to index + after, stopping at 255; index 10 with after 4 sets
            // LEDs 10 to 14 to the colour.
            for (unsigned led = state_.index; led <= state_.index + unsigned{state_.after} && led < 256; ++led)
                state_.leds[led] = rgb;
            break;
        }
        case kRgSwap:
            for (size_t i = 0; i < width; ++i) state_.rgSwap[i] = value[i];
            break;
        case kReset:
            // Reset takes only value 0 and backup only value 1; other values change nothing.
            if (value[0] != 0x00) return false;
            ++state_.resets;
            break;
        case kBackup:
            if (value[0] != 0x01) return false;
            ++state_.backups;
            break;
        default:
            // The remaining registers are byte properties, stored under their own offset.
            state_.properties[offset] = value[0];
            break;
    }
    // Only a write that changed state reaches Changed, so refused writes never touch the state
    // file.
    Changed();
    return true;
}

bool Nu51Device::Read(uint8_t offset, uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t width = Nu51Width(offset);
    // Reset and backup are write-only, so reading them is refused, as are unknown offsets and
    // empty reads.
    if (width == 0 || offset == kReset || offset == kBackup || length == 0) return false;
    ++requests_;
    // The reply mirrors a write: the width byte first, then the value; unused block bytes stay 0.
    uint8_t block[8]{static_cast<uint8_t>(width)};
    uint8_t* value = block + 1;
    switch (offset) {
        case kVersion:
            value[0] = state_.kind;
            value[1] = state_.version;
            break;
        case kMode:
            value[0] = state_.mode;
            break;
        case kIndex:
            value[0] = state_.index;
            break;
        case kAfter:
            value[0] = state_.after;
            break;
        case kCounts:
            for (size_t c = 0; c < width; ++c) value[c] = state_.counts[c];
            break;
        case kColour: {
            // Reading colour returns the LED at the current index, not the last colour written, so
            // changing the index changes what is read.
            uint32_t rgb = state_.leds[state_.index];
            value[0] = static_cast<uint8_t>(rgb >> 16);
            value[1] = static_cast<uint8_t>(rgb >> 8);
            value[2] = static_cast<uint8_t>(rgb);
            break;
        }
        case kRgSwap:
            for (size_t i = 0; i < width; ++i) value[i] = state_.rgSwap[i];
            break;
        default:
            value[0] = state_.properties[offset];
            break;
    }
    // A read longer than the 8-byte block is padded with zeros, and a shorter one gets the start
    // of the block.
    for (size_t i = 0; i < length; ++i) data[i] = i < sizeof block ? block[i] : 0;
    return true;
}

Nu51State Nu51Device::State() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

// Sums the LED counts of the channels before channel, wrapping as a byte: counts 10, 20 and 5 give
// base 30 for channel 2, and any channel past kChannels gets the total.
uint8_t Nu51Device::ChannelBase(size_t channel) const {
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t base = 0;
    for (size_t c = 0; c < channel && c < Nu51State::kChannels; ++c) base = static_cast<uint8_t>(base + state_.counts[c]);
    return base;
}

// The fields are written in the exact order LoadState reads them: the header bytes, counts,
// colour, swap bytes, resets and backups, every LED, then every property.
std::string Nu51Device::StateText() const {
    std::ostringstream out;
    out << kNu51Magic << '\n' << +state_.kind << ' ' << +state_.version << ' ' << +state_.mode << ' '
        << +state_.index << ' ' << +state_.after << '\n';
    for (uint8_t count : state_.counts) out << +count << ' ';
    for (uint8_t byte : state_.colour) out << +byte << ' ';
    for (uint8_t byte : state_.rgSwap) out << +byte << ' ';
    out << state_.resets << ' ' << state_.backups << '\n';
    for (uint32_t led : state_.leds) out << led << ' ';
    out << '\n';
    for (uint8_t property : state_.properties) out << +property << ' ';
    out << '\n';
    return out.str();
}

bool Nu51Device::LoadState(const std::string& data) {
    std::vector<uint64_t> numbers;
    if (!Numbers(data, kNu51Magic, &numbers)) return false;
    // Fields are parsed into a fresh state and assigned only after all of them and the exact count
    // pass, so a bad file leaves the device unchanged.
    Nu51State loaded;
    size_t at = 0;
    bool ok = Take(numbers, &at, 0xFF, &loaded.kind) && Take(numbers, &at, 0xFF, &loaded.version) &&
              Take(numbers, &at, 0xFF, &loaded.mode) && Take(numbers, &at, 0xFF, &loaded.index) &&
              Take(numbers, &at, 0xFF, &loaded.after);
    for (uint8_t& count : loaded.counts) ok = ok && Take(numbers, &at, 0xFF, &count);
    for (uint8_t& byte : loaded.colour) ok = ok && Take(numbers, &at, 0xFF, &byte);
    for (uint8_t& byte : loaded.rgSwap) ok = ok && Take(numbers, &at, 0xFF, &byte);
    ok = ok && Take(numbers, &at, 0xFFFFFFFFu, &loaded.resets) && Take(numbers, &at, 0xFFFFFFFFu, &loaded.backups);
    // Each LED must fit 24 bits, as 0x00RRGGBB.
    for (uint32_t& led : loaded.leds) ok = ok && Take(numbers, &at, 0xFFFFFF, &led);
    for (uint8_t& property : loaded.properties) ok = ok && Take(numbers, &at, 0xFF, &property);
    // Extra trailing numbers also make the text invalid.
    if (!ok || at != numbers.size()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    state_ = loaded;
    return true;
}

// ---- command-packet microcontroller -----------------------------------------------------------

namespace {

// Command bytes arrive as the write offset, and byte 1 of the packet picks the channel or table.
constexpr uint8_t kWriteChannel = 0x10, kReadChannel = 0x11, kSave = 0x12, kReadTable = 0x14, kWriteTable = 0x15,
                  kIdentify = 0xB1;
constexpr uint16_t kAllChannels = 0x03FF;
constexpr uint8_t kDirectColour = 17;  // the effect that drives the whole card

}  // namespace

Nu121Device::Nu121Device(const Nu121State& initial) : state_(initial) {}

bool Nu121Device::Write(uint8_t offset, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    // Every command packet must be exactly kPacket bytes long.
    if (length != kPacket) return false;
    // The reply echoes the command and byte 1 of the request in its bytes 0 and 1; its data starts
    // at byte 4, and every other byte stays 0.
    std::array<uint8_t, kPacket> reply{offset, data[1]};
    bool changed = false;
    switch (offset) {
        case kWriteChannel:
        case kReadChannel: {
            // A channel number past the last is refused before it is used as an index.
            if (data[1] >= Nu121State::kChannels) return false;
            Nu121Channel& channel = state_.channels[data[1]];
            if (offset == kWriteChannel) {
                channel.effect = data[2];
                channel.red = data[3];
                channel.green = data[4];
                channel.blue = data[5];
                channel.speed = data[6];
                channel.status = data[7];
                channel.sync = data[8];
                channel.extra = data[9];
                ++channel.writes;
                // Direct colour makes this channel the driven one, and any other effect on that
                // same channel releases it; e.g. channel 3 set to effect 17 gives driven_ 3,
                // channel 5 set to effect 1 keeps 3, and channel 3 set to effect 1 gives -1.
                if (channel.effect == kDirectColour)
                    driven_ = data[1];
                else if (driven_ == data[1])
                    driven_ = -1;
                changed = true;
                break;  // no reply: the register keeps the last one
            }
            // The read-channel reply carries effect, red, green, blue and speed in bytes 4 to 8
            // and sync and extra in bytes 10 and 11, with byte 9 left 0.
            reply[4] = channel.effect;
            reply[5] = channel.red;
            reply[6] = channel.green;
            reply[7] = channel.blue;
            reply[8] = channel.speed;
            reply[10] = channel.sync;
            reply[11] = channel.extra;
            reply_ = reply;
            break;
        }
        case kSave:
            ++state_.saves;
            changed = true;
            break;
        case kReadTable: {
            uint16_t mask = 0;
            // Table 1 returns the active mask cut to its ten low bits, table 2 the LED counts of
            // the first eight channels in bytes 4 to 11, and table 3 the swap mask; any other
            // table is refused.
            if (data[1] == 1) {
                mask = state_.active & kAllChannels;
            } else if (data[1] == 2) {
                for (size_t c = 0; c < 8; ++c) reply[4 + c] = state_.channels[c].ledCount;
            } else if (data[1] == 3) {
                for (size_t c = 0; c < Nu121State::kChannels; ++c)
                    if (state_.channels[c].rgSwap) mask = static_cast<uint16_t>(mask | 1u << c);
            } else {
                return false;
            }
            if (data[1] != 2) {
                // Masks go out low byte first: channels 0 and 1 swapped give mask 3, so byte 4 is
                // 3 and byte 5 is 0.
                reply[4] = static_cast<uint8_t>(mask);
                reply[5] = static_cast<uint8_t>(mask >> 8);
            }
            reply_ = reply;
            break;
        }
        case kWriteTable:
            // Table 2 takes eight LED counts from bytes 2 to 9; table 3 takes a swap mask, low
            // byte first, from bytes 2 and 3, so bytes 0x03 0x00 swap channels 0 and 1 and clear
            // the rest.
            if (data[1] == 2) {
                for (size_t c = 0; c < 8; ++c) state_.channels[c].ledCount = data[2 + c];
            } else if (data[1] == 3) {
                uint16_t mask = static_cast<uint16_t>(data[2] | data[3] << 8);
                for (size_t c = 0; c < Nu121State::kChannels; ++c) state_.channels[c].rgSwap = (mask >> c) & 1;
            } else {
                return false;
            }
            ++state_.tableWrites;
            changed = true;
            break;
        case kIdentify:
            // The id goes out low byte first in bytes 4 to 7: id 0x11223344 gives 0x44, 0x33,
            // 0x22, 0x11.
            for (size_t i = 0; i < 4; ++i) reply[4 + i] = static_cast<uint8_t>(state_.id >> (8 * i));
            reply_ = reply;
            break;
        default:
            return false;
    }
    // Only accepted packets are counted, and only writes, saves and table writes rewrite the state
    // file.
    ++requests_;
    if (changed) Changed();
    return true;
}

bool Nu121Device::Read(uint8_t offset, uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    // Reads are allowed only at the reply offset and return the last stored reply, zero-padded
    // past kPacket; a write-channel packet leaves the earlier reply in place.
    if (offset != kReply || length == 0) return false;
    ++requests_;
    for (size_t i = 0; i < length; ++i) data[i] = i < kPacket ? reply_[i] : 0;
    return true;
}

Nu121State Nu121Device::State() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

uint32_t Nu121Device::Shown(size_t channel) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (channel >= Nu121State::kChannels) return 0;
    // While one channel is driven in direct colour, every channel shows that channel's colour;
    // otherwise each shows its own.
    const Nu121Channel& c = state_.channels[driven_ >= 0 ? static_cast<size_t>(driven_) : channel];
    return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue;
}

void Nu121Device::SetChannel(size_t channel, const Nu121Channel& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (channel >= Nu121State::kChannels) return;
    // The whole channel is replaced as given, including its writes count, and driven_ is not
    // updated; the state file is still rewritten.
    state_.channels[channel] = value;
    Changed();
}

// The fields are written in the exact order LoadState reads them: id, active, saves and table
// writes, then one line of eleven numbers per channel.
std::string Nu121Device::StateText() const {
    std::ostringstream out;
    out << kNu121Magic << '\n' << state_.id << ' ' << state_.active << ' ' << state_.saves << ' '
        << state_.tableWrites << '\n';
    for (const Nu121Channel& c : state_.channels)
        out << +c.effect << ' ' << +c.red << ' ' << +c.green << ' ' << +c.blue << ' ' << +c.speed << ' ' << +c.status
            << ' ' << +c.sync << ' ' << +c.extra << ' ' << +c.ledCount << ' ' << (c.rgSwap ? 1 : 0) << ' '
            << c.writes << '\n';
    return out.str();
}

bool Nu121Device::LoadState(const std::string& data) {
    std::vector<uint64_t> numbers;
    if (!Numbers(data, kNu121Magic, &numbers)) return false;
    Nu121State loaded;
    size_t at = 0;
    // The active mask must fit 0x03FF and each swap flag must be 0 or 1, or the whole text is
    // refused.
    bool ok = Take(numbers, &at, 0xFFFFFFFFu, &loaded.id) && Take(numbers, &at, kAllChannels, &loaded.active) &&
              Take(numbers, &at, 0xFFFFFFFFu, &loaded.saves) && Take(numbers, &at, 0xFFFFFFFFu, &loaded.tableWrites);
    for (Nu121Channel& c : loaded.channels) {
        uint8_t swap = 0;
        ok = ok && Take(numbers, &at, 0xFF, &c.effect) && Take(numbers, &at, 0xFF, &c.red) &&
             Take(numbers, &at, 0xFF, &c.green) && Take(numbers, &at, 0xFF, &c.blue) &&
             Take(numbers, &at, 0xFF, &c.speed) && Take(numbers, &at, 0xFF, &c.status) &&
             Take(numbers, &at, 0xFF, &c.sync) && Take(numbers, &at, 0xFF, &c.extra) &&
             Take(numbers, &at, 0xFF, &c.ledCount) && Take(numbers, &at, 1, &swap) &&
             Take(numbers, &at, 0xFFFFFFFFu, &c.writes);
        c.rgSwap = swap != 0;
    }
    if (!ok || at != numbers.size()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    state_ = loaded;
    return true;
}

}  // namespace sim
