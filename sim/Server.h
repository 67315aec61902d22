#pragma once
// Serves a machine over a Unix stream socket to the platform's sim client
// (protocol in platform/Simprotocol.h). One thread per connection; the
// machine does its own locking. Only processes of the server's own user are
// served (SO_PEERCRED), and the socket file is made private to that user.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Hardware.h"

namespace sim {

class HidBus;
class HidSession;
class EventHub;

// Carries out one request body on `machine` and returns the reply body. Any
// byte string is a safe input: what cannot be parsed gets BadRequest.
std::vector<uint8_t> HandleRequest(platform::HardwareBackend& machine, const std::vector<uint8_t>& request);

class Server {
public:
    explicit Server(platform::HardwareBackend& machine);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens at `path`. A stale socket file nobody listens on is
    // replaced; anything else already there is an error.
    bool Listen(const std::string& path, std::string* error);
    // Accepts connections on a thread of its own until Stop.
    void Start();
    // Closes every connection, joins the threads and removes the socket file.
    void Stop();

    // Called on a connection's thread after the peer went away (talvsim
    // saves the state folder then).
    void OnDisconnect(std::function<void()> hook) { onDisconnect_ = std::move(hook); }
    // Connections turned away because they came from another user.
    uint32_t Refused() const { return refused_; }
    // The processes served now, each once: those with a connection whose far
    // end is still open. One that hung up is not served any more, even while
    // its connection's thread still finishes.
    std::vector<int> ServedPids();

    // Serves the HID requests too (sim/usb/Hidserver.h), over `bus`. Call
    // before Start.
    void ServeHid(std::shared_ptr<HidBus> bus) { hid_ = std::move(bus); }
    // Serves the event requests too (sim/Eventserver.h): listening connections
    // get `hub`'s events; raised device events hot-plug the HID bus's devices.
    // Call before Start.
    void ServeEvents(std::shared_ptr<EventHub> hub) { events_ = std::move(hub); }
    // Hot-plugs the devices the HID bus does not know (talvsim: the lighting-HAL
    // servers); false for an unknown id. Call before Start.
    void ServeHotPlug(std::function<bool(const std::string& id, bool present)> hook) { hotPlug_ = std::move(hook); }

private:
    struct Connection {
        int fd = -1;
        int pid = 0;
        std::thread thread;
        std::atomic<bool> done{false};
        std::unique_ptr<HidSession> hid;
    };
    void AcceptLoop();
    void Serve(Connection* connection);
    void Reap(bool all);

    platform::HardwareBackend& machine_;
    std::string path_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptor_;
    std::mutex lock_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::function<void()> onDisconnect_;
    std::atomic<uint32_t> refused_{0};
    std::shared_ptr<HidBus> hid_;
    std::shared_ptr<EventHub> events_;
    std::function<bool(const std::string& id, bool present)> hotPlug_;
    bool stopping_ = false;
};

}  // namespace sim
