/*
 * Drives a set of HID LED devices as numbered channels, keeping one heap record per device that
 * mirrors its mode, speed, colour and music level. InitLedProperty rebuilds the records from the
 * open device list and reads each device once; a record counts as known only after a read reply
 * has filled it. Setters go through ChangeAndWrite, which edits a record, sends the current
 * device's whole record and undoes the edit if the send fails. Records are addressed by channel
 * index, while reads and writes go to whichever device SelectDevice last chose. Members that touch
 * records or devices take m_Lock, a recursive mutex, so nested ReadChannel, WriteChannel and Known
 * calls lock it again without blocking.
 */
#include "devices/usb/Compactaledctrl.h"

#include <string>

#include "core/Debugconsole.h"
#include "devices/Ledtypes.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kTag = "TTalvCompactaLedCtrl";

void Log(const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(kTag, message, colour);
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TTalvCompactaLedCtrl* TTalvCompactaLedCtrl::s_Instance = nullptr;

// Creates the one instance on first call under InstanceLock; after FreeInstance deletes it and
// nulls the pointer, the next call makes a fresh one.
TTalvCompactaLedCtrl* TTalvCompactaLedCtrl::GetInstance() {
    std::lock_guard guard(InstanceLock());
    if (!s_Instance) {
        Log("GetInstance", 14);
        s_Instance = new TTalvCompactaLedCtrl();
    }
    return s_Instance;
}

void TTalvCompactaLedCtrl::FreeInstance() {
    std::lock_guard guard(InstanceLock());
    Log("FreeInstance", 14);
    delete s_Instance;
    s_Instance = nullptr;
}

TTalvCompactaLedCtrl::TTalvCompactaLedCtrl() { Log("Create", 10); }

TTalvCompactaLedCtrl::~TTalvCompactaLedCtrl() { Log("~TTalvCompactaLedCtrl", 14); }

bool TTalvCompactaLedCtrl::Detect() {
    std::lock_guard guard(m_Lock);
    // Cleared first, so a detect whose every attempt fails leaves the driver unsupported.
    m_Supported = false;
    // Each attempt closes the transport before opening; the pause comes only between failed
    // attempts, so five tries wait at most four times 100 ms.
    for (int attempt = 1; attempt <= kDetectTries; ++attempt) {
        CHidIO::Close();
        if (Open(true, usbled::kVendorId, kProductId)) {
            m_Supported = true;
            Log("TalvCompactaLed Support!", 10);
            break;
        }
        Log("TalvCompactaLed Not Support!", 12);
        if (attempt < kDetectTries) platform::SleepMs(kDetectPauseMs);
    }
    return m_Supported;
}

bool TTalvCompactaLedCtrl::IsSupported() const {
    std::lock_guard guard(m_Lock);
    return m_Supported;
}

void TTalvCompactaLedCtrl::InitLedProperty() {
    std::lock_guard guard(m_Lock);
    Log("InitLedProperty entry", 10);
    const auto count = static_cast<uint8_t>(GetDeviceCount());
    // Both lists are rebuilt together so that m_Known[i] stays paired with m_Records[i].
    m_Records.clear();
    m_Known.clear();
    for (uint8_t channel = 0; channel < count; ++channel) {
        m_Records.push_back(std::make_unique<THID_LED_CHANNEL_CONFIG>());
        m_Known.push_back(false);
        m_Records.back()->Status = kStatusByte;
        m_Records.back()->MusicLevel = 0;
        // ReadChannel reads only the current device, so each channel is selected before it is
        // read.
        SelectDevice(channel);
        // A channel not read now is read before it is next changed.
        if (!ReadChannel()) Log("ReadChannel " + std::to_string(channel) + " failed", 12);
    }
    // Device 0 is left selected whatever the loop selected last.
    SelectDevice(0);
}

int TTalvCompactaLedCtrl::GetChannelCount() const {
    std::lock_guard guard(m_Lock);
    return GetDeviceCount();
}

void TTalvCompactaLedCtrl::SelectChannel(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    SelectDevice(channel);
}

int TTalvCompactaLedCtrl::GetCurrentChannel() const {
    std::lock_guard guard(m_Lock);
    return GetCurrentDevice();
}

void TTalvCompactaLedCtrl::Close() {
    std::lock_guard guard(m_Lock);
    CHidIO::Close();
    m_Supported = false;
    // With no records, getters answer 0 and setters false until InitLedProperty runs again.
    m_Records.clear();
    m_Known.clear();
}

THID_LED_CHANNEL_CONFIG* TTalvCompactaLedCtrl::Record(uint8_t channel) {
    return channel < m_Records.size() ? m_Records[channel].get() : nullptr;
}

THID_LED_CHANNEL_CONFIG* TTalvCompactaLedCtrl::Current() {
    // Null when the selected index is outside the device list, as after Close, when the count is
    // 0.
    const int current = GetCurrentDevice();
    return current >= 0 && current < GetDeviceCount() ? Record(static_cast<uint8_t>(current)) : nullptr;
}

uint8_t TTalvCompactaLedCtrl::GetMode(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* r = Record(channel);
    return r ? r->Mode : 0;
}

uint8_t TTalvCompactaLedCtrl::GetSpeed(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* r = Record(channel);
    return r ? r->Speed : 0;
}

void TTalvCompactaLedCtrl::GetColor(uint8_t channel, uint8_t* colour) {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* r = Record(channel);
    // An unknown channel or a null buffer leaves the caller's three bytes untouched.
    if (!r || !colour) return;
    colour[0] = r->Blue;
    colour[1] = r->Green;
    colour[2] = r->Red;
}

bool TTalvCompactaLedCtrl::Known(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    if (channel >= m_Known.size()) return false;
    // A filled record answers at once; otherwise a read is tried only for the current device,
    // since ReadChannel can read no other.
    return m_Known[channel] || (channel == GetCurrentDevice() && ReadChannel());
}

template <class Change>
bool TTalvCompactaLedCtrl::ChangeAndWrite(uint8_t channel, Change change) {
    // Refused while unsupported or for a channel with no record, and nothing is sent.
    THID_LED_CHANNEL_CONFIG* r = m_Supported ? Record(channel) : nullptr;
    if (!r) return false;
    // The write carries the current device's whole record: it must be the device's.
    const int current = GetCurrentDevice();
    // The current device's record must be known because WriteChannel sends that whole record.
    if (current < 0 || !Known(static_cast<uint8_t>(current))) return false;
    // The snapshot lets a failed write restore every field of the record, not just the one
    // changed.
    const THID_LED_CHANNEL_CONFIG before = *r;
    change(*r);
    if (WriteChannel()) return true;
    *r = before;
    return false;
}

bool TTalvCompactaLedCtrl::SetMode(uint8_t channel, uint8_t mode) {
    std::lock_guard guard(m_Lock);
    return ChangeAndWrite(channel, [&](THID_LED_CHANNEL_CONFIG& r) { r.Mode = mode; });
}

bool TTalvCompactaLedCtrl::SetSpeed(uint8_t channel, uint8_t speed) {
    std::lock_guard guard(m_Lock);
    return ChangeAndWrite(channel, [&](THID_LED_CHANNEL_CONFIG& r) { r.Speed = speed; });
}

bool TTalvCompactaLedCtrl::SetColor(uint8_t channel, int32_t colour) {
    std::lock_guard guard(m_Lock);
    // The signed argument is reinterpreted bit for bit as 0x00RRGGBB before being split into the
    // record's three bytes.
    const auto value = static_cast<uint32_t>(colour);
    return ChangeAndWrite(channel, [&](THID_LED_CHANNEL_CONFIG& r) {
        r.Red = RedOf(value);
        r.Green = GreenOf(value);
        r.Blue = BlueOf(value);
    });
}

bool TTalvCompactaLedCtrl::SetMusicLevel(uint8_t channel, uint8_t level) {
    std::lock_guard guard(m_Lock);
    return ChangeAndWrite(channel, [&](THID_LED_CHANNEL_CONFIG& r) { r.MusicLevel = level; });
}

bool TTalvCompactaLedCtrl::Save() {
    std::lock_guard guard(m_Lock);
    // The store request is sent only while the controller is supported.
    return m_Supported && WriteSave();
}

bool TTalvCompactaLedCtrl::WriteChannel() {
    std::lock_guard guard(m_Lock);
    const THID_LED_CHANNEL_CONFIG* r = Current();
    // A record no reply has filled is never sent, so its zero fields cannot reach the device.
    if (!r || !m_Known[static_cast<size_t>(GetCurrentDevice())]) return false;
    return usbled::Send(*this, usbled::BuildRequest(usbled::WriteChannel, kReportChannel, usbled::ChannelPayload(*r)));
}

bool TTalvCompactaLedCtrl::ReadChannel() {
    std::lock_guard guard(m_Lock);
    THID_LED_CHANNEL_CONFIG* r = Current();
    if (!r) return false;
    usbled::Report reply;
    if (!usbled::Exchange(*this, usbled::BuildRequest(usbled::ReadChannel, kReportChannel), &reply)) return false;
    // The record is overwritten only after a successful exchange, so a failed read leaves it and
    // its known flag unchanged.
    usbled::TakeChannelReply(usbled::ReplyData(reply), r);
    // The status byte is this driver's own, whatever the controller reports.
    r->Status = kStatusByte;
    m_Known[static_cast<size_t>(GetCurrentDevice())] = true;
    return true;
}

bool TTalvCompactaLedCtrl::WriteSave() {
    std::lock_guard guard(m_Lock);
    return usbled::Send(*this, usbled::BuildRequest(usbled::StoreSettings, 0));
}
