#pragma once
// TTalvUSBLedCtrl: the board's USB LED controller (vendor 0x26CE, product
// 0x01A2) with eight LED channels (HidMbChannel 0 to 7), driven with the
// 65-byte reports of devices/usb/Usbledreport.h. Per-channel operations act
// on the selected channel.
//
// Where the driver is stricter than a plain copy of replies would be:
// - A read that fails, or whose reply does not echo its request, changes no
//   record: the records start zeroed and keep what they last held.
// - The LED counts and red/green swap flags go to the controller only as a
//   whole table; while a table was never read, changing one entry is refused
//   (false, nothing sent), so zeros never overwrite the controller's table.
// - A setter whose write fails puts the records back as they were.
// - A channel past 7, and every call while not supported, does nothing and
//   answers false.
//
// The UI thread, the synchronisation thread and the Chroma thread share one
// driver. Every operation takes the driver's lock; a caller that selects a
// channel and then changes it holds Hold() across both.
#include <array>
#include <cstdint>
#include <mutex>

#include "devices/usb/Hidio.h"
#include "devices/usb/Usbledreport.h"

class TTalvUSBLedCtrl : public CHidIO {
public:
    static constexpr uint16_t kProductId = 0x01A2;
    static constexpr uint8_t kChannelCount = 8;
    static constexpr uint8_t kStatusByte = 0xFF;
    static constexpr uint8_t kChannelAfterInit = 2;

    static TTalvUSBLedCtrl* GetInstance();
    // Not called by the program (the driver lives until the process ends);
    // for a process that must start over.
    static void FreeInstance();

    TTalvUSBLedCtrl();
    ~TTalvUSBLedCtrl() override;

    bool Detect();
    bool IsSupported() const;
    void InitLedProperty();
    void Close();
    bool Save();

    bool GetChannel(uint8_t* channel);
    bool SetChannel(uint8_t channel);
    bool usbGetMode(uint8_t* mode);
    bool usbSetMode(uint8_t mode);
    bool GetSpeed(uint8_t* speed);
    bool SetSpeed(uint8_t speed);
    // Blue, green, red.
    bool GetColor(uint8_t* colour);
    // 0x00RRGGBB.
    bool SetColor(int32_t colour);
    bool GetSync(uint8_t* sync);
    bool SetSync(uint8_t sync);
    bool SetMusicLevel(uint8_t level);
    bool GetAddressableLedNum(uint8_t* count);
    bool SetAddressableLedNum(uint8_t count);
    bool GetAddressableRGSwap(uint8_t* swap);
    bool SetAddressableRGSwap(uint8_t swap);
    // Eight colour records blue, green, red, one per channel 0 to 7.
    bool SetDirectColors(const uint8_t* colours);
    uint8_t IsChannelActive(uint8_t channel);

    // The requests, one report each (and its reply for the reading ones).
    bool WriteChannel();
    bool WriteDirectColors();
    bool ReadChannel();
    bool WriteSave();
    bool hidGetActiveChannel();
    bool ReadLedNum();
    bool ReadRGSwap();
    bool WriteLedNum();
    bool WriteRGSwap();

    // Holds the driver for a sequence (select a channel, then set it); the
    // operations inside take the lock again freely.
    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_Lock); }

private:
    using Records = std::array<THID_LED_CHANNEL_CONFIG, kChannelCount>;

    // The selected record, after the support check.
    THID_LED_CHANNEL_CONFIG* Selected();
    // Applies `change` to the records, writes the selected channel and puts
    // the records back when the write fails.
    template <class Change>
    bool ChangeAndWrite(Change change);
    bool ReadTable(uint8_t table, usbled::Report* reply);

    static TTalvUSBLedCtrl* s_Instance;

    mutable std::recursive_mutex m_Lock;
    bool m_Supported = false;
    Records m_Records{};
    uint8_t m_Channel = 0;
    std::array<uint8_t, kChannelCount> m_Active{};
    std::array<uint8_t, 3 * kChannelCount> m_DirectColors{};
    // Whether the tables were ever read, so a table write carries real values.
    bool m_LedNumRead = false;
    bool m_RGSwapRead = false;
};
