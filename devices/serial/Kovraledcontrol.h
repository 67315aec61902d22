#pragma once
// The case LED controller of the system-builder edition, behind a USB serial
// port. The search lists the machine's serial ports, probes every USB serial
// port with 74 bytes 0xC0 and takes the first whose answer starts with the
// byte 1. Every effect then goes out as one 74-byte frame: effect type, speed
// and 24 LED colours (green, red, blue). The port is open only inside one
// search or one command. The driver writes no log lines; the page logs the
// results.
//
// Results: 0 done, 1 the port search could not run, 2 no controller answered
// and some candidate port could not be opened or set up, 3 no controller
// answered (SendCommand: none was found, nothing opened), 4 the port found
// could not be opened again after a new search, 5 a write failed, 6 a read
// failed.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Serialport.h"

enum KovraResult : int {
    kKovraOk = 0,
    kKovraSearchFailed = 1,
    kKovraPortFailed = 2,
    kKovraNotFound = 3,
    kKovraReopenFailed = 4,
    kKovraWriteFailed = 5,
    kKovraReadFailed = 6,
};

// The port a search result names when it is a candidate: its caption starts
// with "USB" and ends its text with the port in parentheses, "(COM12)". The
// whole name is taken, so ports from 10 on are reached. Empty otherwise.
std::string KovraCandidatePort(const std::string& caption);

class TKovraLEDControl {
public:
    static constexpr int kFrameSize = 74;
    static constexpr uint32_t kBaudRate = 19200;
    static constexpr uint32_t kQueueSize = 80;
    static constexpr uint32_t kTimeoutMs = 300;
    static constexpr uint32_t kAnswerWaitMs = 100;
    static constexpr uint8_t kProbeByte = 0xC0;
    static constexpr uint8_t kExtraCommand = 0x55;

    static TKovraLEDControl* GetInstance();
    static void FreeInstance();

    [[nodiscard]] int DetectPort();
    [[nodiscard]] int SendCommand(int type, int speed, uint8_t red, uint8_t green, uint8_t blue, bool extraCommand, bool resend);

    [[nodiscard]] bool IsFound() const { return m_Found; }
    // "\\.\COM12": the port found, else the last one tried.
    const std::string& GetPortPath() const { return m_PortPath; }

private:
    TKovraLEDControl();
    ~TKovraLEDControl() = default;
    TKovraLEDControl(const TKovraLEDControl&) = delete;
    TKovraLEDControl& operator=(const TKovraLEDControl&) = delete;

    // Queues, 19200 8N1, time-outs, both sides purged; false when the port refuses.
    [[nodiscard]] bool SetUpPort();
    [[nodiscard]] bool Probe();
    // Writes `size` bytes, waits, reads the answer; the result so far, replaced by a failure.
    void Exchange(const uint8_t* data, uint32_t size, int* result);
    void ClosePort() { m_Port.reset(); }

    static TKovraLEDControl* s_Instance;

    std::unique_ptr<platform::SerialPort> m_Port;
    bool m_Found = false;
    std::string m_PortPath;
    const int m_MarqueeLedNum = 7;
    const int m_LedNum = 24;
    uint8_t m_Frame[kFrameSize] = {};
    const int m_FrameLen = kFrameSize;
};
