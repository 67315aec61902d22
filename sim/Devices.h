#pragma once
// The interfaces a device model implements to sit on the simulated machine.
// They are deliberately small: a device sees accesses relative to its own
// window and answers them; where it sits is the machine's business, so a
// device can be moved (a BAR rewritten) without knowing it.
//
// Every call reaches the device with the machine's lock held, one access at a
// time. A device may call back into its machine (the lock is recursive), for
// instance to read its own PCI configuration.
#include <cstdint>
#include <string>

namespace sim {

// A device decoding a range of I/O ports. `offset` counts from the first port
// of the range; width is 1, 2 or 4. Answering false makes the request fail as
// a faulting driver request would.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool PortRead(uint16_t offset, unsigned width, uint32_t* value) = 0;
    virtual bool PortWrite(uint16_t offset, unsigned width, uint32_t value) = 0;
};

// Memory-mapped registers. `offset` counts from the start of the window;
// width is the access unit (1, 2 or 4).
class MmioDevice {
public:
    virtual ~MmioDevice() = default;
    virtual bool MmioRead(uint64_t offset, unsigned width, uint32_t* value) = 0;
    virtual bool MmioWrite(uint64_t offset, unsigned width, uint32_t value) = 0;
};

// One PCI function's configuration space. Offsets below ConfigSize() reach
// it; the machine answers all ones beyond.
class PciFunction {
public:
    virtual ~PciFunction() = default;
    virtual uint16_t ConfigSize() const = 0;  // 256, or 4096 for PCI Express
    virtual uint32_t ConfigRead(uint16_t offset, unsigned width) = 0;
    virtual void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) = 0;
};

// A device whose state outlives the process serving it (talvsim keeps it in
// its state folder). The bytes are the device's own affair; LoadState gets
// exactly what SaveState gave and answers false, changing nothing, when it
// does not recognise them.
class Stateful {
public:
    virtual ~Stateful() = default;
    virtual std::string SaveState() = 0;
    virtual bool LoadState(const std::string& data) = 0;
};

}  // namespace sim
