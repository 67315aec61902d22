#pragma once
// TTalvCompactaLedCtrl: the mini-PC's USB LED controllers (vendor 0x26CE,
// product 0x01A6). Every device found is one channel, in the transport's
// enumeration order. They speak the board controller's 65-byte reports
// (devices/usb/Usbledreport.h) with the channel byte fixed at 2 and no
// tables.
//
// Where the driver is stricter than a plain copy of replies would be:
// - A read that fails changes no record, and a record no reply has filled is
//   not known: a change to its device reads it once more first and is refused
//   (nothing sent) while that fails, since every write carries the whole
//   record and zeros would switch the lights off.
// - A setter whose write fails puts the record back as it was.
// - A channel index at or past the channel count, and every setter while not
//   supported, does nothing and answers false (getters answer 0).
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
#include "devices/usb/Usbledreport.h"

class TTalvCompactaLedCtrl : public CHidIO {
public:
    static constexpr uint16_t kProductId = 0x01A6;
    static constexpr uint8_t kReportChannel = 2;
    static constexpr uint8_t kStatusByte = 0xA0;
    static constexpr int kDetectTries = 5;
    static constexpr uint32_t kDetectPauseMs = 100;

    static TTalvCompactaLedCtrl* GetInstance();
    static void FreeInstance();

    TTalvCompactaLedCtrl();
    ~TTalvCompactaLedCtrl() override;

    [[nodiscard]] bool Detect();
    [[nodiscard]] bool IsSupported() const;
    void InitLedProperty();
    int GetChannelCount() const;
    void SelectChannel(uint8_t channel);
    int GetCurrentChannel() const;
    void Close();

    uint8_t GetMode(uint8_t channel);
    uint8_t GetSpeed(uint8_t channel);
    // Blue, green, red.
    void GetColor(uint8_t channel, uint8_t* colour);
    [[nodiscard]] bool SetMode(uint8_t channel, uint8_t mode);
    [[nodiscard]] bool SetSpeed(uint8_t channel, uint8_t speed);
    // 0x00RRGGBB.
    [[nodiscard]] bool SetColor(uint8_t channel, int32_t colour);
    [[nodiscard]] bool SetMusicLevel(uint8_t channel, uint8_t level);
    [[nodiscard]] bool Save();

    // Whether the channel's record holds what its device reported; a channel
    // never read is asked once more when it is the current one.
    [[nodiscard]] bool Known(uint8_t channel);

    // Requests to the current device.
    [[nodiscard]] bool WriteChannel();
    [[nodiscard]] bool ReadChannel();
    [[nodiscard]] bool WriteSave();

    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_Lock); }

private:
    THID_LED_CHANNEL_CONFIG* Record(uint8_t channel);
    THID_LED_CHANNEL_CONFIG* Current();
    template <class Change>
    [[nodiscard]] bool ChangeAndWrite(uint8_t channel, Change change);

    static TTalvCompactaLedCtrl* s_Instance;

    mutable std::recursive_mutex m_Lock;
    bool m_Supported = false;
    std::vector<std::unique_ptr<THID_LED_CHANNEL_CONFIG>> m_Records;
    std::vector<bool> m_Known;  // per record: filled by a reply
};
