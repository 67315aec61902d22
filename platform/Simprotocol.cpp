/*
 * Encodes message fields as little-endian bytes and moves length-prefixed frames over a stream
 * socket. Writer appends fields to a byte vector, and Reader consumes them in the same order.
 * Reader's failure flag is sticky, so a caller checks once at the end. Reply and Answer put the
 * status byte first. SendFrame and ReceiveFrame add and strip a 4-byte little-endian length,
 * looping over short transfers and EINTR.
 */
#include "platform/Simprotocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::simproto {

std::vector<uint8_t> Reply(Status status) { return Writer().U8(uint8_t(status)).Data(); }

std::vector<uint8_t> Answer(const Writer& fields) {
    Writer reply;
    reply.U8(uint8_t(Status::Ok));
    // The fields follow the Ok byte unchanged.
    reply.Bytes(fields.Data().data(), fields.Data().size());
    return reply.Data();
}

Writer& Writer::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

Writer& Writer::U16(uint16_t v) {
    // The low byte goes first; for example, 0x1234 is written as 0x34, 0x12.
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

Writer& Writer::Text(const std::string& text) {
    // Text longer than 65535 bytes is cut so its length fits the u16 prefix, and the Reader reads
    // exactly that many bytes.
    const size_t size = std::min<size_t>(text.size(), UINT16_MAX);
    U16(static_cast<uint16_t>(size));
    return Bytes(text.data(), size);
}

std::string Reader::Text() {
    const uint16_t size = U16();
    const uint8_t* bytes = Bytes(size);
    // A missing body yields an empty string, and the reader stays bad, so Done reports the
    // failure.
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

uint64_t Reader::Take(size_t size) {
    // Once bad, every later read yields 0 without moving, so fields after a failure are never read
    // from the wrong place.
    if (!ok_ || left_ < size) {
        ok_ = false;
        return 0;
    }
    uint64_t v = 0;
    // Bytes are assembled low byte first; for example, 0x34 then 0x12 gives 0x1234.
    for (size_t i = 0; i < size; ++i) v |= uint64_t{data_[i]} << (8 * i);
    data_ += size;
    left_ -= size;
    return v;
}

uint8_t Reader::U8() { return static_cast<uint8_t>(Take(1)); }
uint16_t Reader::U16() { return static_cast<uint16_t>(Take(2)); }
uint32_t Reader::U32() { return static_cast<uint32_t>(Take(4)); }
uint64_t Reader::U64() { return Take(8); }

const uint8_t* Reader::Bytes(size_t size) {
    if (!ok_ || left_ < size) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = data_;
    data_ += size;
    left_ -= size;
    return p;
}

namespace {

bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size) {
        // MSG_NOSIGNAL makes a vanished peer an error return rather than a SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// 1 done, 0 closed before the first byte, -1 error or closed half-way.
int ReceiveAll(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A close before any byte is a clean end between frames; a close mid-read is an error.
        if (n == 0) return got == 0 ? 0 : -1;
        if (n < 0) return -1;
        got += static_cast<size_t>(n);
    }
    return 1;
}

}  // namespace

bool SendFrame(int fd, const std::vector<uint8_t>& body) {
    // The length must fit the 4-byte head.
    if (body.size() > UINT32_MAX) return false;
    uint8_t head[4];
    for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>(body.size() >> (8 * i));
    // One buffer, one send in the usual case: no small-packet delay between head and body.
    std::vector<uint8_t> frame(head, head + 4);
    frame.insert(frame.end(), body.begin(), body.end());
    return SendAll(fd, frame.data(), frame.size());
}

Receive ReceiveFrame(int fd, std::vector<uint8_t>* body, uint32_t maxLength) {
    uint8_t head[4];
    int r = ReceiveAll(fd, head, 4);
    if (r == 0) return Receive::Closed;
    if (r < 0) return Receive::Error;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{head[i]} << (8 * i);
    // The length is checked before resize, so an oversized length never allocates the body.
    if (length > maxLength) return Receive::TooLong;
    body->resize(length);
    // An empty body skips the read. A close during the body is Error, not Closed.
    if (length && ReceiveAll(fd, body->data(), length) != 1) return Receive::Error;
    return Receive::Ok;
}

}  // namespace platform::simproto
