#pragma once
// TTalvUSBLedCtrl: the board's USB LED controller (vendor 0x26CE, product
// 0x01A2) with eight LED channels (HidMbChannel 0 to 7), driven with the
// 65-byte reports of devices/usb/Usbledreport.h. Per-channel operations act
// on the selected channel.
//
// Where the driver is stricter than a plain copy of replies would be:
// - A read that fails changes no record. A channel no reply has filled is
//   not known: its getters answer false, and a change to it reads it once
//   more first and is refused (nothing sent) while that fails, since every
//   channel write carries the whole record and zeros would switch it off.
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

    [[nodiscard]] bool Detect();
    [[nodiscard]] bool IsSupported() const;
    void InitLedProperty();
    void Close();
    [[nodiscard]] bool Save();

    [[nodiscard]] bool GetChannel(uint8_t* channel);
    // The channel selected, also while the controller is closed: one opened
    // again after it left gets the selection its page made back.
    uint8_t SelectedChannel() const;
    [[nodiscard]] bool SetChannel(uint8_t channel);
    [[nodiscard]] bool usbGetMode(uint8_t* mode);
    [[nodiscard]] bool usbSetMode(uint8_t mode);
    [[nodiscard]] bool GetSpeed(uint8_t* speed);
    [[nodiscard]] bool SetSpeed(uint8_t speed);
    // Blue, green, red.
    [[nodiscard]] bool GetColor(uint8_t* colour);
    // 0x00RRGGBB.
    [[nodiscard]] bool SetColor(int32_t colour);
    [[nodiscard]] bool GetSync(uint8_t* sync);
    [[nodiscard]] bool SetSync(uint8_t sync);
    [[nodiscard]] bool SetMusicLevel(uint8_t level);
    [[nodiscard]] bool GetAddressableLedNum(uint8_t* count);
    [[nodiscard]] bool SetAddressableLedNum(uint8_t count);
    [[nodiscard]] bool GetAddressableRGSwap(uint8_t* swap);
    [[nodiscard]] bool SetAddressableRGSwap(uint8_t swap);
    // Eight colour records blue, green, red, one per channel 0 to 7.
    [[nodiscard]] bool SetDirectColors(const uint8_t* colours);
    uint8_t IsChannelActive(uint8_t channel);

    // The requests, one report each (and its reply for the reading ones).
    [[nodiscard]] bool WriteChannel();
    [[nodiscard]] bool WriteDirectColors();
    [[nodiscard]] bool ReadChannel();
    [[nodiscard]] bool WriteSave();
    [[nodiscard]] bool hidGetActiveChannel();
    [[nodiscard]] bool ReadLedNum();
    [[nodiscard]] bool ReadRGSwap();
    [[nodiscard]] bool WriteLedNum();
    [[nodiscard]] bool WriteRGSwap();

    // Holds the driver for a sequence (select a channel, then set it); the
    // operations inside take the lock again freely.
    std::unique_lock<std::recursive_mutex> Hold() const { return std::unique_lock<std::recursive_mutex>(m_Lock); }

private:
    using Records = std::array<THID_LED_CHANNEL_CONFIG, kChannelCount>;

    // The selected record, after the support check.
    THID_LED_CHANNEL_CONFIG* Selected();
    // The selected record once it holds what the controller reported (read
    // once more when it does not yet); null otherwise.
    THID_LED_CHANNEL_CONFIG* KnownSelected();
    // Applies `change` to the records, writes the selected channel and puts
    // the records back when the write fails.
    template <class Change>
    [[nodiscard]] bool ChangeAndWrite(Change change);
    [[nodiscard]] bool ReadTable(uint8_t table, usbled::Report* reply);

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
    std::array<bool, kChannelCount> m_Known{};  // per channel: filled by a reply
};
