/*
 * Frames and exchanges boot-loader packets over one of three transports chosen by SetInterface.
 * Each command follows the same order: WritePacket builds the request in m_Buffer, records its
 * checksum and advances the packet number by two. ReadPacket then accepts only a reply that echoes
 * that checksum and, where checked, carries the number one past the request's. Open and Close
 * bracket the transport under m_Lock, and a failed USB or serial write closes it, so the caller
 * must reopen. Image writes go packet by packet through UpdateArea, which keeps a running byte
 * count for each flash area.
 */
#include "isp/Ispldcmd.h"

#include <algorithm>
#include <cstring>

#include "isp/Console.h"
#include "platform/Clock.h"

namespace {

constexpr int kQueryTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 25000;
constexpr int kRawTimeoutMs = 500;
constexpr int kRawBufferSize = 66;
// The reply's packet number travels in 16 bits too.
constexpr uint32_t kLastPacketNumber = 0xFFFE;

// Little-endian: byte i takes bits 8i to 8i+7, so Put(p, 2, 0x01A4) stores A4 then 01; Get reads
// the same layout back.
void Put(uint8_t* p, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

ISPLdCMD::ISPLdCMD() = default;

ISPLdCMD::~ISPLdCMD() = default;

// On I2C, packets shrink to 12 bytes with 2-byte header fields; other kinds leave both values as
// they were.
void ISPLdCMD::SetInterface(int kind, const std::string& portName) {
    m_iInterface = kind;
    m_PortName = portName;
    if (kind == kIspI2c) {
        m_iPacketLength = 12;
        m_iFieldWidth = 2;
    }
}

void ISPLdCMD::SetAdlTarget(int adapterIndex, uint8_t slaveAddress, int line) {
    m_iAdapterIndex = adapterIndex;
    m_uSlaveAddress = slaveAddress;
    m_iLine = line;
}

// Clears the fallback mark and the device path on every call, even one that finds the object
// already open and returns true at once. USB tries the given identity first (vendor in the high 16
// bits), then the generic loader, marking the fallback that makes ReadPacket skip stray replies.
// I2C opens nothing here; it only requires a target set by SetAdlTarget.
bool ISPLdCMD::Open(uint32_t identity) {
    m_bFallback = false;
    m_DevicePath.clear();
    ScopedMutex guard(m_Lock, 0);
    if (m_bOpen) return true;
    switch (m_iInterface) {
        case kIspUsb: {
            const auto vendor = static_cast<uint16_t>(identity >> 16);
            const auto product = static_cast<uint16_t>(identity & 0xFFFF);
            if (!m_HidIO.Open(false, vendor, product, 0, 0)) {
                if (!m_HidIO.Open(false, kIspGenericVendor, kIspGenericProduct, 0, 0)) return false;
                m_bFallback = true;
            }
            m_DevicePath = m_HidIO.GetDevicePath();
            m_bOpen = true;
            return true;
        }
        case kIspSerial:
            if (!m_UartIO.Open(m_PortName)) return false;
            m_bOpen = true;
            return true;
        case kIspI2c:
            if (m_iAdapterIndex < 0 || m_iLine < 0 || m_uSlaveAddress == 0xFF) return false;
            m_bOpen = true;
            return true;
        default:
            return false;
    }
}

// Closing I2C forgets the target, so SetAdlTarget must run again before the next Open can succeed.
void ISPLdCMD::Close() {
    m_DevicePath.clear();
    ScopedMutex guard(m_Lock, 0);
    if (!m_bOpen) return;
    m_bOpen = false;
    if (m_iInterface == kIspUsb) m_HidIO.Close();
    if (m_iInterface == kIspSerial) m_UartIO.Close();
    if (m_iInterface == kIspI2c) {
        m_iAdapterIndex = -1;
        m_iLine = -1;
        m_uSlaveAddress = 0xFF;
    }
}

// A byte sum modulo 65536; WritePacket runs it over the whole 64-byte packet area, zero padding
// included.
uint16_t ISPLdCMD::Checksum(const uint8_t* bytes, int length) {
    uint16_t sum = 0;
    for (int i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
    return sum;
}

// Does nothing on USB and serial, so the pauses in the command methods slow only I2C.
void ISPLdCMD::AdlPause(uint32_t ms) {
    if (m_iInterface == kIspI2c) platform::SleepMs(ms);
}

bool ISPLdCMD::SelectAdlTarget() {
    m_AdlIO.SetAdapter(m_iAdapterIndex);
    m_AdlIO.SetSlaveAddress(m_uSlaveAddress);
    m_AdlIO.SetLine(m_iLine);
    return true;
}

// With USB's 4-byte fields, the code sits in bytes 0–1, the number in bytes 4–5 and the payload
// from byte 8, up to 56 bytes. A number above 0xFFFE is refused before anything is built.
bool ISPLdCMD::WritePacket(uint16_t code, const void* payload, int length, int timeoutMs) {
    const int w = m_iFieldWidth;
    // On I2C the register offset is packet byte 0 and the transfer carries the
    // payload plus four more bytes, so the payload may not reach the last byte.
    const int room = kPacketSize - 2 * w - (m_iInterface == kIspI2c ? 1 : 0);
    const int n = std::clamp(payload ? length : 0, 0, room);
    if (m_uPacketNumber > kLastPacketNumber) return false;
    // Zeroing the whole buffer also clears byte 0, which lies ahead of the packet area and goes
    // out first in the 65-byte USB write.
    std::memset(m_Buffer, 0, sizeof m_Buffer);
    uint8_t* packet = Packet();
    Put(packet, 2, code);
    Put(packet + w, 2, m_uPacketNumber);
    if (n > 0) std::memcpy(packet + 2 * w, payload, static_cast<size_t>(n));
    // Kept so that ReadPacket can match the reply's echo against it.
    m_uLastChecksum = Checksum(packet, kPacketSize);

    bool sent = false;
    if (m_iInterface == kIspUsb) {
        int count = 0;
        sent = m_HidIO.Write(m_Buffer, kBufferSize, &count, timeoutMs);
    } else if (m_iInterface == kIspSerial) {
        sent = m_UartIO.Write(packet, kPacketSize, nullptr, static_cast<uint32_t>(timeoutMs));
    } else if (m_iInterface == kIspI2c) {
        SelectAdlTarget();
        int count = n + 5;
        sent = m_AdlIO.Write(packet, kPacketSize, &count, timeoutMs);
    }
    if (sent) {
        // Advances by two because the reply to number N carries N+1, which ReadPacket compares
        // with m_uPacketNumber - 1.
        m_uPacketNumber += 2;
        return true;
    }
    // A failed USB or serial write closes the device, and ReadPacket's loop then ends at once
    // because it needs m_bOpen; I2C stays usable.
    if (m_iInterface == kIspUsb || m_iInterface == kIspSerial) Close();
    return false;
}

// Waits for the reply to the last WritePacket. It returns false at once on a closed USB or serial
// device or on a failed read. `length` is clamped to the packet area after the header: 56 bytes
// with 4-byte fields, 60 with 2-byte fields.
bool ISPLdCMD::ReadPacket(void* destination, int length, int timeoutMs, bool checkPacketNumber) {
    m_iResend = 0;
    const int w = m_iFieldWidth;
    length = std::clamp(length, 0, kPacketSize - 2 * w);
    const uint64_t start = platform::NowMs();
    while (m_bOpen || m_iInterface == kIspI2c) {
        // The generic boot loader's noise may not hold the request past its time-out.
        const uint64_t spent = platform::NowMs() - start;
        // The time still left before `timeoutMs`, never negative, so a retry after the deadline
        // gets 0.
        const int left = static_cast<int>(std::max<int64_t>(0, int64_t{timeoutMs} - static_cast<int64_t>(spent)));
        int received = 0;  // bytes of the packet area
        bool ok = false;
        if (m_iInterface == kIspUsb) {
            int count = 0;
            ok = m_HidIO.Read(m_Buffer, kBufferSize, &count, left);
            // The USB report's first byte is not part of the packet area, so it is left out of the
            // count.
            received = std::max(0, count - 1);
        } else if (m_iInterface == kIspSerial) {
            uint32_t count = 0;
            ok = m_UartIO.Read(Packet(), kPacketSize, &count, static_cast<uint32_t>(left));
            received = static_cast<int>(count);
        } else if (m_iInterface == kIspI2c) {
            SelectAdlTarget();
            std::memset(m_Buffer, 0, static_cast<size_t>(std::min(length + 5, kBufferSize)));
            int count = length + 4;
            ok = m_AdlIO.Read(Packet(), kPacketSize, &count, left);
            received = count;
        } else {
            return false;
        }
        if (!ok) return false;
        const uint8_t* packet = Packet();
        // Reply layout: the echoed checksum in bytes 0–1, the number at offset w, then data. For
        // example, a request sent as number 18 leaves m_uPacketNumber at 20, so the reply must
        // carry 19.
        const bool accepted = received >= 2 * w &&
                              (!checkPacketNumber || Get(packet + w, 2) == m_uPacketNumber - 1) &&
                              Get(packet, 2) == m_uLastChecksum;
        if (accepted) {
            // A short reply copies only the bytes that came and leaves the rest of `destination`
            // untouched.
            const int n = std::min(length, received - 2 * w);
            if (destination && n > 0) std::memcpy(destination, packet + 2 * w, static_cast<size_t>(n));
            return true;
        }
        // On a device that is not the fallback, a mismatch ends the read at once and sets the flag
        // that NeedsResend reports. With the generic loader, stray reports are skipped instead, 10
        // ms apart, until the time-out.
        if (!m_bFallback) {
            m_iResend = 1;
            return false;
        }
        if (platform::NowMs() - start >= static_cast<uint64_t>(timeoutMs)) return false;
        platform::SleepMs(10);
    }
    return false;
}

// Restarts numbering at 1, sent both as the packet number and as the payload. The reply's number
// is not checked, and the next request afterwards goes out as 3.
bool ISPLdCMD::SyncPackno() {
    m_uPacketNumber = 1;
    uint8_t payload[4];
    Put(payload, 4, m_uPacketNumber);
    AdlPause(10);
    if (!WritePacket(kCmdSyncPackno, payload, 4, kQueryTimeoutMs)) return false;
    AdlPause(10);
    return ReadPacket(nullptr, 0, kQueryTimeoutMs, false);
}

// Answers the reply's first four payload bytes as a little-endian value, or 0 on any failure, so a
// real 0 cannot be told from no answer.
uint32_t ISPLdCMD::Query(uint16_t code) {
    AdlPause(10);
    if (!WritePacket(code, nullptr, 0, kQueryTimeoutMs)) return 0;
    AdlPause(10);
    uint8_t value[4] = {};
    return ReadPacket(value, 4, kQueryTimeoutMs, true) ? Get(value, 4) : 0;
}

uint32_t ISPLdCMD::GetFwVersion() { return Query(kCmdGetFwVersion); }
uint32_t ISPLdCMD::GetFwRelease() { return Query(kCmdGetFwRelease); }
uint32_t ISPLdCMD::GetHwVersion() { return Query(kCmdGetHwVersion); }
uint32_t ISPLdCMD::GetFeature() { return Query(kCmdGetFeature); }
uint32_t ISPLdCMD::GetDeviceId() { return Query(kCmdGetDeviceId); }

// Unlike Query, it pauses 10 ms before and after the request on every interface, not only on I2C.
uint32_t ISPLdCMD::GetFlashMode() {
    platform::SleepMs(10);
    if (!WritePacket(kCmdGetFlashMode, nullptr, 0, kQueryTimeoutMs)) return kFlashModeNoAnswer;
    platform::SleepMs(10);
    uint8_t value[4] = {};
    return ReadPacket(value, 4, kQueryTimeoutMs, true) ? Get(value, 4) : kFlashModeNoAnswer;
}

// Pre-filling with 0xFF means that a short but accepted reply leaves its missing bytes at 0xFF.
// `pauseAfter` runs only after a read was tried.
bool ISPLdCMD::ReadEight(uint16_t code, void* destination, uint32_t pauseBeforeRead, uint32_t pauseAfter) {
    uint8_t value[8];
    std::memset(value, 0xFF, sizeof value);
    platform::SleepMs(10);
    bool ok = WritePacket(code, nullptr, 0, kQueryTimeoutMs);
    if (ok) {
        platform::SleepMs(pauseBeforeRead);
        ok = ReadPacket(value, 8, kQueryTimeoutMs, true);
        if (pauseAfter) platform::SleepMs(pauseAfter);
    }
    if (!ok) std::memset(value, 0xFF, sizeof value);
    if (destination) std::memcpy(destination, value, sizeof value);
    return ok;
}

// Pauses 10 ms before the read and 100 ms after it, while ReadConfig pauses 30 ms before and none
// after.
bool ISPLdCMD::ReadRomData(void* destination) { return ReadEight(kCmdReadRomData, destination, 10, 100); }

bool ISPLdCMD::ReadConfig(void* destination) { return ReadEight(kCmdReadConfig, destination, 30, 0); }

// Changes the caller's words[0] in place. For example, device id 0x00048210 masked with 0xFFF00
// gives 0x48200, so 0xFFFFFB3E is ORed in and the request grows to 16 bytes with two fixed words;
// any other id gets 0x04E01002 and an 8-byte request. A null `reply` is allowed, since ReadPacket
// only copies into a non-null destination.
bool ISPLdCMD::UpdateConfig(uint32_t* words, void* reply, uint32_t deviceId) {
    uint8_t payload[16];
    int length = 8;
    if ((deviceId & 0xFFF00) == 0x48200) {
        words[0] |= 0xFFFFFB3E;
        Put(payload + 8, 4, 0xFFFF5A5A);
        Put(payload + 12, 4, 0xFFFFFFFF);
        length = 16;
    } else {
        words[0] |= 0x04E01002;
    }
    Put(payload, 4, words[0]);
    Put(payload + 4, 4, words[1]);
    platform::SleepMs(10);
    if (!WritePacket(kCmdUpdateConfig, payload, length, kWriteTimeoutMs)) return false;
    platform::SleepMs(30);
    return ReadPacket(reply, 8, kWriteTimeoutMs, true);
}

// Sleeps two seconds on every interface before reading the reply.
bool ISPLdCMD::EraseAll() {
    if (!WritePacket(kCmdEraseAll, nullptr, 0, kWriteTimeoutMs)) return false;
    platform::SleepMs(2000);
    return ReadPacket(nullptr, 0, kWriteTimeoutMs, true);
}

// The reply's packet number is not checked.
bool ISPLdCMD::ResendPacket() {
    if (!WritePacket(kCmdResendPacket, nullptr, 0, kWriteTimeoutMs)) return false;
    platform::SleepMs(500);
    return ReadPacket(nullptr, 0, kWriteTimeoutMs, false);
}

// Sends without reading any reply, yet the packet number still advances by two.
bool ISPLdCMD::Run(uint16_t code, int waitMs) {
    if (!WritePacket(code, nullptr, 0, kWriteTimeoutMs)) return false;
    if (waitMs > 0) platform::SleepMs(static_cast<uint32_t>(waitMs));
    return true;
}

bool ISPLdCMD::RunAprom(int waitMs) { return Run(kCmdRunAprom, waitMs); }
bool ISPLdCMD::RunLdrom(int waitMs) { return Run(kCmdRunLdrom, waitMs); }
bool ISPLdCMD::Reset(int waitMs) { return Run(kCmdReset, waitMs); }

// Sends one packet of a transfer and reports in `written` how many data bytes it carried; the
// caller advances `current` by that until current - start reaches total. Null data, total 0 and
// any `current` outside start to start+total-1 are refused.
bool ISPLdCMD::UpdateArea(uint16_t code, TransferCounters& counters, uint32_t start, uint32_t total,
                          uint32_t current, const uint8_t* data, uint32_t* written) {
    if (data == nullptr || current < start || current - start >= total) return false;
    const uint32_t w = static_cast<uint32_t>(m_iFieldWidth);
    // Data bytes per later packet: 64 - 8 = 56 on USB, 12 - 4 = 8 on I2C.
    const uint32_t room = static_cast<uint32_t>(m_iPacketLength) - 2 * w;
    const uint32_t remaining = total + start - current;
    uint32_t n = 0;
    if (current == start) {
        // The first packet also carries start and total, each w bytes wide, which leaves 48 data
        // bytes on USB and 4 on I2C.
        n = std::min(remaining, room - 2 * w);
        // Refuse what the fields cannot carry: the address and size, and the
        // packet numbers the whole transfer will use.
        const uint64_t fieldMax = w == 4 ? 0xFFFFFFFFull : 0xFFFFull;
        // On USB with total 1000, 48 bytes go first and the other 952 need 952 / 56 = 17 packets,
        // so 18 in all. The last goes out as m_uPacketNumber + 34, which must not pass 0xFFFE. On
        // I2C, a start or total above 0xFFFF is refused.
        const uint64_t packets = 1 + (uint64_t{total} - n + room - 1) / room;
        if (start > fieldMax || total > fieldMax || m_uPacketNumber + 2 * (packets - 1) > kLastPacketNumber)
            return false;
        // The counters restart only on a first packet, so later packets rely on a first one sent
        // through the same area.
        counters.total = total;
        counters.sent = 0;
        uint8_t payload[kPacketSize] = {};
        Put(payload, static_cast<int>(w), start);
        Put(payload + w, static_cast<int>(w), total);
        std::memcpy(payload + 2 * w, data, n);
        AdlPause(10);
        if (!WritePacket(code, payload, static_cast<int>(2 * w + n), kWriteTimeoutMs)) return false;
        // On I2C it waits two seconds after the first packet before reading the reply.
        AdlPause(2000);
        if (!ReadPacket(nullptr, 0, kWriteTimeoutMs, true)) return false;
        counters.sent = n;
    } else {
        n = std::min(remaining, room);
        AdlPause(10);
        // Later packets carry code 0 on USB and serial, and the area's code plus 0x100 on I2C.
        const uint16_t next = m_iInterface == kIspI2c ? static_cast<uint16_t>(code + 0x100) : 0;
        if (!WritePacket(next, data, static_cast<int>(n), kWriteTimeoutMs)) return false;
        // Counted from the position, so a packet repeated after a resend is not counted twice.
        counters.sent = current - start + n;
        // On I2C the final packet gets a two-second pause before its reply; earlier ones get 10
        // ms.
        AdlPause(counters.sent == counters.total ? 2000 : 10);
        if (!ReadPacket(nullptr, 0, kWriteTimeoutMs, true)) return false;
    }
    if (written) *written = n;
    return true;
}

bool ISPLdCMD::UpdateAprom(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data, uint32_t* written) {
    return UpdateArea(kCmdUpdateAprom, m_Aprom, start, total, current, data, written);
}

bool ISPLdCMD::UpdateLdrom(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data, uint32_t* written) {
    return UpdateArea(kCmdUpdateLdrom, m_Ldrom, start, total, current, data, written);
}

bool ISPLdCMD::UpdateDataFlash(uint32_t start, uint32_t total, uint32_t current, const uint8_t* data,
                               uint32_t* written) {
    return UpdateArea(kCmdUpdateDataFlash, m_DataFlash, start, total, current, data, written);
}

// Has no framing, checksum or packet number. Up to 66 of the caller's bytes are copied into a
// zeroed buffer. USB sends the first 65 bytes, while I2C sends from the second byte with a
// transfer count of 12. Serial and any other interface fail with a console message.
bool ISPLdCMD::SendCommand(const uint8_t* bytes, int length) {
    uint8_t buffer[kRawBufferSize] = {};
    std::memcpy(buffer, bytes, static_cast<size_t>(std::clamp(length, 0, kRawBufferSize)));
    if (m_iInterface == kIspUsb) {
        int count = 0;
        return m_HidIO.Write(buffer, kBufferSize, &count, kRawTimeoutMs);
    }
    if (m_iInterface == kIspI2c) {
        SelectAdlTarget();
        int count = 12;
        if (m_AdlIO.Write(buffer + 1, kRawBufferSize - 1, &count, kRawTimeoutMs)) return true;
        ConsoleWrite("ADL::WriteFile Fail!\n");
        return false;
    }
    ConsoleWrite("SendCommand Interface Fail\n");
    return false;
}

// On USB it copies 64 bytes from the start of the 65-byte report, so `destination` must hold 64;
// on I2C it must hold 12. Other interfaces return false without a message.
bool ISPLdCMD::ReadResponse(uint8_t* destination, int* length) {
    if (m_iInterface == kIspUsb) {
        uint8_t report[kBufferSize] = {};
        int count = 0;
        if (!m_HidIO.Read(report, kBufferSize, &count, kRawTimeoutMs)) {
            ConsoleWrite("ReadFile Fail\n");
            return false;
        }
        std::memcpy(destination, report, kPacketSize);
        if (length) *length = kPacketSize;
        return true;
    }
    if (m_iInterface == kIspI2c) {
        SelectAdlTarget();
        uint8_t answer[13] = {};
        int count = 12;
        if (!m_AdlIO.Read(answer, sizeof answer, &count, kRawTimeoutMs)) {
            ConsoleWrite("ReadFile Fail\n");
            return false;
        }
        std::memcpy(destination, answer, 12);
        if (length) *length = 12;
        return true;
    }
    return false;
}

// The read is skipped when the send fails; only I2C pauses 10 ms between the two.
bool ISPLdCMD::Transact(const uint8_t* bytes, int length, uint8_t* destination, int* length_out) {
    if (!SendCommand(bytes, length)) return false;
    AdlPause(10);
    return ReadResponse(destination, length_out);
}
