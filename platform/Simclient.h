#pragma once
// The sim side of the hardware seam seen from a program: a client of the
// `talvsim` server (platform/Simprotocol.h). One connection per client,
// requests one at a time under a lock; a broken connection is opened again on
// the next request, and the request that met the break fails.
#include <memory>
#include <string>

#include "platform/Hardware.h"

namespace platform {

// Connects and greets the server; null with `error` set when it cannot
// (no socket, another user's server, another protocol version).
std::unique_ptr<HardwareBackend> ConnectSimMachine(const std::string& socketPath, std::string* error);

}  // namespace platform
