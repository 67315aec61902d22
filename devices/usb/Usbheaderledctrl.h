#pragma once
// TTalvUSBHeaderLedCtrl: the USB LED header controllers (vendor 0x26CE,
// product 0x01A4), each driving one addressable strip. Every device found is
// one channel, in the transport's enumeration order. A device speaks numbered
// reports: a 16-byte state query (report 1, 0xD0) answered by a 16-byte state
// reply, an 8-byte configuration report (2: LED count, red/green swap) and an
// 8-byte effect report (3: mode, colour, speed).
//
// The state reply counts modes from 0 (HidLedMode); the records and the
// effect report hold the LedMode, 16 to 30.
//
// Where the driver is stricter than a plain copy of replies would be:
// - A state reply is taken only when it came whole (16 bytes) as report 1;
//   its byte 1 means nothing. Otherwise the record keeps what it held (a new
//   record starts zeroed, lead flag 1).
// - No report is sent for a channel whose state was never read (a change
//   reads it once more first), so the strip's swap, option flags and effect
//   option are never overwritten with values the device did not give.
// - A setter whose report fails puts the record back as it was.
// - A channel index at or past the channel count does nothing and answers
//   false (getters answer 0).
//
// Every operation takes the driver's lock; a caller that selects a channel
// and then changes it holds Hold() across both, and a re-detection (Close,
// Detect, InitLedProperty) holds it too.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/usb/Hidio.h"

struct TUSB_STRIPE_CONFIG {
    uint8_t Lead;        // always 1; byte 1 of both output reports
    uint8_t LedNum;      // 1 to 100
    uint8_t RGSwap;      // 0 or 1
    uint8_t Option1;     // carried through as the device reports it
    uint8_t Option2;     // carried through as the device reports it
    uint8_t Mode;        // LedMode 16 to 30
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;
    uint8_t EffectOption;  // carried through as the device reports it
    uint8_t Speed;
};
static_assert(sizeof(TUSB_STRIPE_CONFIG) == 11);

class TTalvUSBHeaderLedCtrl : public CHidIO {
public:
    static constexpr uint16_t kVendorId = 0x26CE;
    static constexpr uint16_t kProductId = 0x01A4;
    static constexpr int kTimeoutMs = 100;
    static constexpr size_t kQuerySize = 16;
    static constexpr size_t kReportSize = 8;
    static constexpr uint8_t kQueryReport = 0x01;
    static constexpr uint8_t kQueryCommand = 0xD0;
    static constexpr uint8_t kConfigReport = 0x02;
    static constexpr uint8_t kEffectReport = 0x03;
    static constexpr uint8_t kMaxLedNum = 100;

    static TTalvUSBHeaderLedCtrl* GetInstance();
    static void FreeInstance();

    TTalvUSBHeaderLedCtrl();
    ~TTalvUSBHeaderLedCtrl() override;

    [[nodiscard]] bool Detect();
    [[nodiscard]] bool IsSupported() const;
    void InitLedProperty();
    int GetChannelCount() const;
    void SelectChannel(uint8_t channel);
    int GetCurrentChannel() const;
    void Close();

    uint8_t GetMode(uint8_t channel);
    uint8_t GetSpeed(uint8_t channel);
    uint8_t GetLedNum(uint8_t channel);
    uint8_t GetRGSwap(uint8_t channel);
    // Blue, green, red.
    std::array<uint8_t, 3> GetColor(uint8_t channel);
    [[nodiscard]] bool SetMode(uint8_t channel, uint8_t mode);
    [[nodiscard]] bool SetSpeed(uint8_t channel, uint8_t speed);
    // 0x00RRGGBB.
    [[nodiscard]] bool SetColor(uint8_t channel, int32_t colour);
    [[nodiscard]] bool SetLedNum(uint8_t channel, uint8_t count);
    [[nodiscard]] bool SetRGSwap(uint8_t channel, uint8_t swap);

    // Whether the channel's record holds what its device reported; a channel
    // never read is asked once more when it is the current one.
    [[nodiscard]] bool Known(uint8_t channel);

    // Reports of the current channel.
    [[nodiscard]] bool SendConfig();
    [[nodiscard]] bool SendEffect();
    [[nodiscard]] bool ReadState();

    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_Lock); }

private:
    struct Channel {
        TUSB_STRIPE_CONFIG config{};
        bool stateRead = false;
    };
    Channel* Record(uint8_t channel);
    Channel* Current();
    // Applies `change` to the channel's record, sends with `send` and puts the
    // record back when that fails.
    template <class Change>
    [[nodiscard]] bool ChangeAndSend(uint8_t channel, Change change, bool (TTalvUSBHeaderLedCtrl::*send)());
    [[nodiscard]] bool WriteReport(const uint8_t* report, size_t size);

    static TTalvUSBHeaderLedCtrl* s_Instance;

    mutable std::recursive_mutex m_Lock;
    bool m_Supported = false;
    std::vector<std::unique_ptr<Channel>> m_Records;
};
