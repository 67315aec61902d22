#pragma once
// The SMBus transactions the simulated machine saw, in order.
#include <cstdint>
#include <vector>

#include "sim/Machine.h"

struct SmbusWrite {
    uint8_t address;
    uint8_t reg;
    uint8_t value;
    bool operator==(const SmbusWrite&) const = default;
};

// The byte writes among the traced SMBus transactions, oldest first; takes the trace.
inline std::vector<SmbusWrite> TakeByteWrites(sim::Machine& machine) {
    std::vector<SmbusWrite> writes;
    for (const sim::Access& a : machine.TakeTrace())
        if (a.path == sim::Path::Smbus && a.write && a.ok && a.width == 1)
            writes.push_back({static_cast<uint8_t>(a.address), static_cast<uint8_t>(a.count),
                              static_cast<uint8_t>(a.value)});
    return writes;
}

// How many SMBus transactions were traced; takes the trace.
inline size_t TakeSmbusTransactions(sim::Machine& machine) {
    size_t n = 0;
    for (const sim::Access& a : machine.TakeTrace()) n += a.path == sim::Path::Smbus;
    return n;
}
