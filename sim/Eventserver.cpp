/*
 * Serves the event side of a talvsim connection. HandleEventRequest turns one EventListen or
 * EventRaise request into a reply body, acting on the hub or the HID bus as it goes. Once a
 * connection has subscribed, PushEvents takes over its socket: it writes each queued event as a
 * frame and counts the peer's SuspendReady frames, and it closes the stream on every way out.
 */
#include "sim/Eventserver.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/Simevents.h"
#include "platform/Simprotocol.h"
#include "sim/Events.h"

namespace sim {

namespace {

using platform::simproto::Op;
using platform::simproto::Raise;
using platform::simproto::Reader;
using platform::simproto::Reply;
using platform::simproto::Status;

// The one request a listener sends: its op byte alone.
constexpr uint32_t kSuspendReadyFrameSize = 1;

// A longer body is rejected even when its first byte is the SuspendReady op.
bool IsSuspendReady(const std::vector<uint8_t>& body) {
    return body.size() == kSuspendReadyFrameSize && body[0] == uint8_t(Op::SuspendReady);
}

}  // namespace

bool IsEventRequest(const std::vector<uint8_t>& request) {
    return !request.empty() && (request[0] == uint8_t(Op::EventListen) || request[0] == uint8_t(Op::EventRaise));
}

std::vector<uint8_t> HandleEventRequest(EventHub& hub, HidBus* bus, const std::vector<uint8_t>& request,
                                        std::shared_ptr<EventStream>* listen, const HotPlugHook& other) {
    Reader r(request);
    const auto op = static_cast<Op>(r.U8());
    const auto bad = Reply(Status::BadRequest);
    if (op == Op::EventListen) {
        const uint8_t kinds = r.U8();
        constexpr uint8_t kAll = platform::simproto::kListenPower | platform::simproto::kListenDevices;
        // Kinds must be a non-zero mix of the power and device flags, with no bytes after it;
        // kinds 0 or an unknown bit is a bad request.
        if (!r.Done() || kinds == 0 || (kinds & ~kAll) != 0) return bad;
        *listen = hub.Listen(kinds);
        return Reply(Status::Ok);
    }
    if (op != Op::EventRaise) return bad;
    const auto what = static_cast<Raise>(r.U8());
    const std::string id = r.Text();
    // Only Arrive and Remove use the text, as a device id; Sleep and Resume must carry an empty
    // one.
    if (!r.Done()) return bad;
    switch (what) {
    case Raise::Sleep:
        if (!id.empty()) return bad;
        // Answered once the machine sleeps: after the listeners' pre-sleep work.
        hub.SleepWhenReady();
        return Reply(Status::Ok);
    case Raise::Resume:
        if (!id.empty()) return bad;
        hub.Resume();
        return Reply(Status::Ok);
    case Raise::Arrive:
    case Raise::Remove: {
        const bool present = what == Raise::Arrive;
        // The bus is asked first. `other` is consulted only when there is no bus or the bus does
        // not know the id. An unknown id gives Failed, not BadRequest.
        const bool known = (bus && HotPlugHid(*bus, id, present)) || (other && other(id, present));
        return Reply(known ? Status::Ok : Status::Failed);
    }
    }
    // Reached for a Raise byte outside the four handled values.
    return bad;
}

void PushEvents(int fd, EventStream& stream) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // Without peer credentials the stream keeps the name it had.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        stream.SetName("process " + std::to_string(peer.pid));
    // Whatever ends the stream, nobody waits for this listener any more.
    struct Closer {
        EventStream& stream;
        ~Closer() { stream.Close(); }
    } closer{stream};
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stream.Fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        // A signal interrupting poll is retried; any other poll error ends the stream.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (fds[0].revents & POLLIN) {
            // A listener only acknowledges suspends (read before a hang-up
            // that follows one); anything else, or its end, stops the stream.
            std::vector<uint8_t> body;
            // With a one-byte limit any longer frame fails to receive, so it ends the stream.
            if (platform::simproto::ReceiveFrame(fd, &body, kSuspendReadyFrameSize) != platform::simproto::Receive::Ok ||
                !IsSuspendReady(body))
                return;
            // An acknowledgement with no outstanding Suspend is dropped by the stream; the
            // connection stays open.
            stream.Acknowledge();
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) return;
        // Only the queue can be ready here. Take drains every queued event, and one failed send
        // ends the stream.
        if (!(fds[1].revents & POLLIN)) continue;
        for (const auto& event : stream.Take())
            if (!platform::simproto::SendFrame(fd, platform::simproto::EncodeEvent(event))) return;
    }
}

}  // namespace sim
