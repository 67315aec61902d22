#pragma once
// How a companion program reaches the simulated machine: the talvsim server
// that TALV_MACHINE names. On any other machine it reaches nothing, so a
// stand-in never touches real hardware.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Hardware.h"
#include "platform/Simclient.h"

namespace companion {

// Null when TALV_MACHINE names no simulated machine (`simulated` false) or
// the one it names cannot be reached (said on stderr).
inline std::unique_ptr<platform::HardwareBackend> ConnectMachine(const char* program, bool* simulated) {
    const char* name = std::getenv("TALV_MACHINE");
    *simulated = name && std::strncmp(name, "sim:", 4) == 0;
    if (!*simulated) return nullptr;
    std::string error;
    auto machine = platform::ConnectSimMachine(name + 4, &error);
    if (!machine) std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return machine;
}

// Waits until killed, as a program that never finishes.
[[noreturn]] inline void NeverEnd() {
    for (;;) pause();
}

}  // namespace companion
