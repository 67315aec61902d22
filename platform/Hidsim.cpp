// The HID service of a `talvsim` server, over its socket (platform/Simprotocol.h).
// The server never blocks: a read asks for a report and waits between tries on
// the process clock, and a write the device takes late is waited for here.
#include <algorithm>

#include "platform/Hid.h"
#include "platform/Lasterror.h"
#include "platform/Simclient.h"

namespace platform {

namespace {

using simproto::Op;
using simproto::Reader;
using simproto::Writer;

class SimHidHandle final : public HidHandle {
public:
    SimHidHandle(std::shared_ptr<SimConnection> connection, uint32_t id) : connection_(std::move(connection)), id_(id) {}
    // The close request is sent and its answer ignored. The handle holds a share of the
    // connection, so the connection outlives the service for as long as a handle exists.
    ~SimHidHandle() override { connection_->Call(Writer().U8(uint8_t(Op::HidClose)).U32(id_), nullptr); }

    HidStatus Read(uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs, HidAbort* abort) override {
        // Unlike the host backend, a bad buffer or length here fails without setting a last error.
        if (!buffer || length == 0) return HidStatus::Failed;
        std::vector<uint8_t> report;
        // Each try sends one HidRead and parses a status byte, a 32-bit size and that many bytes.
        // Only a Report answer fills report, through the reference capture.
        auto tryRead = [&] {
            std::vector<uint8_t> answer;
            if (!connection_->Call(Writer().U8(uint8_t(Op::HidRead)).U32(id_), &answer)) return HidPoll::Failed;
            Reader r(answer);
            const auto poll = static_cast<HidPoll>(r.U8());
            const uint32_t size = r.U32();
            const uint8_t* bytes = r.Ok() ? r.Bytes(size) : nullptr;
            // An answer the reader does not accept as complete, or a status past Failed, counts as
            // a failed try.
            if (!r.Done() || poll > HidPoll::Failed) return HidPoll::Failed;
            if (poll == HidPoll::Report) report.assign(bytes, bytes + size);
            return poll;
        };
        HidStatus status = PollForReport(tryRead, timeoutMs, abort, &cancelled_);
        if (status != HidStatus::Ok) return status;
        // The report is cut to the caller's length, and count gets the stored byte count.
        const size_t stored = std::min(length, report.size());
        std::copy_n(report.begin(), stored, buffer);
        if (count) *count = stored;
        return status;
    }

    HidStatus Write(const uint8_t* buffer, size_t length, size_t* count, uint32_t timeoutMs, HidAbort* abort) override {
        // The length is sent as a 32-bit field; writes over kMaxMemoryChunk are refused before
        // anything is sent.
        if (!buffer || length == 0 || length > simproto::kMaxMemoryChunk) return HidStatus::Failed;
        if (cancelled_) return HidStatus::Aborted;
        if (abort && abort->Consume()) return HidStatus::Aborted;
        std::vector<uint8_t> answer;
        // The timeout travels with the request, and the answer carries a status, a wait in
        // milliseconds and the bytes written.
        if (!connection_->Call(Writer()
                                   .U8(uint8_t(Op::HidWrite))
                                   .U32(id_)
                                   .U32(timeoutMs)
                                   .U32(static_cast<uint32_t>(length))
                                   .Bytes(buffer, length),
                               &answer))
            return HidStatus::Failed;
        Reader r(answer);
        const auto status = static_cast<HidStatus>(r.U8());
        const uint32_t waitMs = r.U32(), written = r.U32();
        if (!r.Done() || status > HidStatus::Failed) return HidStatus::Failed;
        // A nonzero wait is spent here under the same abort and cancel, before the server's status
        // is returned; an interrupted wait returns its own status instead.
        if (waitMs) {
            HidStatus waited = WaitHid(waitMs, abort, &cancelled_);
            if (waited != HidStatus::Ok) return waited;
        }
        if (status == HidStatus::Ok && count) *count = written;
        return status;
    }

    // Only the flag is set; it takes effect at the next check in a read or write.
    void Cancel() override { cancelled_ = true; }

private:
    std::shared_ptr<SimConnection> connection_;
    uint32_t id_;
    std::atomic<bool> cancelled_{false};
};

class SimHidClient final : public HidService {
public:
    explicit SimHidClient(std::shared_ptr<SimConnection> connection) : connection_(std::move(connection)) {}

    std::vector<HidDeviceInfo> Enumerate() override {
        std::vector<uint8_t> answer;
        if (!connection_->Call(Writer().U8(uint8_t(Op::HidEnumerate)), &answer)) return {};
        Reader r(answer);
        const uint32_t count = r.U32();
        std::vector<HidDeviceInfo> found;
        // Each record is a vendor id, a product id, a 16-bit path length and the path bytes.
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            HidDeviceInfo info;
            info.vendorId = r.U16();
            info.productId = r.U16();
            const uint16_t size = r.U16();
            const uint8_t* path = r.Bytes(size);
            if (!path) break;
            info.path.assign(reinterpret_cast<const char*>(path), size);
            found.push_back(std::move(info));
        }
        // Any malformed record empties the whole list instead of returning the records parsed so
        // far.
        if (!r.Done()) return {};
        return found;
    }

    std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override {
        std::vector<uint8_t> answer;
        // The path length travels as 16 bits, so a longer path fails locally with error 2, the
        // same as a failed call.
        if (path.size() > UINT16_MAX ||
            !connection_->Call(Writer()
                                   .U8(uint8_t(Op::HidOpen))
                                   .U8(uint8_t(access))
                                   .U16(static_cast<uint16_t>(path.size()))
                                   .Bytes(path.data(), path.size()),
                               &answer)) {
            SetLastError(2);
            return nullptr;
        }
        Reader r(answer);
        const uint32_t error = r.U32(), id = r.U32();
        // An id of 0 is not a handle. The server's error is passed through, and error 2 is used
        // when the server gave none.
        if (!r.Done() || error != 0 || id == 0) {
            SetLastError(error ? error : 2);
            return nullptr;
        }
        return std::make_unique<SimHidHandle>(connection_, id);
    }

private:
    std::shared_ptr<SimConnection> connection_;
};

}  // namespace

std::unique_ptr<HidService> CreateSimClientHid(const std::string& socketPath) {
    auto connection = std::make_shared<SimConnection>(socketPath);
    // The connection is opened at creation, so an unreachable server yields no service at all, not
    // one whose calls fail.
    if (!connection->Open(nullptr)) return nullptr;
    return std::make_unique<SimHidClient>(std::move(connection));
}

}  // namespace platform
