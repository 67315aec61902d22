#pragma once
// CUartIO: the programmer's serial transport, 115200 baud 8N1, on the
// layer's serial ports (platform/Serialport.h).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Serialport.h"

class CUartIO {
public:
    CUartIO();
    virtual ~CUartIO();
    CUartIO(const CUartIO&) = delete;
    CUartIO& operator=(const CUartIO&) = delete;

    // "COM3" or "\\.\COM3"; not shared with other holders.
    bool Open(const std::string& portName);
    void Close();
    bool IsOpen() const { return m_Port != nullptr; }
    // Succeeds when all `count` bytes arrived within the time-out.
    bool Read(void* buffer, uint32_t count, uint32_t* read, uint32_t timeoutMs);
    // Sends the bytes; true in every case, and the count written stays 0.
    bool Write(const void* buffer, uint32_t count, uint32_t* written, uint32_t timeoutMs);

private:
    std::unique_ptr<platform::SerialPort> m_Port;
};
