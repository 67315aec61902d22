#pragma once
// Fault injection for the machine's access paths. A fault is scoped by path,
// direction and an address range (the numbering of Access::address), and can
// let a number of accesses pass first and wear off after a number of hits,
// which is how a device "disappears and comes back".
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/Trace.h"

namespace sim {

enum class FaultKind {
    Fail,     // the request fails; nothing is read or written
    Delay,    // the access is served after delayMs on the process clock
    Garbage,  // reads answer garbage; writes deliver garbage to the device
    Hold,     // bus devices: the device holds its bus for delayMs (0: for good)
};

enum class Direction { Both, Read, Write };

struct Fault {
    Path path = Path::Port;
    FaultKind kind = FaultKind::Fail;
    Direction direction = Direction::Both;
    uint64_t first = 0;                 // address range, inclusive
    uint64_t last = UINT64_MAX;
    uint32_t delayMs = 0;               // Delay, Hold
    std::optional<uint64_t> pattern;    // Garbage: these bytes (little endian, repeated) ...
    uint64_t seed = 0x9E3779B97F4A7C15; // ... else a pseudo-random stream from this seed
    uint32_t skip = 0;                  // matching accesses let through before the fault bites
    uint32_t times = 0;                 // hits before the fault wears off; 0: never
};

// What the matching faults make of one access.
struct FaultPlan {
    bool fail = false;
    uint32_t delayMs = 0;
    bool garbage = false;
    std::vector<uint8_t> garbageBytes;  // the access's data size of garbage
    bool hold = false;
    uint32_t holdMs = 0;  // 0: for good
};

// Not locked: the machine holds its lock around every call.
class FaultTable {
public:
    int Add(const Fault& fault);
    bool Remove(int id);
    void Clear();
    bool Empty() const { return faults_.empty(); }

    // Matches an access touching [first, last] that moves `dataSize` bytes,
    // and counts the hits.
    FaultPlan Match(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize);

private:
    struct Entry {
        Fault fault;
        uint32_t seen = 0;
        uint32_t hits = 0;
        uint64_t rng = 0;
    };
    static void Fill(Entry& entry, std::vector<uint8_t>& out, size_t size);
    std::map<int, Entry> faults_;
    int next_ = 1;
};

}  // namespace sim
