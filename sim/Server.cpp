/*
 * Serves the simulated machine over a Unix stream socket to clients running as the same user.
 * Listen prepares the socket, replacing a stale socket file and refusing one a live server
 * answers, and creates a wake pipe. Start runs an acceptor thread that checks each peer's
 * credentials and gives each accepted connection its own thread and a Connection entry in
 * connections_, guarded by lock_. A connection reads frames and routes them: event requests go to
 * the event server, HID requests to the connection's own HID session, and everything else to
 * HandleRequest, which decodes an op and calls the hardware backend. Stop wakes and joins the
 * acceptor through the pipe, then shuts down and joins every connection.
 */
#include "sim/Server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/Serialmachine.h"
#include "platform/Simprotocol.h"
#include "sim/Eventserver.h"
#include "sim/usb/Hidserver.h"

namespace sim {

namespace {

using platform::simproto::Op;
using platform::simproto::Reader;
using platform::simproto::Status;
using platform::simproto::Writer;

using platform::simproto::Reply;

// A failed backend call gets a bare Failed status, so any placeholder values it left in the fields
// are never sent.
std::vector<uint8_t> Answer(bool ok, Writer&& fields) {
    return ok ? platform::simproto::Answer(fields) : Reply(Status::Failed);
}

// The serial-port requests; nullopt for any other op.
std::optional<std::vector<uint8_t>> HandleSerialRequest(platform::HardwareBackend& m, Op op, Reader& r) {
    // The four serial ops are screened here first, so the switch below only ever sees those four;
    // HandleRequest lets them fall through.
    if (op != Op::SerialPorts && op != Op::SerialOpen && op != Op::SerialSettle && op != Op::SerialWrite)
        return std::nullopt;
    const auto bad = Reply(Status::BadRequest);
    // A backend that is not a SerialMachine answers every well-formed serial request with Failed
    // rather than BadRequest, because the fields are checked before the backend is.
    auto* serial = dynamic_cast<platform::SerialMachine*>(&m);
    switch (op) {
    case Op::SerialPorts: {
        if (!r.Done()) return bad;
        std::vector<platform::SerialPortEntry> ports;
        if (!serial || !serial->SerialPorts(&ports)) return Reply(Status::Failed);
        Writer fields;
        fields.U32(static_cast<uint32_t>(ports.size()));
        for (const auto& port : ports) fields.Text(port.caption).Text(port.name);
        // The whole port list must fit in one frame, so a list longer than a memory chunk is
        // answered Failed.
        if (fields.Data().size() > platform::simproto::kMaxMemoryChunk) return Reply(Status::Failed);
        return Answer(true, std::move(fields));
    }
    case Op::SerialOpen: {
        const std::string name = r.Text();
        if (!r.Done()) return bad;
        platform::SerialOpening opening;
        const bool ok = serial && serial->SerialOpen(name, &opening);
        // The opening fields are written even when the open fails; Answer discards them in that
        // case.
        return Answer(ok, std::move(Writer().Text(opening.node).U64(opening.session)));
    }
    case Op::SerialWrite: {
        const std::string name = r.Text();
        const uint64_t session = r.U64();
        const uint32_t size = r.U32();
        if (!r.Done()) return bad;
        return Answer(serial && serial->SerialWrite(name, session, size), Writer());
    }
    // The only op left here is SerialSettle: the port name, the session and the count written,
    // answered with the count answered and the lateness in milliseconds.
    default: {
        const std::string name = r.Text();
        const uint64_t session = r.U64(), written = r.U64();
        if (!r.Done()) return bad;
        platform::SerialSettled settled;
        const bool ok = serial && serial->SerialSettle(name, session, written, &settled);
        return Answer(ok, std::move(Writer().U64(settled.answered).U32(settled.lateMs)));
    }
    }
}

// The copy includes the terminating NUL, so a path that exactly fills sun_path is refused along
// with longer ones.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// The first byte is the op. Each case reads that op's fields in order and then requires r.Done();
// missing or trailing bytes give BadRequest before the backend is called.
std::vector<uint8_t> HandleRequest(platform::HardwareBackend& m, const std::vector<uint8_t>& request) {
    Reader r(request);
    const auto op = static_cast<Op>(r.U8());
    if (auto serial = HandleSerialRequest(m, op, r)) return *serial;
    const auto bad = Reply(Status::BadRequest);
    switch (op) {
    case Op::Hello: {
        uint32_t magic = r.U32();
        r.U32();  // the client's version: the client decides whether ours will do
        if (!r.Done() || magic != platform::simproto::kMagic) return bad;
        return Answer(true, std::move(Writer().U32(platform::simproto::kMagic).U32(platform::simproto::kVersion).U32(m.ProcessorCount())));
    }
    case Op::PortRead: {
        uint16_t port = r.U16();
        uint8_t width = r.U8();
        if (!r.Done()) return bad;
        uint32_t v = 0;
        bool ok = m.PortRead(port, width, &v);
        return Answer(ok, std::move(Writer().U32(v)));
    }
    case Op::PortWrite: {
        uint16_t port = r.U16();
        uint8_t width = r.U8();
        uint32_t v = r.U32();
        if (!r.Done()) return bad;
        return Answer(m.PortWrite(port, width, v), Writer());
    }
    case Op::PciRead: {
        uint8_t bus = r.U8(), device = r.U8(), function = r.U8();
        uint16_t offset = r.U16();
        uint8_t width = r.U8();
        if (!r.Done()) return bad;
        uint32_t v = 0;
        bool ok = m.PciRead(bus, device, function, offset, width, &v);
        return Answer(ok, std::move(Writer().U32(v)));
    }
    case Op::PciWrite: {
        uint8_t bus = r.U8(), device = r.U8(), function = r.U8();
        uint16_t offset = r.U16();
        uint8_t width = r.U8();
        uint32_t v = r.U32();
        if (!r.Done()) return bad;
        return Answer(m.PciWrite(bus, device, function, offset, width, v), Writer());
    }
    case Op::MemRead: {
        uint64_t address = r.U64();
        uint32_t count = r.U32();
        uint8_t unit = r.U8();
        // The count is capped before the buffer is allocated, so a request cannot demand an
        // arbitrarily large allocation or reply.
        if (!r.Done() || count > platform::simproto::kMaxMemoryChunk) return bad;
        std::vector<uint8_t> data(count);
        bool ok = m.MemRead(address, data.data(), count, unit);
        return Answer(ok, std::move(Writer().Bytes(data.data(), data.size())));
    }
    case Op::MemWrite: {
        uint64_t address = r.U64();
        uint32_t count = r.U32();
        uint8_t unit = r.U8();
        // Ok() rather than Done() because the payload still follows. The count is checked before
        // Bytes(count) reads it, and Done() then confirms that nothing trails.
        if (!r.Ok() || count > platform::simproto::kMaxMemoryChunk) return bad;
        const uint8_t* data = r.Bytes(count);
        if (!r.Done()) return bad;
        return Answer(m.MemWrite(address, data, count, unit), Writer());
    }
    case Op::MsrRead:
    case Op::ReadPmc:
    case Op::ReadCr: {
        uint32_t cpu = r.U32(), index = r.U32();
        if (!r.Done()) return bad;
        uint64_t v = 0;
        // All three reads share the same fields (cpu, index) and a U64 answer; only the backend
        // call differs.
        bool ok = op == Op::MsrRead ? m.MsrRead(cpu, index, &v)
                  : op == Op::ReadPmc ? m.ReadPmc(cpu, index, &v)
                                      : m.ReadCr(cpu, index, &v);
        return Answer(ok, std::move(Writer().U64(v)));
    }
    case Op::MsrWrite:
    case Op::WriteCr: {
        uint32_t cpu = r.U32(), index = r.U32();
        uint64_t v = r.U64();
        if (!r.Done()) return bad;
        bool ok = op == Op::MsrWrite ? m.MsrWrite(cpu, index, v) : m.WriteCr(cpu, index, v);
        return Answer(ok, Writer());
    }
    case Op::ReadTsc: {
        uint32_t cpu = r.U32();
        if (!r.Done()) return bad;
        uint64_t v = 0;
        bool ok = m.ReadTsc(cpu, &v);
        return Answer(ok, std::move(Writer().U64(v)));
    }
    case Op::Cpuid: {
        uint32_t cpu = r.U32(), leaf = r.U32(), subleaf = r.U32();
        if (!r.Done()) return bad;
        uint32_t regs[4] = {};
        bool ok = m.Cpuid(cpu, leaf, subleaf, regs);
        return Answer(ok, std::move(Writer().U32(regs[0]).U32(regs[1]).U32(regs[2]).U32(regs[3])));
    }
    case Op::ProcessorCount:
        if (!r.Done()) return bad;
        return Answer(true, std::move(Writer().U32(m.ProcessorCount())));
    // The table is fetched whole and returned in pieces: each reply carries the full size and up
    // to one chunk from offset, and the client asks again with a larger offset. With a 4096-byte
    // limit, a 10000-byte table comes back as 4096, 4096 and 1808 bytes at offsets 0, 4096 and
    // 8192; an offset equal to the size yields no bytes.
    case Op::FirmwareTable: {
        uint32_t provider = r.U32(), id = r.U32(), offset = r.U32();
        if (!r.Done()) return bad;
        std::vector<uint8_t> table;
        // The size travels as a U32, so a larger table cannot be described. An offset past the end
        // is Failed, not BadRequest.
        if (!m.FirmwareTable(provider, id, &table) || table.size() > UINT32_MAX || offset > table.size())
            return Reply(Status::Failed);
        const size_t chunk = std::min<size_t>(table.size() - offset, platform::simproto::kMaxMemoryChunk);
        return Answer(true, std::move(Writer().U32(static_cast<uint32_t>(table.size())).Bytes(table.data() + offset, chunk)));
    }
    case Op::FirmwareTableIds: {
        uint32_t provider = r.U32();
        if (!r.Done()) return bad;
        std::vector<uint32_t> ids;
        // The id list goes out in one chunk at four bytes per id.
        if (!m.FirmwareTableIds(provider, &ids) || ids.size() > platform::simproto::kMaxMemoryChunk / 4)
            return Reply(Status::Failed);
        Writer fields;
        fields.U32(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) fields.U32(id);
        return Answer(true, std::move(fields));
    }
    case Op::HidEnumerate:
    case Op::HidOpen:
    case Op::HidClose:
    case Op::HidRead:
    case Op::HidWrite:
        return bad;  // a connection's own requests (Server::ServeHid)
    case Op::EventListen:
    case Op::EventRaise:
    case Op::SuspendReady:  // only on a listening connection
        return bad;  // a connection's own requests (Server::ServeEvents)
    case Op::SerialPorts:
    case Op::SerialOpen:
    case Op::SerialSettle:
    case Op::SerialWrite:
        break;  // answered by HandleSerialRequest
    }
    // Reached by an op byte that matches none of the cases.
    return bad;
}

Server::Server(platform::HardwareBackend& machine) : machine_(machine) {}

Server::~Server() { Stop(); }

// A file already at the path is probed by connecting to it: if something answers, another server
// is live; otherwise the socket is stale and is unlinked so that bind can succeed. A file that is
// not a socket is left untouched and is an error.
bool Server::Listen(const std::string& path, std::string* error) {
    // Each failure closes the socket, so listenFd_ stays -1, which Start and Stop both read as
    // "not listening".
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return fail("socket path '" + path + "' is empty or too long");

    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return fail("a server already listens at " + path);
        ::unlink(path.c_str());
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind " + path + ": " + std::strerror(errno));
    // The peer check is the guard; the mode keeps other users from even connecting.
    ::chmod(path.c_str(), 0600);
    // After bind the socket file exists, so each later failure unlinks it again.
    if (::listen(listenFd_, 16) != 0) {
        ::unlink(path.c_str());
        return fail("cannot listen at " + path + ": " + std::strerror(errno));
    }
    // Stop writes a byte into this pipe to end the acceptor's blocking poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::unlink(path.c_str());
        return fail(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    // Kept so that Stop can unlink the socket file.
    path_ = path;
    return true;
}

void Server::Start() {
    // Does nothing before a successful Listen or when the acceptor is already running.
    if (listenFd_ < 0 || acceptor_.joinable()) return;
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void Server::AcceptLoop() {
    for (;;) {
        // Blocks with no timeout on both the listening socket and the wake pipe. A wake byte or a
        // poll error other than EINTR ends the loop.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only peers running with this process's effective user id are served; others are closed
        // at once and counted in refused_.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            ++refused_;
            ::close(fd);
            continue;
        }
        // Finished connections are reaped on each accept, so the list does not grow. A connection
        // accepted after Stop has set stopping_ is closed instead of served.
        std::lock_guard guard(lock_);
        Reap(false);
        if (stopping_) {
            ::close(fd);
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->pid = peer.pid;
        // The unique_ptr in connections_ owns the Connection, and Reap erases it only after
        // joining its thread, so this pointer outlives the thread that uses it.
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        // The thread is assigned while lock_ is held, so Reap, which takes the same lock, never
        // sees an entry whose thread is not yet set.
        raw->thread = std::thread([this, raw] { Serve(raw); });
    }
}

void Server::Serve(Connection* connection) {
    std::vector<uint8_t> request;
    // Each connection has its own HID session, so the HID handles it opens belong to it alone.
    if (hid_) connection->hid = std::make_unique<HidSession>(hid_);
    for (;;) {
        auto got = platform::simproto::ReceiveFrame(connection->fd, &request);
        if (got == platform::simproto::Receive::TooLong) {
            // The stream cannot be followed past a frame we will not read: say so and hang up.
            platform::simproto::SendFrame(connection->fd, Reply(Status::BadRequest));
            break;
        }
        if (got != platform::simproto::Receive::Ok) break;
        // A request that starts listening turns the connection into a push stream: PushEvents runs
        // until it returns, then the connection ends without reading further requests.
        if (events_ && IsEventRequest(request)) {
            std::shared_ptr<EventStream> listen;
            if (!platform::simproto::SendFrame(connection->fd, HandleEventRequest(*events_, hid_.get(), request, &listen, hotPlug_)))
                break;
            if (listen) {
                PushEvents(connection->fd, *listen);
                break;
            }
            continue;
        }
        // Without a HID server there is no session, so HID requests reach HandleRequest, which
        // answers BadRequest.
        const bool hid = connection->hid && HidSession::IsHidRequest(request);
        if (!platform::simproto::SendFrame(connection->fd,
                                           hid ? connection->hid->Handle(request) : HandleRequest(machine_, request)))
            break;
    }
    connection->hid.reset();  // its handles close with it
    // Hang up now; the descriptor itself is closed when the thread is reaped.
    ::shutdown(connection->fd, SHUT_RDWR);
    if (onDisconnect_) onDisconnect_();
    // Set last, after onDisconnect_ has run, and it marks the connection for the next Reap(false).
    connection->done = true;
}

// Returns the pids of peers still connected, each listed once even when one process holds several
// connections.
std::vector<int> Server::ServedPids() {
    std::lock_guard guard(lock_);
    std::vector<int> pids;
    for (const auto& c : connections_) {
        // A peer that hung up is done with the machine, though its thread may
        // still be finishing (saving the state takes a while).
        pollfd far{c->fd, POLLRDHUP, 0};
        // A zero timeout only tests the state without waiting.
        const bool hungUp = ::poll(&far, 1, 0) == 1 && (far.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (c->done || hungUp) continue;
        if (std::find(pids.begin(), pids.end(), c->pid) == pids.end()) pids.push_back(c->pid);
    }
    return pids;
}

// Joins finished connections (all of them when `all`, after shutting them down).
void Server::Reap(bool all) {
    // All hung up before any is joined: a sleep being raised on one waits for
    // the listeners on the others.
    if (all)
        for (const auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    // Each descriptor is closed only after its thread is joined, and erasing the entry then
    // destroys the Connection.
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = **it;
        if (all || c.done) {
            if (c.thread.joinable()) c.thread.join();
            ::close(c.fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

// A second call returns at once, as does a call on a server that never listened; the destructor
// relies on this. The acceptor is woken and joined before listenFd_ is closed, so it never polls a
// closed descriptor; connections are reaped after that, and the pipe is closed last.
void Server::Stop() {
    {
        std::lock_guard guard(lock_);
        if (stopping_ || listenFd_ < 0) return;
        stopping_ = true;
    }
    if (wake_[1] >= 0) {
        char byte = 1;
        // The write is retried on EINTR. The byte stays in the pipe, so the acceptor's poll sees
        // POLLIN even if it is not polling yet.
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(path_.c_str());
    {
        std::lock_guard guard(lock_);
        Reap(true);
    }
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace sim
