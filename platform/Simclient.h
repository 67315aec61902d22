#pragma once
// The sim side of the hardware seam seen from a program: a client of the
// `talvsim` server (platform/Simprotocol.h). One connection per client,
// requests one at a time under a lock; a broken connection is opened again on
// the next request, and the request that met the break fails.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Hardware.h"
#include "platform/Simprotocol.h"

namespace platform {

// One greeted connection to a `talvsim` server, shared by the clients of the
// layer's services (hardware, HID). Requests go one at a time under a lock; a
// broken connection is opened again on the next request, and the request that
// met the break fails.
class SimConnection {
public:
    explicit SimConnection(std::string socketPath) : path_(std::move(socketPath)) {}
    ~SimConnection();
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    // Connects and greets; false with `error` set when it cannot.
    bool Open(std::string* error);
    // True when the server answered Ok; `answer` gets the reply's fields.
    bool Call(const simproto::Writer& request, std::vector<uint8_t>* answer);
    // True when the server answered at all; `status` and `answer` get the reply.
    bool Exchange(const simproto::Writer& request, simproto::Status* status, std::vector<uint8_t>* answer);
    // Told by the server at the greeting.
    uint32_t Processors();
    // Hands the connected socket over to the caller (-1 when there is none);
    // the connection is closed for this object afterwards.
    int TakeDescriptor();

private:
    bool Connect(std::string* error);
    bool Transfer(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply);
    void Close();

    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
    uint32_t processors_ = 0;
};

// Connects and greets the server; null with `error` set when it cannot
// (no socket, another user's server, another protocol version).
std::unique_ptr<HardwareBackend> ConnectSimMachine(const std::string& socketPath, std::string* error);

// The simulated machine behind the process, watched on a greeted connection
// of its own that carries no requests: it turns readable only when the server
// goes away (killed, or ended while the program runs).
class SimMachineWatch {
public:
    // The server TALV_MACHINE names ("sim:SOCKET"); null under the host
    // backend or when the server cannot be reached.
    static std::unique_ptr<SimMachineWatch> FromEnvironment();
    // Null with `error` set when the server cannot be reached.
    static std::unique_ptr<SimMachineWatch> Open(const std::string& socketPath, std::string* error);

    int Fd() const { return fd_; }
    const std::string& SocketPath() const { return path_; }
    // True once the server is gone; never blocks.
    bool Gone();

    ~SimMachineWatch();
    SimMachineWatch(const SimMachineWatch&) = delete;
    SimMachineWatch& operator=(const SimMachineWatch&) = delete;

private:
    SimMachineWatch(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// Says once per process, whoever notices first, that the server at
// `socketPath` is gone (platform/Notice.h).
void NoticeSimMachineGone(const std::string& socketPath);

}  // namespace platform
