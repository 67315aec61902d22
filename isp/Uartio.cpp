/*
 * Opens a serial port at 115200 baud 8N1 and moves whole packets through it: each write first
 * purges both directions, and each read waits up to its own time-out for an exact byte count.
 */
#include "isp/Uartio.h"

namespace {
constexpr uint32_t kPurgeAll =
    platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;
}

CUartIO::CUartIO() = default;

CUartIO::~CUartIO() { Close(); }

bool CUartIO::Open(const std::string& portName) {
    // Any earlier port is closed first; the new one is kept only once every setting succeeded, and
    // on failure it is dropped.
    Close();
    // The device prefix is always added to the name given.
    std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("\\\\.\\" + portName);
    if (!port) return false;
    platform::CommTimeouts timeouts;
    // A 20 s total read time-out, until the first Read sets its own.
    timeouts.readTotalConstant = 20000;
    platform::CommState state;
    if (!port->SetCommTimeouts(timeouts) || !port->GetCommState(&state)) return false;
    state.baudRate = 115200;
    state.byteSize = 8;
    state.parity = platform::kNoParity;
    state.stopBits = platform::kOneStopBit;
    if (!port->SetCommState(state) || !port->SetupComm(1024, 128) || !port->PurgeComm(kPurgeAll)) return false;
    m_Port = std::move(port);
    return true;
}

void CUartIO::Close() { m_Port.reset(); }

bool CUartIO::Read(void* buffer, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    if (!m_Port || buffer == nullptr) return false;
    platform::CommTimeouts timeouts;
    timeouts.readTotalConstant = timeoutMs;
    uint32_t got = 0;
    if (!m_Port->SetCommTimeouts(timeouts) || !m_Port->Read(buffer, count, &got)) return false;
    if (read) *read = got;
    // On a short read, the bytes that did arrive are still counted in `*read`.
    return got == count;
}

bool CUartIO::Write(const void* buffer, uint32_t count, uint32_t* written, uint32_t) {
    // `*written` is never set to anything but 0, and the time-out argument is unused.
    if (written) *written = 0;
    if (!m_Port || buffer == nullptr) return true;
    // Stale input left in the queue would be read as this request's answer; a packet that did not go out gets none.
    if (!m_Port->PurgeComm(kPurgeAll)) return false;
    uint32_t sent = 0;
    return m_Port->Write(buffer, count, &sent) && sent == count;
}
