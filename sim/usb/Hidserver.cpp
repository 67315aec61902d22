/*
 * Serves the HID part of one connection's requests. Handle reads the op byte and its fields with a
 * Reader, calls the shared HidBus, and encodes the reply with a Writer through Answer. It returns
 * a BadRequest Reply when Done() does not hold after the fields are read. Each session gets an
 * owner token from the bus when it is built, and every open is tagged with it. Close, read and
 * write act only on handles the bus says this owner holds, and destroying the session hands the
 * token back through CloseOwner.
 */
#include "sim/usb/Hidserver.h"

#include <algorithm>
#include <string>

#include "platform/Simprotocol.h"
#include "sim/usb/Hidbus.h"

namespace sim {

namespace {

using platform::simproto::Op;
using platform::simproto::Reader;
using platform::simproto::Status;
using platform::simproto::Writer;

using platform::simproto::Answer;
using platform::simproto::Reply;

}  // namespace

// owner_ is initialised from bus_ in the same list; this works because bus_ is declared before
// owner_, so it is already moved in.
HidSession::HidSession(std::shared_ptr<HidBus> bus) : bus_(std::move(bus)), owner_(bus_->NewOwner()) {}

HidSession::~HidSession() { bus_->CloseOwner(owner_); }

bool HidSession::IsHidRequest(const std::vector<uint8_t>& request) {
    // Any op byte from HidEnumerate to HidWrite counts, so the HID ops are taken to form one
    // contiguous run of numbers; an empty request is never HID.
    return !request.empty() && request[0] >= uint8_t(Op::HidEnumerate) && request[0] <= uint8_t(Op::HidWrite);
}

std::vector<uint8_t> HidSession::Handle(const std::vector<uint8_t>& request) {
    Reader r(request);
    const auto op = static_cast<Op>(r.U8());
    const auto bad = Reply(Status::BadRequest);
    switch (op) {
    case Op::HidEnumerate: {
        if (!r.Done()) return bad;
        Writer fields;
        auto devices = bus_->Enumerate();
        fields.U32(static_cast<uint32_t>(devices.size()));
        for (const auto& d : devices) {
            // Each path is sent with a 16-bit length, so a longer path is cut to 65535 bytes and
            // the length field always matches the bytes written.
            const auto size = static_cast<uint16_t>(std::min<size_t>(d.path.size(), UINT16_MAX));
            fields.U16(d.vendorId).U16(d.productId).U16(size).Bytes(d.path.data(), size);
        }
        return Answer(fields);
    }
    case Op::HidOpen: {
        const uint8_t access = r.U8();
        const uint16_t size = r.U16();
        const uint8_t* path = r.Ok() ? r.Bytes(size) : nullptr;
        // Access must be 1 to 3 before it is cast to HidAccess; the path is read only while the
        // fields before it parsed.
        if (!r.Done() || access < 1 || access > 3) return bad;
        uint32_t error = 0;
        const uint32_t id = bus_->Open(std::string(reinterpret_cast<const char*>(path), size),
                                       static_cast<platform::HidAccess>(access), owner_, &error);
        // The reply is error then handle: error is 0 whenever Open returned a nonzero handle, and
        // the handle is 0 on failure.
        return Answer(Writer().U32(id ? 0 : error).U32(id));
    }
    case Op::HidClose: {
        const uint32_t id = r.U32();
        if (!r.Done()) return bad;
        // A handle held by another session stays open, yet the reply is the same empty answer.
        if (bus_->Owns(id, owner_)) bus_->Close(id);
        return Answer(Writer());
    }
    case Op::HidRead: {
        const uint32_t id = r.U32();
        if (!r.Done()) return bad;
        HidReport report;
        // Another owner's handle reads as Failed with an empty report.
        const platform::HidPoll poll = bus_->Owns(id, owner_) ? bus_->TryRead(id, &report) : platform::HidPoll::Failed;
        return Answer(Writer().U8(uint8_t(poll)).U32(static_cast<uint32_t>(report.size())).Bytes(report.data(), report.size()));
    }
    case Op::HidWrite: {
        const uint32_t id = r.U32(), timeout = r.U32(), size = r.U32();
        // Bytes are read only when size is within kMaxMemoryChunk; otherwise bytes stays null and
        // the request is refused.
        const uint8_t* bytes = r.Ok() && size <= platform::simproto::kMaxMemoryChunk ? r.Bytes(size) : nullptr;
        if (!r.Done() || !bytes) return bad;
        HidWriteResult result;
        // For a handle this session does not own, result keeps its default-constructed status,
        // wait time and count.
        if (bus_->Owns(id, owner_)) result = bus_->Write(id, HidReport(bytes, bytes + size), timeout);
        return Answer(Writer().U8(uint8_t(result.status)).U32(result.waitMs).U32(static_cast<uint32_t>(result.written)));
    }
    default: return bad;
    }
}

}  // namespace sim
