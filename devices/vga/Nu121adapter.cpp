/*
 * Drives a packet-command LED microcontroller over the card's I2C line and keeps a copy of each
 * channel's record and of the LED-count and RG-swap tables. Each setter takes the lock and first
 * makes sure the data it changes was read from the card once (the Know* steps). It then changes
 * the copy, writes, and restores the copy when the write fails. Channel records go out one at a
 * time for the selected channel. The count and swap tables go out whole and are refused until they
 * have been read.
 */
#include "devices/vga/Nu121adapter.h"

#include <cstring>
#include <string>

#include "core/Debugconsole.h"
#include "devices/Ledtypes.h"
#include "gpu/Ivideoadapter.h"

using namespace nu121;

namespace {

using Packet = uint8_t[kPacketSize];

// Byte 4 is the low byte and byte 5 the high byte: 0x05, 0x00 gives 5, that is bits 0 and 2.
uint16_t MaskOf(const Packet& reply) { return static_cast<uint16_t>(reply[4] | reply[5] << 8); }

void Log(const std::string& message) { TDebugConsole::GetInstance()->WriteLine("TNU121Adapter", message, LogColour::Red); }

}  // namespace

// Construction already performs the full I2C initialisation.
TNU121Adapter::TNU121Adapter(IVideoAdapter* adapter) : m_pAdapter(adapter) { InitLedProperty(); }

void TNU121Adapter::InitLedProperty() {
    auto hold = Hold();
    // Set first because every Request sends on m_I2CLine.
    m_I2CLine = McuI2CLine(*m_pAdapter);
    m_CurChannel = 0;
    // What fails here is asked again when it is next needed (the Know* steps).
    if (!ReadLedNum()) Log("ReadLedNum failed");
    if (!ReadRGSwap()) Log("ReadRGSwap failed");
    if (!GetActiveChannel()) Log("GetActiveChannel failed");
    // Each channel is selected in turn because ReadChannel and SetLedMode act on m_CurChannel; a
    // channel found in kModeDriven is moved to kModeRainbow, and a failure there is only logged.
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        m_CurChannel = channel;
        if (!ReadChannel()) {
            Log("ReadChannel " + std::to_string(channel) + " failed");
            continue;
        }
        if (Selected()[RecEffect] == kModeDriven && !SetLedMode(kModeRainbow))
            Log("Channel " + std::to_string(channel) + " stays in direct colour");
    }
    // Channel 6 is left selected, whatever channel the loop ended on.
    m_CurChannel = 6;
}

bool TNU121Adapter::Request(uint8_t command, const uint8_t* packet) {
    return m_pAdapter->I2CWrite(kSlaveAddress, command, packet, kPacketSize, m_I2CLine);
}

bool TNU121Adapter::Request(uint8_t command, const uint8_t* packet, uint8_t* reply) {
    // A request that did not go through leaves an earlier answer in the reply
    // register, so nothing is read after it.
    return m_pAdapter->I2CWriteRead(kSlaveAddress, command, packet, kPacketSize, kReplyRegister, reply, kPacketSize,
                                    m_I2CLine);
}

bool TNU121Adapter::WriteChannel() {
    // A channel never read is refused, so a write never carries record bytes the card did not
    // report; the record follows the channel number from packet byte 2 on.
    if (!m_ChannelRead[m_CurChannel]) return false;
    Packet packet{0, m_CurChannel};
    std::memcpy(packet + 2, Selected(), kWrittenRecordBytes);
    return Request(Nu121Command::WriteChannel, packet);
}

bool TNU121Adapter::ReadChannel() {
    Packet packet{0, m_CurChannel}, reply{};
    if (!Request(Nu121Command::ReadChannel, packet, reply)) return false;
    // Reply bytes 4 to 8 fill the first five record bytes and byte 10 the sync flag; byte 9 is not
    // taken.
    std::memcpy(Selected(), reply + 4, 5);  // effect, red, green, blue, speed
    Selected()[RecSync] = reply[10];
    // The status byte is ours and the extra byte goes back as 0, whatever the reply held.
    Selected()[RecStatus] = kStatusByte;
    Selected()[RecExtra] = 0;
    m_ChannelRead[m_CurChannel] = true;
    return true;
}

// Reads from the card only while the channel is still unread; a failed read leaves it unknown and
// the caller refuses.
bool TNU121Adapter::KnowChannel() { return m_ChannelRead[m_CurChannel] || ReadChannel(); }

bool TNU121Adapter::KnowLedCounts() { return m_LedCountsRead || ReadLedNum(); }

bool TNU121Adapter::KnowRgSwap() { return m_RgSwapRead || ReadRGSwap(); }

bool TNU121Adapter::ReadLedNum() {
    Packet packet{0, TableLedCount}, reply{};
    // Every count is checked before any is stored, so one bad byte rejects the whole table and
    // keeps the old counts.
    if (!Request(ReadTable, packet, reply)) return false;
    // A count the card cannot drive is no answer (an erased table, noise on the line).
    for (uint8_t channel = 0; channel < kCountedChannels; ++channel)
        if (reply[4 + channel] > kMaxLedCount) return false;
    for (uint8_t channel = 0; channel < kCountedChannels; ++channel)
        m_Channels[channel][RecLedCount] = reply[4 + channel];
    m_LedCountsRead = true;
    return true;
}

bool TNU121Adapter::WriteLedNum() {
    if (!m_LedCountsRead) return false;
    // Counts start at packet byte 2; the rest of the fixed-size packet stays zero.
    Packet packet{0, TableLedCount};
    for (uint8_t channel = 0; channel < kCountedChannels; ++channel)
        packet[2 + channel] = m_Channels[channel][RecLedCount];
    return Request(WriteTable, packet);
}

bool TNU121Adapter::ReadRGSwap() {
    Packet packet{0, TableRgSwap}, reply{};
    if (!Request(ReadTable, packet, reply)) return false;
    // Bit n of the mask is channel n's swap flag.
    uint16_t mask = MaskOf(reply);
    for (uint8_t channel = 0; channel < kChannelCount; ++channel)
        m_Channels[channel][RecRgSwap] = (mask >> channel) & 1;
    m_RgSwapRead = true;
    return true;
}

bool TNU121Adapter::WriteRGSwap() {
    if (!m_RgSwapRead) return false;
    uint16_t mask = 0;
    // The mask is rebuilt from every channel and any nonzero flag counts as set; channels 1 and 3
    // set give 0x000A, sent as 0x0A, 0x00.
    for (uint8_t channel = 0; channel < kChannelCount; ++channel)
        if (m_Channels[channel][RecRgSwap] != 0) mask = static_cast<uint16_t>(mask | 1u << channel);
    Packet packet{0, TableRgSwap, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)};
    return Request(WriteTable, packet);
}

// No read flag is kept for this table; a failed read leaves m_ActiveChannels as it was.
bool TNU121Adapter::GetActiveChannel() {
    Packet packet{0, TableActive}, reply{};
    if (!Request(ReadTable, packet, reply)) return false;
    uint16_t mask = MaskOf(reply);
    TDebugConsole::GetInstance()->WriteLine("VGA GetActiveChannel", "ReadData = " + std::to_string(mask),
                                            LogColour::Green);
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) m_ActiveChannels[channel] = (mask >> channel) & 1;
    return true;
}

bool TNU121Adapter::WriteSave() {
    Packet packet{};
    return Request(Save, packet);
}

uint32_t TNU121Adapter::GetSubDeviceId() { return m_pAdapter->GetPciInfo()->Subsystem; }

// The whole record is saved so that a failed write puts red, green and blue back together.
bool TNU121Adapter::SetLedColor(int32_t colour) {
    auto hold = Hold();
    if (!KnowChannel()) return false;
    Record before;
    std::memcpy(before, Selected(), sizeof before);
    uint32_t rgb = static_cast<uint32_t>(colour);
    Selected()[RecRed] = RedOf(rgb);
    Selected()[RecGreen] = GreenOf(rgb);
    Selected()[RecBlue] = BlueOf(rgb);
    if (WriteChannel()) return true;
    // The copy mirrors the microcontroller: what it did not take is not kept.
    std::memcpy(Selected(), before, sizeof before);
    return false;
}

bool TNU121Adapter::SetLedMode(uint8_t mode) {
    auto hold = Hold();
    if (!KnowChannel()) return false;
    uint8_t before = Selected()[RecEffect];
    Selected()[RecEffect] = mode;
    if (WriteChannel()) return true;
    Selected()[RecEffect] = before;
    return false;
}

// The null check comes before the lock, so a null output takes no lock and sends nothing.
bool TNU121Adapter::GetLedMode(uint8_t* mode) {
    if (mode == nullptr) return false;
    auto hold = Hold();
    if (!KnowChannel()) return false;
    *mode = Selected()[RecEffect];
    return true;
}

bool TNU121Adapter::SetLedProperty(uint8_t mode, uint8_t, const uint8_t* speed) {
    // For a mode without speed the call returns true and sends nothing, even with a null `speed`.
    if (!HasSpeed(mode)) return true;
    if (speed == nullptr) return false;
    auto hold = Hold();
    if (!KnowChannel()) return false;
    uint8_t before = Selected()[RecSpeed];
    Selected()[RecSpeed] = *speed;
    if (WriteChannel()) return true;
    Selected()[RecSpeed] = before;
    return false;
}

bool TNU121Adapter::GetLedProperty(uint8_t mode, uint8_t, uint8_t* speed) {
    if (!HasSpeed(mode)) return true;
    if (speed == nullptr) return false;
    auto hold = Hold();
    if (!KnowChannel()) return false;
    *speed = Selected()[RecSpeed];
    return true;
}

bool TNU121Adapter::FWBackup() {
    auto hold = Hold();
    return WriteSave();
}

// Only moves the selection; nothing is sent, and an out-of-range channel leaves the selection as
// it was.
bool TNU121Adapter::SetChannel(uint8_t channel) {
    if (channel >= kChannelCount) return false;
    auto hold = Hold();
    m_CurChannel = channel;
    return true;
}

bool TNU121Adapter::GetChannel(uint8_t* channel) {
    if (channel == nullptr) return false;
    auto hold = Hold();
    *channel = m_CurChannel;
    return true;
}

bool TNU121Adapter::GetChannelColor(uint8_t* colour) {
    if (colour == nullptr) return false;
    auto hold = Hold();
    if (!KnowChannel()) return false;
    colour[0] = Selected()[RecBlue];
    colour[1] = Selected()[RecGreen];
    colour[2] = Selected()[RecRed];
    return true;
}

bool TNU121Adapter::GetSync(uint8_t* sync) {
    if (sync == nullptr) return false;
    auto hold = Hold();
    if (!KnowChannel()) return false;
    *sync = Selected()[RecSync];
    return true;
}

bool TNU121Adapter::SetSync(uint8_t on) {
    auto hold = Hold();
    if (!KnowChannel()) return false;
    // All records are saved because sync rewrites every channel's copy; turned on, the others also
    // take the selected channel's bytes up to RecSpeed, yet only the selected channel is written.
    Record before[kChannelCount];
    std::memcpy(before, m_Channels, sizeof before);
    Selected()[RecSync] = on;
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        if (channel == m_CurChannel) continue;
        // Synchronised, every channel shows the selected channel's effect; only it is sent.
        if (on != 0) std::memcpy(m_Channels[channel], Selected(), RecSpeed + 1);
        m_Channels[channel][RecSync] = on;
    }
    if (WriteChannel()) return true;
    std::memcpy(m_Channels, before, sizeof before);
    return false;
}

// Answers from the last active-table read, with no I2C traffic.
bool TNU121Adapter::IsChannelActive(uint8_t channel) {
    if (channel >= kChannelCount) return false;
    auto hold = Hold();
    return m_ActiveChannels[channel] != 0;
}

// Only the selected channel's flag changes, but WriteRGSwap sends every channel's flag.
bool TNU121Adapter::SetAddressableRGSwap(bool on) {
    auto hold = Hold();
    if (!KnowRgSwap()) return false;
    uint8_t before = Selected()[RecRgSwap];
    Selected()[RecRgSwap] = on ? 1 : 0;
    if (WriteRGSwap()) return true;
    Selected()[RecRgSwap] = before;
    return false;
}

bool TNU121Adapter::GetAddressableRGSwap(bool* on) {
    if (on == nullptr) return false;
    auto hold = Hold();
    if (!KnowRgSwap()) return false;
    *on = Selected()[RecRgSwap] != 0;
    return true;
}

bool TNU121Adapter::SetAddressableLedNum(uint8_t count) {
    auto hold = Hold();
    // The table goes out whole: the other channels' counts must be the card's.
    if (!KnowLedCounts()) return false;
    uint8_t before = Selected()[RecLedCount];
    Selected()[RecLedCount] = count;
    if (WriteLedNum()) return true;
    Selected()[RecLedCount] = before;
    return false;
}

// Answers from the copy once the count table has been read; a failed read leaves `count`
// untouched.
bool TNU121Adapter::GetAddressableLedNum(uint8_t* count) {
    if (count == nullptr) return false;
    auto hold = Hold();
    if (!KnowLedCounts()) return false;
    *count = Selected()[RecLedCount];
    return true;
}
