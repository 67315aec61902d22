#pragma once
// The wire protocol between the platform's sim client and the `talvsim`
// server: one request per HardwareBackend call over a Unix stream socket.
//
// Every message is a frame: a 32-bit little-endian length, then that many
// bytes of body. A request body is an op byte and the op's fields; a reply
// body is a status byte and, for Ok, the op's answer. All fields little
// endian. A frame longer than kMaxFrame ends the connection; a request the
// server cannot parse gets BadRequest and the connection stays open.
//
//   op              request fields                       Ok answer
//   Hello           u32 magic, u32 version               u32 magic, u32 version, u32 processors
//   PortRead        u16 port, u8 width                   u32 value
//   PortWrite       u16 port, u8 width, u32 value        -
//   PciRead         u8 bus, u8 dev, u8 fn, u16 offset, u8 width          u32 value
//   PciWrite        u8 bus, u8 dev, u8 fn, u16 offset, u8 width, u32 v   -
//   MemRead         u64 address, u32 count, u8 unit      count bytes
//   MemWrite        u64 address, u32 count, u8 unit, count bytes         -
//   MsrRead         u32 cpu, u32 index                   u64 value
//   MsrWrite        u32 cpu, u32 index, u64 value        -
//   ReadTsc         u32 cpu                              u64 value
//   ReadPmc         u32 cpu, u32 counter                 u64 value
//   ReadCr          u32 cpu, u32 index                   u64 value
//   WriteCr         u32 cpu, u32 index, u64 value        -
//   Cpuid           u32 cpu, u32 leaf, u32 subleaf       u32 eax, ebx, ecx, edx
//   ProcessorCount  -                                    u32 count
//   FirmwareTable   u32 provider, u32 id, u32 offset     u32 size, then up to kMaxMemoryChunk
//                                                        bytes of the table from offset
//   FirmwareTableIds u32 provider                        u32 count, count u32 ids
//
// HID (platform/Hid.h), ops from 0x40; handles belong to the connection and
// close with it. Reads never block: the client waits between tries.
//   HidEnumerate    -                                    u32 count, count x (u16 vendor, u16 product,
//                                                        u16 length, path bytes)
//   HidOpen         u8 access, u16 length, path bytes    u32 error (0: opened), u32 handle
//   HidClose        u32 handle                           -
//   HidRead         u32 handle                           u8 HidPoll, u32 length, report bytes
//   HidWrite        u32 handle, u32 timeout, u32 length, bytes
//                                                        u8 HidStatus, u32 wait ms, u32 written
//                   (the writer waits `wait ms` before it has the answer)
// Serial ports (platform/Serialmachine.h); a text is a u16 length and its bytes:
//   SerialPorts     -                                    u32 count, then per port text caption, text name
//   SerialOpen      text name                            text node, u64 session
//   SerialSettle    text name, u64 session, u64 written  u64 answered, u32 lateMs
//   SerialWrite     text name, u64 session, u32 size     -
// Events (platform/Systemevents.h, frames in platform/Simevents.h), ops from 0x60:
//   EventListen     u8 kinds (1 power, 2 devices, or both) -   ; from then on the
//                   server only sends: one frame per event, until either side hangs up
//   EventRaise      u8 what (Raise), text device id       -   (Failed: no such device); Sleep is
//                   answered once the machine sleeps: when every power listener acknowledged, left, or
//                   ran out of time
//   SuspendReady    -                                    no reply: sent only by a power listener on its
//                   own connection, once per Suspend it handled, in order (a program's pre-sleep
//                   work is done); one with no Suspend awaiting it is logged and dropped
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::simproto {

constexpr uint32_t kMagic = 0x4D534C54;  // "TLSM"
constexpr uint32_t kVersion = 1;
// Memory requests carry at most this many bytes; the client splits larger ones.
constexpr uint32_t kMaxMemoryChunk = 64 * 1024;
constexpr uint32_t kMaxFrame = kMaxMemoryChunk + 64;

enum class Op : uint8_t {
    Hello = 1,
    PortRead,
    PortWrite,
    PciRead,
    PciWrite,
    MemRead,
    MemWrite,
    MsrRead,
    MsrWrite,
    ReadTsc,
    ReadPmc,
    ReadCr,
    WriteCr,
    Cpuid,
    ProcessorCount,
    FirmwareTable,
    FirmwareTableIds,

    // HID
    HidEnumerate = 0x40,
    HidOpen,
    HidClose,
    HidRead,
    HidWrite,
    // Serial ports.
    SerialPorts = 0x50,
    SerialOpen,
    SerialSettle,
    SerialWrite,
    // Events.
    EventListen = 0x60,
    EventRaise,
    SuspendReady,
};

enum class Status : uint8_t {
    Ok = 0,
    Failed = 1,      // the machine answered false
    BadRequest = 2,  // unknown op or fields that do not fit it
};

class Writer {
public:
    Writer& U8(uint8_t v);
    Writer& U16(uint16_t v);
    Writer& U32(uint32_t v);
    Writer& U64(uint64_t v);
    Writer& Bytes(const void* data, size_t size);
    Writer& Text(const std::string& text);  // u16 length, then the bytes
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A server's answer: the status alone, or Ok followed by the fields.
std::vector<uint8_t> Reply(Status status);
std::vector<uint8_t> Answer(const Writer& fields);

// Reads fields in order; a read past the end sets the reader bad and yields 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    explicit Reader(const std::vector<uint8_t>& body) : Reader(body.data(), body.size()) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    // Points at the next `size` bytes and skips them; null when they are not there.
    const uint8_t* Bytes(size_t size);
    std::string Text();
    bool Ok() const { return ok_; }
    // All fields read and nothing left over.
    bool Done() const { return ok_ && left_ == 0; }

private:
    uint64_t Take(size_t size);
    const uint8_t* data_;
    size_t left_;
    bool ok_ = true;
};

// Whole frames over a connected stream socket (EINTR and short transfers
// handled; no SIGPIPE).
bool SendFrame(int fd, const std::vector<uint8_t>& body);

enum class Receive { Ok, Closed, TooLong, Error };
Receive ReceiveFrame(int fd, std::vector<uint8_t>* body, uint32_t maxLength = kMaxFrame);

}  // namespace platform::simproto
