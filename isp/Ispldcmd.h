#pragma once
// ISPLdCMD: the one object through which the programmer talks to a
// microcontroller's boot loader (and to its application, which answers the
// identity, version and run commands). It frames requests (command code,
// packet number, payload, 16-bit checksum), sends them over USB HID, a
// display I2C line or a serial port, and checks each reply's checksum echo
// and packet number.
//
// Where the packet fields are narrower than the values they carry, nothing
// wraps unnoticed: a request whose packet number (or its reply's) would not
// fit the 16-bit field is not sent, and on I2C a transfer whose start address,
// size or packet count would not fit its fields is refused before its first
// packet. Payloads are clamped to what the packet area holds (56 bytes on USB
// and serial; 59 on I2C, where the register offset takes a byte of the
// transfer), and the I2C transfer length follows the clamped payload.
#include <cstdint>
#include <string>

#include "devices/usb/Hidio.h"
#include "isp/Adli2cio.h"
#include "isp/Ispmutex.h"
#include "isp/Uartio.h"

enum IspInterfaceKind : int { kIspNone = 0, kIspUsb = 1, kIspSerial = 2, kIspI2c = 3 };

constexpr uint16_t kIspGenericVendor = 0x0416;
constexpr uint16_t kIspGenericProduct = 0xA316;

// Command codes.
enum IspCommand : uint16_t {
    kCmdUpdateAprom = 0xA0,
    kCmdUpdateConfig = 0xA1,
    kCmdReadConfig = 0xA2,
    kCmdEraseAll = 0xA3,
    kCmdSyncPackno = 0xA4,
    kCmdReadRomData = 0xA5,
    kCmdGetFwVersion = 0xA6,
    kCmdGetFwRelease = 0xA7,
    kCmdGetHwVersion = 0xA8,
    kCmdGetFeature = 0xA9,
    kCmdRunAprom = 0xAB,
    kCmdRunLdrom = 0xAC,
    kCmdReset = 0xAD,
    kCmdGetDeviceId = 0xB1,
    kCmdUpdateLdrom = 0xB3,
    kCmdUpdateDataFlash = 0xC3,
    kCmdGetFlashMode = 0xCA,
    kCmdResendPacket = 0xFF,
};

// What the flash-mode query answers: which image runs. 0 is no answer at
// all, never a mode.
enum IspFlashMode : uint32_t {
    kFlashModeNoAnswer = 0,
    kFlashModeBootLoader = 0x02,
    kFlashModeBootLoaderAlt = 0x10,
    kFlashModeApplication = 0x20,
};
constexpr bool RunsBootLoader(uint32_t mode) { return mode == kFlashModeBootLoader || mode == kFlashModeBootLoaderAlt; }
constexpr bool RunsApplication(uint32_t mode) { return mode == kFlashModeApplication; }

class ISPLdCMD {
public:
    static constexpr int kBufferSize = 65;
    static constexpr int kPacketSize = 64;
    static constexpr uint32_t kFirstPacketNumber = 18;

    ISPLdCMD();
    virtual ~ISPLdCMD();
    ISPLdCMD(const ISPLdCMD&) = delete;
    ISPLdCMD& operator=(const ISPLdCMD&) = delete;

    // --- Connection and transport set-up ---
    void SetInterface(int kind, const std::string& portName);
    void SetAdlTarget(int adapterIndex, uint8_t slaveAddress, int line);
    // Identity: vendor id << 16 | product id (USB); falls back to the generic boot loader.
    bool Open(uint32_t identity);
    void Close();

    // --- Packet layer ---
    bool WritePacket(uint16_t code, const void* payload, int length, int timeoutMs);
    bool ReadPacket(void* destination, int length, int timeoutMs, bool checkPacketNumber);
    static uint16_t Checksum(const uint8_t* bytes, int length);
    void AdlPause(uint32_t ms);

    // --- Commands: queries answer 0 when nothing valid came back ---
    bool SyncPackno();
    uint32_t GetFwVersion();
    uint32_t GetFwRelease();
    uint32_t GetHwVersion();
    uint32_t GetFeature();
    uint32_t GetDeviceId();
    // An IspFlashMode; kFlashModeNoAnswer when nothing valid came back.
    uint32_t GetFlashMode();
    // 8 bytes: LDROM word, APROM word; all 0xFF on failure.
    bool ReadRomData(void* destination);
    // 8 bytes: CONFIG0, CONFIG1; all 0xFF on failure.
    bool ReadConfig(void* destination);
    // `words`: CONFIG0 and CONFIG1; CONFIG0's chip-dependent bits are forced in
    // place (the third and fourth words that some chips take go only into the request).
    bool UpdateConfig(uint32_t* words, void* reply, uint32_t deviceId);
    bool EraseAll();
    bool ResendPacket();
    // No reply is read; `waitMs` > 0 sleeps that long after sending.
    bool RunAprom(int waitMs);
    bool RunLdrom(int waitMs);
    bool Reset(int waitMs);
    // One packet of an image transfer each (the first when `current` == `start`).
    bool UpdateAprom(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data, uint32_t* written);
    bool UpdateLdrom(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data, uint32_t* written);
    bool UpdateDataFlash(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data, uint32_t* written);

    // --- Raw exchange ("/CMD") ---
    // `bytes` holds 66 bytes (zero past the command).
    bool SendCommand(const uint8_t* bytes, int length);
    bool ReadResponse(uint8_t* destination, int* length);
    bool Transact(const uint8_t* bytes, int length, uint8_t* destination, int* length_out);

    // --- State ---
    bool IsOpen() const { return m_bOpen; }
    bool IsFallbackLoader() const { return m_bFallback; }
    bool NeedsResend() const { return m_iResend != 0; }
    int GetInterface() const { return m_iInterface; }
    uint32_t GetPacketNumber() const { return m_uPacketNumber; }
    uint16_t GetLastChecksum() const { return m_uLastChecksum; }
    int GetPacketLength() const { return m_iPacketLength; }
    int GetFieldWidth() const { return m_iFieldWidth; }
    const std::string& GetDevicePath() const { return m_DevicePath; }
    CHidIO& GetHidIO() { return m_HidIO; }

private:
    struct TransferCounters {
        uint32_t total = 0;
        uint32_t sent = 0;
    };
    uint32_t Query(uint16_t code);
    bool ReadEight(uint16_t code, void* destination, uint32_t pauseBeforeRead, uint32_t pauseAfter);
    bool Run(uint16_t code, int waitMs);
    bool UpdateArea(uint16_t code, TransferCounters& counters, uint32_t start, uint32_t total, uint32_t current,
                    const uint8_t* data, uint32_t* written);
    bool SelectAdlTarget();
    uint8_t* Packet() { return m_Buffer + 1; }

    uint8_t m_Buffer[kBufferSize] = {};
    uint32_t m_uPacketNumber = kFirstPacketNumber;
    uint16_t m_uLastChecksum = 0;
    int m_iInterface = kIspNone;
    bool m_bFallback = false;
    std::string m_PortName;
    CHidIO m_HidIO;
    CUartIO m_UartIO;
    bool m_bOpen = false;
    CMutex2 m_Lock;
    TAdlI2CIO m_AdlIO;
    int m_iAdapterIndex = -1;
    uint8_t m_uSlaveAddress = 0xFF;
    int m_iLine = -1;
    int m_iPacketLength = kPacketSize;
    int m_iFieldWidth = 4;
    int m_iResend = 0;
    std::string m_DevicePath;
    TransferCounters m_Aprom, m_Ldrom, m_DataFlash;
};
