// The power and device events of a `talvsim` server: a connection of its own
// that, once it asked to listen, only carries event frames
// (platform/Simprotocol.h, platform/Simevents.h). The socket is the source's
// descriptor; the power source answers a Suspend on it (SuspendReady).
#include <unistd.h>

#include "platform/Notice.h"
#include "platform/Simclient.h"
#include "platform/Simevents.h"
#include "platform/Simprotocol.h"
#include "platform/Systemevents.h"

namespace platform {

namespace {

using simproto::SimEvent;

class SimEventStream {
public:
    SimEventStream(const std::string& socketPath, uint8_t kinds) : path_(socketPath) {
        SimConnection connection(socketPath);
        std::string error;
        if (!connection.Open(&error)) {
            NoticeOnce("simulated events", "no events: " + error);
            return;
        }
        if (!connection.Call(simproto::Writer().U8(uint8_t(simproto::Op::EventListen)).U8(kinds), nullptr)) {
            NoticeOnce("simulated events", "no events: the server at " + socketPath + " does not send them");
            return;
        }
        fd_ = connection.TakeDescriptor();
    }
    ~SimEventStream() { Close(); }
    SimEventStream(const SimEventStream&) = delete;
    SimEventStream& operator=(const SimEventStream&) = delete;

    int Fd() const { return fd_; }

    // Every frame that is there; a server that went away leaves the stream quiet.
    std::vector<SimEvent> Take() {
        std::vector<SimEvent> events;
        while (WaitReadable(fd_, 0)) {
            std::vector<uint8_t> body;
            SimEvent event;
            if (simproto::ReceiveFrame(fd_, &body) != simproto::Receive::Ok) {
                NoticeSimMachineGone(path_);
                Close();
                break;
            }
            if (simproto::DecodeEvent(body, &event)) events.push_back(std::move(event));
        }
        return events;
    }

    // One frame to the server; a server that went away leaves the stream quiet.
    void Send(const simproto::Writer& body) {
        if (fd_ < 0) return;
        if (!simproto::SendFrame(fd_, body.Data())) {
            NoticeSimMachineGone(path_);
            Close();
        }
    }

private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    int fd_ = -1;
};

class SimPowerEvents final : public PowerEvents {
public:
    explicit SimPowerEvents(const std::string& socketPath) : stream_(socketPath, simproto::kListenPower) {}
    int Fd() override { return stream_.Fd(); }
    std::vector<PowerEvent> Take() override {
        std::vector<PowerEvent> events;
        for (const SimEvent& e : stream_.Take())
            if (e.kind == simproto::EventKind::Power) events.push_back(e.power);
        return events;
    }
    // The machine waits for it before it sleeps; it drops one that answers no Suspend.
    void SuspendReady() override { stream_.Send(simproto::Writer().U8(uint8_t(simproto::Op::SuspendReady))); }

private:
    SimEventStream stream_;
};

class SimDeviceEvents final : public DeviceEvents {
public:
    explicit SimDeviceEvents(const std::string& socketPath) : stream_(socketPath, simproto::kListenDevices) {}
    int Fd() override { return stream_.Fd(); }
    std::vector<DeviceEvent> Take() override {
        std::vector<DeviceEvent> events;
        for (SimEvent& e : stream_.Take())
            if (e.kind == simproto::EventKind::Device) events.push_back(std::move(e.device));
        return events;
    }

private:
    SimEventStream stream_;
};

}  // namespace

std::unique_ptr<PowerEvents> CreateSimClientPowerEvents(const std::string& socketPath) {
    return std::make_unique<SimPowerEvents>(socketPath);
}

std::unique_ptr<DeviceEvents> CreateSimClientDeviceEvents(const std::string& socketPath) {
    return std::make_unique<SimDeviceEvents>(socketPath);
}

}  // namespace platform
