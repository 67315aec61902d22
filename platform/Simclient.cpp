/*
 * Lets the program reach a simulated machine server over a Unix stream socket. SimClient turns
 * each hardware or serial-port call into one request built with simproto::Writer, sends it through
 * SimConnection, and decodes the reply's fields with Reader. It writes to the caller's output only
 * after Done() accepts the whole reply. SimConnection serializes calls under one lock, connects on
 * demand, greets the server with magic and version, and closes the socket after any failed
 * transfer, so the next call reconnects. SimMachineWatch keeps a greeted connection's descriptor
 * only to notice when the server closes it.
 */
#include "platform/Simclient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Notice.h"
#include "platform/Serialmachine.h"
#include "platform/Simprotocol.h"

namespace platform {

namespace {

using simproto::Op;
using simproto::Reader;
using simproto::Status;
using simproto::Writer;

class SimClient final : public HardwareBackend, public SerialMachine {
public:
    // No socket exists until Open or the first call.
    explicit SimClient(std::string path) : connection_(std::move(path)) {}

    bool Open(std::string* error) { return connection_.Open(error); }

    bool PortRead(uint16_t port, unsigned width, uint32_t* value) override {
        std::vector<uint8_t> answer;
        // *value is written only after the reply parsed fully, so on failure it is left untouched.
        if (!value || !Call(Writer().U8(uint8_t(Op::PortRead)).U16(port).U8(uint8_t(width)), &answer)) return false;
        Reader r(answer);
        uint32_t v = r.U32();
        if (!r.Done()) return false;
        *value = v;
        return true;
    }

    bool PortWrite(uint16_t port, unsigned width, uint32_t value) override {
        return Call(Writer().U8(uint8_t(Op::PortWrite)).U16(port).U8(uint8_t(width)).U32(value), nullptr);
    }

    bool PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                 uint32_t* value) override {
        std::vector<uint8_t> answer;
        if (!value || !Call(Writer().U8(uint8_t(Op::PciRead)).U8(bus).U8(device).U8(function).U16(offset).U8(uint8_t(width)),
                            &answer))
            return false;
        Reader r(answer);
        uint32_t v = r.U32();
        if (!r.Done()) return false;
        *value = v;
        return true;
    }

    bool PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                  uint32_t value) override {
        return Call(Writer().U8(uint8_t(Op::PciWrite)).U8(bus).U8(device).U8(function).U16(offset).U8(uint8_t(width)).U32(value),
                    nullptr);
    }

    // Large requests travel in chunks; the caller's buffer changes only when all arrived.
    bool MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) override {
        // Unit must divide the chunk limit so each full chunk holds whole units. The do-while
        // sends at least one request, even for count 0.
        if (count && !buffer) return false;
        if (unit == 0 || simproto::kMaxMemoryChunk % unit != 0) return false;
        // A staging buffer, so a failure on a later chunk leaves the caller's buffer as it was.
        std::vector<uint8_t> data(count);
        uint32_t done = 0;
        do {
            // With count = 2*kMaxMemoryChunk+10, three requests go out, at offsets 0,
            // kMaxMemoryChunk and 2*kMaxMemoryChunk, the last for 10 bytes.
            uint32_t chunk = std::min(count - done, simproto::kMaxMemoryChunk);
            std::vector<uint8_t> answer;
            if (!Call(Writer().U8(uint8_t(Op::MemRead)).U64(address + done).U32(chunk).U8(uint8_t(unit)), &answer))
                return false;
            Reader r(answer);
            const uint8_t* bytes = r.Bytes(chunk);
            if (!r.Done()) return false;
            if (chunk) std::memcpy(data.data() + done, bytes, chunk);
            done += chunk;
        } while (done < count);
        if (count) std::memcpy(buffer, data.data(), count);
        return true;
    }

    bool MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) override {
        if (count && !buffer) return false;
        if (unit == 0 || simproto::kMaxMemoryChunk % unit != 0) return false;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        uint32_t done = 0;
        do {
            uint32_t chunk = std::min(count - done, simproto::kMaxMemoryChunk);
            // Chunks go out in order with the address advanced by done, so a failure midway leaves
            // the earlier chunks already written on the server.
            if (!Call(Writer().U8(uint8_t(Op::MemWrite)).U64(address + done).U32(chunk).U8(uint8_t(unit)).Bytes(bytes + done, chunk),
                      nullptr))
                return false;
            done += chunk;
        } while (done < count);
        return true;
    }

    bool MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) override {
        return Read64(Writer().U8(uint8_t(Op::MsrRead)).U32(cpu).U32(index), value);
    }
    bool MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) override {
        return Call(Writer().U8(uint8_t(Op::MsrWrite)).U32(cpu).U32(index).U64(value), nullptr);
    }
    bool ReadTsc(uint32_t cpu, uint64_t* value) override {
        return Read64(Writer().U8(uint8_t(Op::ReadTsc)).U32(cpu), value);
    }
    bool ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) override {
        return Read64(Writer().U8(uint8_t(Op::ReadPmc)).U32(cpu).U32(counter), value);
    }
    bool ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) override {
        return Read64(Writer().U8(uint8_t(Op::ReadCr)).U32(cpu).U32(index), value);
    }
    bool WriteCr(uint32_t cpu, uint32_t index, uint64_t value) override {
        return Call(Writer().U8(uint8_t(Op::WriteCr)).U32(cpu).U32(index).U64(value), nullptr);
    }

    bool Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
        std::vector<uint8_t> answer;
        if (!regs || !Call(Writer().U8(uint8_t(Op::Cpuid)).U32(cpu).U32(leaf).U32(subleaf), &answer)) return false;
        Reader r(answer);
        uint32_t v[4];
        for (uint32_t& word : v) word = r.U32();
        if (!r.Done()) return false;
        // regs is filled only after all four words parsed.
        std::copy(v, v + 4, regs);
        return true;
    }

    // Fixed for the life of the server: asked once, at the greeting.
    uint32_t ProcessorCount() override { return connection_.Processors(); }

    // Tables larger than one chunk travel in pieces; one that changes size
    // between them is refused.
    bool FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) override {
        if (!data) return false;
        std::vector<uint8_t> table;
        uint32_t size = 0;
        // Each request asks from offset = bytes held so far. The reply gives the total size and up
        // to one chunk from there. With total kMaxMemoryChunk+5, two requests bring
        // kMaxMemoryChunk and then 5 bytes; with total 0, one empty request ends the loop.
        do {
            std::vector<uint8_t> answer;
            const auto offset = static_cast<uint32_t>(table.size());
            if (!Call(Writer().U8(uint8_t(Op::FirmwareTable)).U32(provider).U32(id).U32(offset), &answer)) return false;
            Reader r(answer);
            const uint32_t total = r.U32();
            // total < offset is refused before size - offset could wrap around.
            if (!r.Ok() || (offset != 0 && total != size) || total < offset) return false;
            size = total;
            const size_t chunk = std::min<size_t>(size - offset, simproto::kMaxMemoryChunk);
            const uint8_t* bytes = r.Bytes(chunk);
            if (!r.Done()) return false;
            table.insert(table.end(), bytes, bytes + chunk);
        } while (table.size() < size);
        *data = std::move(table);
        return true;
    }

    bool FirmwareTableIds(uint32_t provider, std::vector<uint32_t>* ids) override {
        std::vector<uint8_t> answer;
        if (!ids || !Call(Writer().U8(uint8_t(Op::FirmwareTableIds)).U32(provider), &answer)) return false;
        Reader r(answer);
        const uint32_t count = r.U32();
        // The count is bounded so the ids, 4 bytes each, fit one chunk before the list is
        // allocated.
        if (!r.Ok() || count > simproto::kMaxMemoryChunk / 4) return false;
        std::vector<uint32_t> list(count);
        for (uint32_t& id : list) id = r.U32();
        if (!r.Done()) return false;
        *ids = std::move(list);
        return true;
    }

    // --- Serial ports: the server's pseudo-terminals are opened by path ---
    bool SerialPorts(std::vector<SerialPortEntry>* ports) override {
        std::vector<uint8_t> answer;
        if (!ports || !Call(Writer().U8(uint8_t(Op::SerialPorts)), &answer)) return false;
        Reader r(answer);
        const uint32_t count = r.U32();
        // The count is bounded by the frame size before the list is allocated; each entry carries
        // a caption, then a name.
        if (!r.Ok() || count > simproto::kMaxFrame / 4) return false;
        std::vector<SerialPortEntry> list(count);
        for (SerialPortEntry& entry : list) {
            entry.caption = r.Text();
            entry.name = r.Text();
        }
        if (!r.Done()) return false;
        *ports = std::move(list);
        return true;
    }

    bool SerialOpen(const std::string& name, SerialOpening* opening) override {
        std::vector<uint8_t> answer;
        if (!opening || !Call(Writer().U8(uint8_t(Op::SerialOpen)).Text(name), &answer)) return false;
        Reader r(answer);
        SerialOpening o;
        o.node = r.Text();
        o.session = r.U64();
        // An empty node is refused. The session is what SerialWrite and SerialSettle send back.
        if (!r.Done() || o.node.empty()) return false;
        *opening = std::move(o);
        return true;
    }

    bool SerialWrite(const std::string& name, uint64_t session, uint32_t size) override {
        // Only the byte count travels in this request; the bytes themselves are not part of it.
        return Call(Writer().U8(uint8_t(Op::SerialWrite)).Text(name).U64(session).U32(size), nullptr);
    }

    bool SerialSettle(const std::string& name, uint64_t session, uint64_t written, SerialSettled* settled) override {
        std::vector<uint8_t> answer;
        if (!settled || !Call(Writer().U8(uint8_t(Op::SerialSettle)).Text(name).U64(session).U64(written), &answer))
            return false;
        Reader r(answer);
        SerialSettled s;
        s.answered = r.U64();
        s.lateMs = r.U32();
        if (!r.Done()) return false;
        *settled = s;
        return true;
    }

private:
    bool Read64(const Writer& request, uint64_t* value) {
        std::vector<uint8_t> answer;
        if (!value || !Call(request, &answer)) return false;
        Reader r(answer);
        uint64_t v = r.U64();
        if (!r.Done()) return false;
        *value = v;
        return true;
    }

    // A false covers both a failed transfer and a status other than Ok.
    bool Call(const Writer& request, std::vector<uint8_t>* answer) { return connection_.Call(request, answer); }

    SimConnection connection_;
};

}  // namespace

SimConnection::~SimConnection() { Close(); }

bool SimConnection::Open(std::string* error) {
    std::lock_guard guard(lock_);
    return Connect(error);
}

uint32_t SimConnection::Processors() {
    std::lock_guard guard(lock_);
    return processors_;
}

// Gives up ownership: fd_ becomes -1, so Close and the destructor leave the descriptor open.
int SimConnection::TakeDescriptor() {
    std::lock_guard guard(lock_);
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The fields move into answer only on Ok; a null answer discards them.
bool SimConnection::Call(const Writer& request, std::vector<uint8_t>* answer) {
    Status status = Status::Failed;
    std::vector<uint8_t> fields;
    if (!Exchange(request, &status, &fields) || status != Status::Ok) return false;
    if (answer) *answer = std::move(fields);
    return true;
}

bool SimConnection::Exchange(const Writer& request, Status* status, std::vector<uint8_t>* answer) {
    std::lock_guard guard(lock_);
    // Reconnects on demand with no error text, repeating the greeting.
    if (fd_ < 0 && !Connect(nullptr)) return false;
    std::vector<uint8_t> reply;
    // A failed transfer or an empty reply closes the socket, so the next call starts over on a
    // fresh connection.
    if (!Transfer(request.Data(), &reply) || reply.empty()) {
        Close();
        return false;
    }
    *status = static_cast<Status>(reply[0]);
    answer->assign(reply.begin() + 1, reply.end());
    return true;
}

bool SimConnection::Transfer(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
    return simproto::SendFrame(fd_, request) && simproto::ReceiveFrame(fd_, reply) == simproto::Receive::Ok;
}

bool SimConnection::Connect(std::string* error) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, which the memcpy copies along with the path.
    if (path_.empty() || path_.size() >= sizeof address.sun_path) {
        if (error) *error = "bad socket path '" + path_ + "'";
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    // SOCK_CLOEXEC keeps the socket out of programs this process executes.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error) *error = "cannot connect to " + path_ + ": " + std::strerror(errno);
        Close();
        return false;
    }
    std::vector<uint8_t> reply;
    if (!Transfer(Writer().U8(uint8_t(Op::Hello)).U32(simproto::kMagic).U32(simproto::kVersion).Data(), &reply)) {
        if (error) *error = "the server at " + path_ + " did not answer";
        Close();
        return false;
    }
    Reader r(reply);
    uint8_t status = r.U8();
    uint32_t magic = r.U32(), version = r.U32(), processors = r.U32();
    // The greeting must be exactly status, magic, version and processor count; zero processors is
    // refused.
    if (!r.Done() || status != uint8_t(Status::Ok) || magic != simproto::kMagic || version != simproto::kVersion ||
        processors == 0) {
        if (error) *error = "the server at " + path_ + " speaks another protocol";
        Close();
        return false;
    }
    // Replaced at each connect, so a reconnect picks up the server's current count.
    processors_ = processors;
    return true;
}

void SimConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<HardwareBackend> ConnectSimMachine(const std::string& socketPath, std::string* error) {
    auto client = std::make_unique<SimClient>(socketPath);
    if (!client->Open(error)) return nullptr;
    return client;
}

std::unique_ptr<SimMachineWatch> SimMachineWatch::FromEnvironment() {
    // TALV_MACHINE must be "sim:" followed by at least one character, which is the socket path;
    // "sim:" alone gives null.
    constexpr std::string_view kSim = "sim:";
    const char* machine = std::getenv("TALV_MACHINE");
    if (machine == nullptr || std::string_view(machine).size() <= kSim.size() ||
        std::string_view(machine).substr(0, kSim.size()) != kSim)
        return nullptr;
    return Open(machine + kSim.size(), nullptr);
}

std::unique_ptr<SimMachineWatch> SimMachineWatch::Open(const std::string& socketPath, std::string* error) {
    // The connection is greeted, then its descriptor is taken, so this local's destructor does not
    // close it.
    SimConnection connection(socketPath);
    if (!connection.Open(error)) return nullptr;
    return std::unique_ptr<SimMachineWatch>(new SimMachineWatch(socketPath, connection.TakeDescriptor()));
}

SimMachineWatch::~SimMachineWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool SimMachineWatch::Gone() {
    char byte;
    // Peeks without consuming and without blocking: 0 is an orderly close, and EAGAIN means the
    // socket is still open with nothing to read.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // The server never speaks first on this connection: only its end makes it readable.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void NoticeSimMachineGone(const std::string& socketPath) {
    NoticeOnce("simulated machine", "the server at " + socketPath + " is gone: the machine no longer exists");
}

std::unique_ptr<HardwareBackend> CreateSimClientHardware(const std::string& socketPath) {
    // The error text is dropped; a failed connect gives only null.
    return ConnectSimMachine(socketPath, nullptr);
}

}  // namespace platform
