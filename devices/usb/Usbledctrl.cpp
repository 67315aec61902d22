/*
 * Drives the onboard controller as one HID device with a fixed number of channels, chosen by
 * m_Channel rather than by the transport. Each channel's record is read with a channel request and
 * written back whole. LED counts, red/green swap and the active mask are device-wide tables, each
 * read or written in one request. The record setters go through ChangeAndWrite: make sure the
 * selected record is known, change it (and, with Sync on, the others), write, and restore all
 * records when the write fails. The usbled helpers build and exchange the requests, and the
 * operations take m_Lock.
 */
#include "devices/usb/Usbledctrl.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "devices/Ledtypes.h"

namespace {

constexpr const char* kTag = "TTalvUSBLedCtrl";

// The tag is a parameter, so the getters can log under their own names.
void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TTalvUSBLedCtrl* TTalvUSBLedCtrl::s_Instance = nullptr;

TTalvUSBLedCtrl* TTalvUSBLedCtrl::GetInstance() {
    std::lock_guard guard(InstanceLock());
    if (!s_Instance) {
        Log(kTag, "GetInstance", 14);
        s_Instance = new TTalvUSBLedCtrl();
    }
    return s_Instance;
}

// Deletes the instance; pointers taken from GetInstance dangle afterwards.
void TTalvUSBLedCtrl::FreeInstance() {
    std::lock_guard guard(InstanceLock());
    delete s_Instance;
    s_Instance = nullptr;
}

TTalvUSBLedCtrl::TTalvUSBLedCtrl() { Log(kTag, "Create", 10); }

TTalvUSBLedCtrl::~TTalvUSBLedCtrl() { Log(kTag, "~TTalvUSBLedCtrl", 14); }

bool TTalvUSBLedCtrl::Detect() {
    std::lock_guard guard(m_Lock);
    m_Supported = false;
    m_Supported = Open(true, usbled::kVendorId, kProductId);
    Log(kTag, m_Supported ? "Talv USB Onboard led Support!" : "Talv USB Onboard led Not Support!",
        m_Supported ? 10 : 12);
    return m_Supported;
}

bool TTalvUSBLedCtrl::IsSupported() const {
    std::lock_guard guard(m_Lock);
    return m_Supported;
}

void TTalvUSBLedCtrl::InitLedProperty() {
    std::lock_guard guard(m_Lock);
    Log(kTag, "InitLedProperty entry", 10);
    m_Channel = 0;
    // Makes the first opened device current, which every request below goes to.
    SelectDevice(0);
    // All channels count as unread until ReadChannel succeeds for them.
    m_Known = {};
    // What fails here is asked again before it is next needed.
    if (!ReadLedNum()) Log(kTag, "ReadLedNum failed", 12);
    if (!ReadRGSwap()) Log(kTag, "ReadRGSwap failed", 12);
    if (!hidGetActiveChannel()) Log(kTag, "hidGetActiveChannel failed", 12);
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        m_Channel = channel;
        THID_LED_CHANNEL_CONFIG& record = m_Records[channel];
        // Set before the read, so a channel whose read fails still holds this driver's status byte
        // and a zero music level.
        record.Status = kStatusByte;
        record.MusicLevel = 0;
        // m_Channel must name this channel first, because ReadChannel and usbSetMode act on the
        // selected one.
        if (!ReadChannel()) {
            Log(kTag, "ReadChannel " + std::to_string(channel) + " failed", 12);
            continue;
        }
        // The direct-colour modes belong to a running synchronisation or Chroma; a fresh start shows Static.
        if ((record.Mode == usbled::kModeDirect || record.Mode == usbled::kModeDirectColours) &&
            !usbSetMode(usbled::kModeStatic))
            Log(kTag, "Channel " + std::to_string(channel) + " stays in direct colour", 12);
    }
    // A fixed channel stays selected after initialisation, not the last one read.
    m_Channel = kChannelAfterInit;
}

void TTalvUSBLedCtrl::Close() {
    std::lock_guard guard(m_Lock);
    CHidIO::Close();
    m_Supported = false;
}

bool TTalvUSBLedCtrl::Save() {
    std::lock_guard guard(m_Lock);
    // Nothing is sent to a device that was not detected.
    return m_Supported && WriteSave();
}

THID_LED_CHANNEL_CONFIG* TTalvUSBLedCtrl::Selected() {
    // Null both when undetected and when m_Channel is past the channels, so callers need one test.
    if (!m_Supported || m_Channel >= kChannelCount) return nullptr;
    return &m_Records[m_Channel];
}

THID_LED_CHANNEL_CONFIG* TTalvUSBLedCtrl::KnownSelected() {
    THID_LED_CHANNEL_CONFIG* selected = Selected();
    if (!selected) return nullptr;
    // An unread channel gets one read attempt here. If it fails, every getter and record setter of
    // that channel fails without touching the record.
    return m_Known[m_Channel] || ReadChannel() ? selected : nullptr;
}

template <class Change>
bool TTalvUSBLedCtrl::ChangeAndWrite(Change change) {
    THID_LED_CHANNEL_CONFIG* selected = KnownSelected();
    if (!selected) return false;
    // The whole array is copied, because with Sync on the change reaches every record, not only
    // the selected one.
    const Records before = m_Records;
    change(*selected);
    if (WriteChannel()) return true;
    m_Records = before;
    return false;
}

bool TTalvUSBLedCtrl::GetChannel(uint8_t* channel) {
    std::lock_guard guard(m_Lock);
    if (!m_Supported || !channel) return false;
    *channel = m_Channel;
    return true;
}

uint8_t TTalvUSBLedCtrl::SelectedChannel() const {
    std::lock_guard guard(m_Lock);
    return m_Channel;
}

bool TTalvUSBLedCtrl::SetChannel(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    // Selecting only sets m_Channel; the device hears of it with the next request.
    if (!m_Supported || channel >= kChannelCount) return false;
    m_Channel = channel;
    return true;
}

bool TTalvUSBLedCtrl::usbGetMode(uint8_t* mode) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = KnownSelected();
    if (!selected || !mode) return false;
    *mode = selected->Mode;
    Log("usbGetMode", "Mode = " + std::to_string(*mode), 10);
    return true;
}

bool TTalvUSBLedCtrl::usbSetMode(uint8_t mode) {
    std::lock_guard guard(m_Lock);
    // Checked before logging, so the line appears only for a channel whose record is known.
    if (!KnownSelected()) return false;
    Log("usbSetMode", "Mode = " + std::to_string(mode), 10);
    return ChangeAndWrite([&](THID_LED_CHANNEL_CONFIG& selected) {
        // With Sync on, every record takes the mode; the selected one is set after the loop as
        // well, which covers Sync off.
        if (selected.Sync)
            for (THID_LED_CHANNEL_CONFIG& r : m_Records) r.Mode = mode;
        selected.Mode = mode;
    });
}

bool TTalvUSBLedCtrl::GetSpeed(uint8_t* speed) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = KnownSelected();
    if (!selected || !speed) return false;
    *speed = selected->Speed;
    return true;
}

bool TTalvUSBLedCtrl::SetSpeed(uint8_t speed) {
    std::lock_guard guard(m_Lock);
    return ChangeAndWrite([&](THID_LED_CHANNEL_CONFIG& selected) {
        if (selected.Sync)
            for (THID_LED_CHANNEL_CONFIG& r : m_Records) r.Speed = speed;
        selected.Speed = speed;
    });
}

bool TTalvUSBLedCtrl::GetColor(uint8_t* colour) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = KnownSelected();
    if (!selected || !colour) return false;
    // Written blue, green, red into the caller's three bytes.
    colour[0] = selected->Blue;
    colour[1] = selected->Green;
    colour[2] = selected->Red;
    return true;
}

bool TTalvUSBLedCtrl::SetColor(int32_t colour) {
    std::lock_guard guard(m_Lock);
    const auto value = static_cast<uint32_t>(colour);
    // Split once outside the change, so every record painted under Sync gets the same three bytes.
    const uint8_t red = RedOf(value), green = GreenOf(value), blue = BlueOf(value);
    return ChangeAndWrite([&](THID_LED_CHANNEL_CONFIG& selected) {
        auto paint = [&](THID_LED_CHANNEL_CONFIG& r) {
            r.Red = red;
            r.Green = green;
            r.Blue = blue;
        };
        if (selected.Sync)
            for (THID_LED_CHANNEL_CONFIG& r : m_Records) paint(r);
        paint(selected);
    });
}

bool TTalvUSBLedCtrl::GetSync(uint8_t* sync) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = KnownSelected();
    if (!selected || !sync) return false;
    *sync = selected->Sync;
    return true;
}

bool TTalvUSBLedCtrl::SetSync(uint8_t sync) {
    std::lock_guard guard(m_Lock);
    return ChangeAndWrite([&](THID_LED_CHANNEL_CONFIG& selected) {
        selected.Sync = sync;
        // Turning Sync on copies mode, colour, status and speed from the selected record to all of
        // them. Turning it off only clears each record's Sync flag and leaves their settings
        // alone.
        for (THID_LED_CHANNEL_CONFIG& r : m_Records) {
            if (sync) {
                r.Mode = selected.Mode;
                r.Red = selected.Red;
                r.Green = selected.Green;
                r.Blue = selected.Blue;
                r.Status = selected.Status;
                r.Speed = selected.Speed;
            }
            r.Sync = sync;
        }
    });
}

bool TTalvUSBLedCtrl::SetMusicLevel(uint8_t level) {
    std::lock_guard guard(m_Lock);
    // The music level stays on the selected record, even with Sync on.
    return ChangeAndWrite([&](THID_LED_CHANNEL_CONFIG& selected) { selected.MusicLevel = level; });
}

bool TTalvUSBLedCtrl::GetAddressableLedNum(uint8_t* count) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = Selected();
    // Counts come from the device-wide table, so one successful table read serves every channel.
    if (!selected || !count || !(m_LedNumRead || ReadLedNum())) return false;
    *count = selected->LedNum;
    return true;
}

bool TTalvUSBLedCtrl::SetAddressableLedNum(uint8_t count) {
    std::lock_guard guard(m_Lock);
    THID_LED_CHANNEL_CONFIG* selected = Selected();
    if (!selected || !(m_LedNumRead || ReadLedNum())) return false;
    const uint8_t before = selected->LedNum;
    // Only the selected count changes, but WriteLedNum sends the whole table built from all
    // records.
    selected->LedNum = count;
    if (WriteLedNum()) return true;
    selected->LedNum = before;
    return false;
}

bool TTalvUSBLedCtrl::GetAddressableRGSwap(uint8_t* swap) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* selected = Selected();
    if (!selected || !swap || !(m_RGSwapRead || ReadRGSwap())) return false;
    *swap = selected->RGSwap ? 1 : 0;
    return true;
}

bool TTalvUSBLedCtrl::SetAddressableRGSwap(uint8_t swap) {
    std::lock_guard guard(m_Lock);
    THID_LED_CHANNEL_CONFIG* selected = Selected();
    if (!selected || !(m_RGSwapRead || ReadRGSwap())) return false;
    const uint8_t before = selected->RGSwap;
    // Stored as 0 or 1, so the mask in WriteRGSwap gets one bit per channel.
    selected->RGSwap = swap ? 1 : 0;
    if (WriteRGSwap()) return true;
    selected->RGSwap = before;
    return false;
}

bool TTalvUSBLedCtrl::SetDirectColors(const uint8_t* colours) {
    std::lock_guard guard(m_Lock);
    // No earlier read is needed, because the write carries only the caller's bytes. The buffer
    // must hold as many bytes as m_DirectColors.
    if (!Selected() || !colours) return false;
    const auto before = m_DirectColors;
    std::copy_n(colours, m_DirectColors.size(), m_DirectColors.begin());
    if (WriteDirectColors()) return true;
    m_DirectColors = before;
    return false;
}

uint8_t TTalvUSBLedCtrl::IsChannelActive(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    // 0 for an index past the channels; otherwise the bit taken by the last successful
    // hidGetActiveChannel.
    if (!m_Supported || channel >= kChannelCount) return 0;
    return m_Active[channel];
}

bool TTalvUSBLedCtrl::WriteChannel() {
    std::lock_guard guard(m_Lock);
    // A record never read is refused, so no field the device did not report is sent.
    if (m_Channel >= kChannelCount || !m_Known[m_Channel]) return false;
    return usbled::Send(*this, usbled::BuildRequest(usbled::WriteChannel, m_Channel,
                                                    usbled::ChannelPayload(m_Records[m_Channel])));
}

bool TTalvUSBLedCtrl::WriteDirectColors() {
    std::lock_guard guard(m_Lock);
    if (m_Channel >= kChannelCount) return false;
    // Direct colours use the same write-channel request as the record, with a different payload.
    return usbled::Send(*this, usbled::BuildRequest(usbled::WriteChannel, m_Channel,
                                                    usbled::DirectColourPayload(m_DirectColors.data())));
}

bool TTalvUSBLedCtrl::ReadChannel() {
    std::lock_guard guard(m_Lock);
    if (m_Channel >= kChannelCount) return false;
    usbled::Report reply;
    if (!usbled::Exchange(*this, usbled::BuildRequest(usbled::ReadChannel, m_Channel), &reply)) return false;
    usbled::TakeChannelReply(usbled::ReplyData(reply), &m_Records[m_Channel]);
    // The status byte is this driver's own, whatever the controller reports.
    m_Records[m_Channel].Status = kStatusByte;
    // The channel becomes known only after its reply has been taken.
    m_Known[m_Channel] = true;
    return true;
}

bool TTalvUSBLedCtrl::WriteSave() {
    std::lock_guard guard(m_Lock);
    // Argument 0, because storing concerns the whole device, not one channel.
    return usbled::Send(*this, usbled::BuildRequest(usbled::StoreSettings, 0));
}

bool TTalvUSBLedCtrl::ReadTable(uint8_t table, usbled::Report* reply) {
    return usbled::Exchange(*this, usbled::BuildRequest(usbled::ReadTable, table), reply);
}

bool TTalvUSBLedCtrl::hidGetActiveChannel() {
    std::lock_guard guard(m_Lock);
    usbled::Report reply;
    if (!ReadTable(usbled::TableActive, &reply)) return false;
    const uint8_t mask = usbled::ReplyData(reply)[0];
    Log("hidGetActiveChannel", "ReadData = " + std::to_string(mask), 10);
    // Bit n is channel n: a mask of 0x05 marks channels 0 and 2 active.
    for (uint8_t n = 0; n < kChannelCount; ++n) m_Active[n] = (mask >> n) & 1;
    return true;
}

bool TTalvUSBLedCtrl::ReadLedNum() {
    std::lock_guard guard(m_Lock);
    usbled::Report reply;
    if (!ReadTable(usbled::TableLedCount, &reply)) return false;
    const auto data = usbled::ReplyData(reply);
    // One reply byte per channel: byte n is channel n's LED count.
    for (uint8_t n = 0; n < kChannelCount; ++n) m_Records[n].LedNum = data[n];
    m_LedNumRead = true;
    return true;
}

bool TTalvUSBLedCtrl::ReadRGSwap() {
    std::lock_guard guard(m_Lock);
    usbled::Report reply;
    if (!ReadTable(usbled::TableRgSwap, &reply)) return false;
    const uint8_t mask = usbled::ReplyData(reply)[0];
    for (uint8_t n = 0; n < kChannelCount; ++n) m_Records[n].RGSwap = (mask >> n) & 1;
    m_RGSwapRead = true;
    return true;
}

bool TTalvUSBLedCtrl::WriteLedNum() {
    std::lock_guard guard(m_Lock);
    // Refused until the table has been read, because the request sends every channel's count from
    // the records.
    if (!m_LedNumRead) return false;
    std::array<uint8_t, kChannelCount> counts{};
    for (uint8_t n = 0; n < kChannelCount; ++n) counts[n] = m_Records[n].LedNum;
    return usbled::Send(*this, usbled::BuildRequest(usbled::WriteTable, usbled::TableLedCount, counts));
}

bool TTalvUSBLedCtrl::WriteRGSwap() {
    std::lock_guard guard(m_Lock);
    if (!m_RGSwapRead) return false;
    uint8_t mask = 0;
    for (uint8_t n = 0; n < kChannelCount; ++n)
        if (m_Records[n].RGSwap) mask |= static_cast<uint8_t>(1u << n);
    const uint8_t payload[1] = {mask};
    return usbled::Send(*this, usbled::BuildRequest(usbled::WriteTable, usbled::TableRgSwap, payload));
}
