/*
 * Finds a Kovra controller on a USB serial port and sends it colour frames. DetectPort lists the
 * ports and keeps those whose caption starts with "USB" and names a COM port. It opens, sets up
 * and probes each in turn until one answers, remembers that path and closes the port. SendCommand
 * opens the remembered path again for every command, searching anew when it will not open. It then
 * fills the frame, exchanges it and any extra command, and closes the port. The found flag, the
 * path and the frame buffer are state shared by these calls.
 */
#include "devices/serial/Kovraledcontrol.h"

#include <algorithm>
#include <vector>

#include "platform/Clock.h"

namespace {

constexpr char kPortPrefix[] = "\\\\.\\";
constexpr uint32_t kProbeAnswerSize = 4096;
constexpr uint8_t kMarqueeLeft = 3, kMarqueeRight = 4;

}  // namespace

std::string KovraCandidatePort(const std::string& caption) {
    // "USB Serial Device (COM7)" yields the name built from "COM7". The last "(COM" is used, so
    // "USB (A) (COM12)" picks COM12, and a caption not starting with "USB" is skipped.
    if (!caption.starts_with("USB")) return {};
    const size_t open = caption.rfind("(COM");
    if (open == std::string::npos) return {};
    const size_t close = caption.find(')', open);
    if (close == std::string::npos) return {};
    return platform::SerialPortName(caption.substr(open + 1, close - open - 1));
}

TKovraLEDControl* TKovraLEDControl::s_Instance = nullptr;

TKovraLEDControl* TKovraLEDControl::GetInstance() {
    if (!s_Instance) s_Instance = new TKovraLEDControl();
    return s_Instance;
}

void TKovraLEDControl::FreeInstance() {
    delete s_Instance;  // closes a port still open
    s_Instance = nullptr;
}

TKovraLEDControl::TKovraLEDControl() = default;

bool TKovraLEDControl::SetUpPort() {
    platform::CommState state;
    platform::CommTimeouts timeouts;
    // Every step must succeed; on any failure the caller closes the port and moves on.
    if (!m_Port->SetupComm(kQueueSize, kQueueSize) || !m_Port->GetCommState(&state)) return false;
    state.baudRate = kBaudRate;
    state.byteSize = 8;
    state.parity = platform::kNoParity;
    state.stopBits = platform::kOneStopBit;
    if (!m_Port->SetCommState(state) || !m_Port->GetCommTimeouts(&timeouts)) return false;
    timeouts.readTotalConstant = kTimeoutMs;
    timeouts.readTotalMultiplier = 0;
    timeouts.writeTotalConstant = kTimeoutMs;
    timeouts.writeTotalMultiplier = 0;
    // Without its time-outs a read would wait for an answer without limit.
    if (!m_Port->SetCommTimeouts(timeouts)) return false;
    // Both queues are emptied so that leftover bytes are not read as the probe's answer.
    return m_Port->PurgeComm(platform::kPurgeTxAbort | platform::kPurgeTxClear) &&
           m_Port->PurgeComm(platform::kPurgeRxAbort | platform::kPurgeRxClear);
}

bool TKovraLEDControl::Probe() {
    uint8_t probe[kFrameSize];
    // The probe is one whole frame filled with kProbeByte.
    std::fill(std::begin(probe), std::end(probe), kProbeByte);
    uint32_t written = 0;
    if (!m_Port->Write(probe, kFrameSize, &written) || written != kFrameSize) return false;
    platform::SleepMs(kAnswerWaitMs);
    // The answer's first byte is the number 1; a silent port leaves the zeros.
    std::vector<uint8_t> answer(kProbeAnswerSize, 0);
    uint32_t read = 0;
    // A short or empty read leaves answer[0] at 0, which fails the test.
    return m_Port->Read(answer.data(), kProbeAnswerSize, &read) && answer[0] == 1;
}

int TKovraLEDControl::DetectPort() {
    // Each search asks the machine afresh: nothing is set up once per process.
    std::vector<platform::SerialPortEntry> ports;
    // A failed listing returns before anything changes, so m_Found and the port stay as they were.
    if (!platform::ListSerialPorts(&ports)) return kKovraSearchFailed;
    // The found flag is cleared and any open port closed first, so a search that finds nothing
    // leaves no controller behind.
    m_Found = false;
    ClosePort();
    bool portFailed = false;
    for (const platform::SerialPortEntry& entry : ports) {
        const std::string name = KovraCandidatePort(entry.caption);
        if (name.empty()) continue;
        m_PortPath = kPortPrefix + name;
        // A port that cannot be opened or set up is passed over: it must not
        // hide a controller behind it.
        m_Port = platform::OpenSerialPort(m_PortPath);
        if (!m_Port) {
            portFailed = true;
            continue;
        }
        if (!SetUpPort()) {
            ClosePort();
            portFailed = true;
            continue;
        }
        if (Probe()) {
            m_Found = true;
            break;
        }
        ClosePort();
    }
    // A port that failed outranks "not found": if one port would not open and no other answered,
    // kKovraPortFailed is returned.
    if (!m_Found) return portFailed ? kKovraPortFailed : kKovraNotFound;
    // The port is closed even on success, because SendCommand opens it per command.
    ClosePort();
    return kKovraOk;
}

void TKovraLEDControl::Exchange(const uint8_t* data, uint32_t size, int* result) {
    uint32_t written = 0;
    // A failed write is recorded, but the wait and the read still happen. A later failure
    // overwrites the code, so a read failure hides a write failure.
    if (!m_Port->Write(data, size, &written)) *result = kKovraWriteFailed;
    platform::SleepMs(kAnswerWaitMs);
    // The answer is read and not looked at; a read that times out is no failure.
    uint8_t answer[kFrameSize];
    uint32_t read = 0;
    if (!m_Port->Read(answer, kFrameSize, &read)) *result = kKovraReadFailed;
}

int TKovraLEDControl::SendCommand(int type, int speed, uint8_t red, uint8_t green, uint8_t blue, bool extraCommand,
                                  bool resend) {
    // Type and speed are written into the frame before the found check, so they stay in m_Frame
    // even when nothing is sent.
    m_Frame[0] = static_cast<uint8_t>(type);
    m_Frame[1] = static_cast<uint8_t>(speed);
    // Without a controller there is no port to talk to.
    if (!m_Found) return kKovraNotFound;
    m_Port = platform::OpenSerialPort(m_PortPath);
    if (!m_Port) {
        // DetectPort may settle on a different path, and it closes the port, so the path is opened
        // once more.
        const int search = DetectPort();
        if (search != kKovraOk) return search;
        m_Port = platform::OpenSerialPort(m_PortPath);
        if (!m_Port) return kKovraReopenFailed;
    }
    // For a marquee, LEDs past m_MarqueeLedNum are sent black. With m_LedNum 10 and
    // m_MarqueeLedNum 4, LEDs 0 to 3 get the colour and 4 to 9 get zeros, each written as green,
    // red, blue.
    const bool marquee = m_Frame[0] == kMarqueeLeft || m_Frame[0] == kMarqueeRight;
    const int lit = marquee ? m_MarqueeLedNum : m_LedNum;
    for (int led = 0; led < m_LedNum; ++led) {
        uint8_t* colour = m_Frame + 2 + 3 * led;
        colour[0] = led < lit ? green : 0;
        colour[1] = led < lit ? red : 0;
        colour[2] = led < lit ? blue : 0;
    }
    int result = kKovraOk;
    // The length sent comes from m_FrameLen, not from m_LedNum.
    const auto frameLength = static_cast<uint32_t>(m_FrameLen);
    Exchange(m_Frame, frameLength, &result);
    // The extra command is the single byte kExtraCommand, optionally followed by the frame again;
    // all three exchanges share one result.
    if (extraCommand) {
        const uint8_t command = kExtraCommand;
        Exchange(&command, 1, &result);
        if (resend) Exchange(m_Frame, frameLength, &result);
    }
    // The port is closed after every command, on failure as well as success.
    ClosePort();
    return result;
}
