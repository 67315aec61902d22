/*
 * Drives the header controllers as channels of one HID transport. Detect opens every matching
 * device. InitLedProperty builds one record per device and fills it from a state query. The
 * setters change a record, send the matching report and restore the record when that fails. The
 * value getters answer from the records alone. Every instance operation takes the recursive
 * m_Lock, so nested calls on the same thread take it again, for example a setter reaching Known,
 * ReadState and SendEffect. GetInstance and FreeInstance use a separate static mutex that guards
 * only the singleton pointer.
 */
#include "devices/usb/Usbheaderledctrl.h"

#include <string>

#include "core/Debugconsole.h"
#include "devices/Ledtypes.h"

namespace {

constexpr const char* kTag = "TTalvUSBHeaderLedCtrl";

void Log(const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(kTag, message, colour);
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

// Swap and both option flags must be 0 or 1 before a configuration report goes out.
bool IsFlag(uint8_t value) { return value <= 1; }

}  // namespace

TTalvUSBHeaderLedCtrl* TTalvUSBHeaderLedCtrl::s_Instance = nullptr;

// The single instance is created on first use under its own mutex, and it lives until FreeInstance
// deletes it.
TTalvUSBHeaderLedCtrl* TTalvUSBHeaderLedCtrl::GetInstance() {
    std::lock_guard guard(InstanceLock());
    if (!s_Instance) {
        Log("GetInstance", 14);
        s_Instance = new TTalvUSBHeaderLedCtrl();
    }
    return s_Instance;
}

void TTalvUSBHeaderLedCtrl::FreeInstance() {
    std::lock_guard guard(InstanceLock());
    Log("FreeInstance", 14);
    delete s_Instance;
    s_Instance = nullptr;
}

TTalvUSBHeaderLedCtrl::TTalvUSBHeaderLedCtrl() { Log("Create", 10); }

TTalvUSBHeaderLedCtrl::~TTalvUSBHeaderLedCtrl() { Log("~TTalvUSBHeaderLedCtrl", 14); }

bool TTalvUSBHeaderLedCtrl::Detect() {
    std::lock_guard guard(m_Lock);
    // Cleared first, so if Open does not return, the flag reads false rather than the result of an
    // earlier detection.
    m_Supported = false;
    m_Supported = Open(true, kVendorId, kProductId);
    if (m_Supported)
        Log("TalvUSBHeader Support!", 10);
    else
        Log("TalvUSBHeader Not Support!", 12);
    return m_Supported;
}

bool TTalvUSBHeaderLedCtrl::IsSupported() const {
    std::lock_guard guard(m_Lock);
    return m_Supported;
}

void TTalvUSBHeaderLedCtrl::InitLedProperty() {
    std::lock_guard guard(m_Lock);
    Log("InitLedProperty entry", 10);
    const auto count = static_cast<uint8_t>(GetDeviceCount());
    // Records are rebuilt from empty, so each channel's stateRead starts false again.
    m_Records.clear();
    for (uint8_t channel = 0; channel < count; ++channel) {
        m_Records.push_back(std::make_unique<Channel>());
        // The record exists before its device is selected, so ReadState, which finds its record
        // through Current, sees the new one.
        SelectDevice(channel);
        // Lead is not in the state reply, so it is set here and survives every later read.
        m_Records.back()->config.Lead = 1;
        // A channel not read now is read before it is next changed.
        if (!ReadState()) Log("ReadState " + std::to_string(channel) + " failed", 12);
    }
    // Leaves the first device current, whatever the loop selected last.
    SelectDevice(0);
}

int TTalvUSBHeaderLedCtrl::GetChannelCount() const {
    std::lock_guard guard(m_Lock);
    return GetDeviceCount();
}

void TTalvUSBHeaderLedCtrl::SelectChannel(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    SelectDevice(channel);
}

int TTalvUSBHeaderLedCtrl::GetCurrentChannel() const {
    std::lock_guard guard(m_Lock);
    return GetCurrentDevice();
}

void TTalvUSBHeaderLedCtrl::Close() {
    std::lock_guard guard(m_Lock);
    CHidIO::Close();
    m_Supported = false;
    m_Records.clear();
}

TTalvUSBHeaderLedCtrl::Channel* TTalvUSBHeaderLedCtrl::Record(uint8_t channel) {
    // Indexes records, not devices: after Close empties the records, every channel answers null.
    return channel < m_Records.size() ? m_Records[channel].get() : nullptr;
}

TTalvUSBHeaderLedCtrl::Channel* TTalvUSBHeaderLedCtrl::Current() {
    const int current = GetCurrentDevice();
    // Null when the transport's index lies past the devices, for example after SelectDevice past
    // the end, or when InitLedProperty has not yet made that record.
    return current >= 0 && current < GetDeviceCount() ? Record(static_cast<uint8_t>(current)) : nullptr;
}

uint8_t TTalvUSBHeaderLedCtrl::GetMode(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const Channel* r = Record(channel);
    return r ? r->config.Mode : 0;
}

uint8_t TTalvUSBHeaderLedCtrl::GetSpeed(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const Channel* r = Record(channel);
    return r ? r->config.Speed : 0;
}

uint8_t TTalvUSBHeaderLedCtrl::GetLedNum(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const Channel* r = Record(channel);
    return r ? r->config.LedNum : 0;
}

uint8_t TTalvUSBHeaderLedCtrl::GetRGSwap(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const Channel* r = Record(channel);
    return r ? r->config.RGSwap : 0;
}

std::array<uint8_t, 3> TTalvUSBHeaderLedCtrl::GetColor(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    const Channel* r = Record(channel);
    // A channel without a record gives black instead of failing.
    if (!r) return {0, 0, 0};
    // Order is blue, green, red; after SetColor with 0x00112233 this gives {0x33, 0x22, 0x11}.
    return {r->config.Blue, r->config.Green, r->config.Red};
}

bool TTalvUSBHeaderLedCtrl::Known(uint8_t channel) {
    std::lock_guard guard(m_Lock);
    Channel* r = Record(channel);
    if (!r) return false;
    // Only the current channel can be queried, because ReadState talks to whichever device is
    // selected. Any other unread channel answers false without I/O.
    return r->stateRead || (r == Current() && ReadState());
}

template <class Change>
bool TTalvUSBHeaderLedCtrl::ChangeAndSend(uint8_t channel, Change change, bool (TTalvUSBHeaderLedCtrl::*send)()) {
    Channel* r = Record(channel);
    if (!r) return false;
    // Every report carries a whole record: the one sent must be the device's.
    const int current = GetCurrentDevice();
    // The check is on the current device's record, because both send functions build their report
    // from Current().
    if (current < 0 || current >= GetDeviceCount() || !Known(static_cast<uint8_t>(current))) return false;
    // One record's copy is enough to undo, because change touches only that record.
    const TUSB_STRIPE_CONFIG before = r->config;
    change(r->config);
    // send is SendEffect or SendConfig; both check the record again and may refuse without
    // writing, and that refusal also restores the record.
    if ((this->*send)()) return true;
    r->config = before;
    return false;
}

bool TTalvUSBHeaderLedCtrl::SetMode(uint8_t channel, uint8_t mode) {
    std::lock_guard guard(m_Lock);
    // Mode travels in the effect report, so SendEffect's range check decides whether it is
    // accepted.
    return ChangeAndSend(channel, [&](TUSB_STRIPE_CONFIG& c) { c.Mode = mode; }, &TTalvUSBHeaderLedCtrl::SendEffect);
}

bool TTalvUSBHeaderLedCtrl::SetSpeed(uint8_t channel, uint8_t speed) {
    std::lock_guard guard(m_Lock);
    return ChangeAndSend(channel, [&](TUSB_STRIPE_CONFIG& c) { c.Speed = speed; }, &TTalvUSBHeaderLedCtrl::SendEffect);
}

bool TTalvUSBHeaderLedCtrl::SetColor(uint8_t channel, int32_t colour) {
    std::lock_guard guard(m_Lock);
    // The same bits, taken as unsigned for the colour helpers.
    const auto value = static_cast<uint32_t>(colour);
    return ChangeAndSend(
        channel,
        [&](TUSB_STRIPE_CONFIG& c) {
            c.Red = RedOf(value);
            c.Green = GreenOf(value);
            c.Blue = BlueOf(value);
        },
        &TTalvUSBHeaderLedCtrl::SendEffect);
}

bool TTalvUSBHeaderLedCtrl::SetLedNum(uint8_t channel, uint8_t count) {
    std::lock_guard guard(m_Lock);
    // LED count and swap go in the configuration report, so SendConfig's checks decide: a count of
    // 0 or above 100 is refused and the old count is put back.
    return ChangeAndSend(channel, [&](TUSB_STRIPE_CONFIG& c) { c.LedNum = count; }, &TTalvUSBHeaderLedCtrl::SendConfig);
}

bool TTalvUSBHeaderLedCtrl::SetRGSwap(uint8_t channel, uint8_t swap) {
    std::lock_guard guard(m_Lock);
    return ChangeAndSend(channel, [&](TUSB_STRIPE_CONFIG& c) { c.RGSwap = swap; }, &TTalvUSBHeaderLedCtrl::SendConfig);
}

bool TTalvUSBHeaderLedCtrl::WriteReport(const uint8_t* report, size_t size) {
    int count = 0;
    // The written count is not checked; Write's result alone decides.
    return Write(report, static_cast<int>(size), &count, kTimeoutMs);
}

bool TTalvUSBHeaderLedCtrl::SendConfig() {
    std::lock_guard guard(m_Lock);
    const Channel* r = Current();
    if (!r || !r->stateRead) return false;
    const TUSB_STRIPE_CONFIG& c = r->config;
    // For example, LedNum 101 or RGSwap 2 fails here before any write.
    if (c.LedNum < 1 || c.LedNum > kMaxLedNum || !IsFlag(c.RGSwap) || !IsFlag(c.Option1) || !IsFlag(c.Option2))
        return false;
    // The two trailing zeros pad the report to its 8 bytes.
    const uint8_t report[kReportSize] = {kConfigReport, c.Lead, c.LedNum, c.RGSwap, c.Option1, c.Option2, 0, 0};
    return WriteReport(report, sizeof report);
}

bool TTalvUSBHeaderLedCtrl::SendEffect() {
    std::lock_guard guard(m_Lock);
    const Channel* r = Current();
    if (!r || !r->stateRead) return false;
    const TUSB_STRIPE_CONFIG& c = r->config;
    // The record holds LedMode values, so a zero-based mode such as 3 is below LedModeOff and is
    // refused here.
    if (c.Mode < LedModeOff || c.Mode > LedModeRainbow) return false;
    const uint8_t report[kReportSize] = {kEffectReport, c.Lead, c.Mode, c.Red, c.Green, c.Blue, c.EffectOption, c.Speed};
    return WriteReport(report, sizeof report);
}

bool TTalvUSBHeaderLedCtrl::ReadState() {
    std::lock_guard guard(m_Lock);
    Channel* r = Current();
    if (!r) return false;
    uint8_t query[kQuerySize] = {kQueryReport, kQueryCommand};
    // Writing the query also drops input reports already queued, so the read below can only get
    // this query's answer.
    if (!WriteReport(query, sizeof query)) return false;
    uint8_t reply[kQuerySize] = {};
    int count = 0;
    if (!Read(reply, static_cast<int>(sizeof reply), &count, kTimeoutMs)) return false;
    // Known by its report number and length; byte 1 means nothing (some controllers echo 0xD0 there).
    if (count != static_cast<int>(sizeof reply) || reply[0] != kQueryReport) return false;
    TUSB_STRIPE_CONFIG& c = r->config;
    c.Option2 = reply[2];
    c.LedNum = reply[3];
    // For example, reply[4] 0 becomes LedModeOff (16), and 14 becomes 30.
    c.Mode = static_cast<uint8_t>(reply[4] + LedModeOff);
    c.Red = reply[5];
    c.Green = reply[6];
    c.Blue = reply[7];
    c.EffectOption = reply[8];
    c.Speed = reply[9];
    c.Option1 = reply[10];
    c.RGSwap = reply[11];
    // Set last, so a short or foreign reply leaves both the record and its stateRead as they were.
    r->stateRead = true;
    return true;
}
