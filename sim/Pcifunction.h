#pragma once
// A PCI function with a plain configuration space: bytes plus a write mask.
// Only bits under the mask change on a write, so identification registers are
// read-only and a BAR reports its size the usual way (write all ones, read the
// mask back). Status bits are kept read-only: nothing here raises them.
// Device models that react to configuration writes (an SMBus controller whose
// base moves with its BAR) derive from it and override OnConfigWrite.
#include <cstdint>
#include <vector>

#include "sim/Devices.h"

namespace sim {

enum class BarKind { Io, Mem32, Mem64 };

class BasicPciFunction : public PciFunction, public Stateful {
public:
    // Header type 0 with the command register, cache line size, latency
    // timer and interrupt line writable.
    explicit BasicPciFunction(uint16_t configSize = 256);

    uint16_t ConfigSize() const override { return static_cast<uint16_t>(config_.size()); }
    uint32_t ConfigRead(uint16_t offset, unsigned width) override;
    void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override;

    // Sets registers directly, whatever the mask (building the machine).
    void Set(uint16_t offset, unsigned width, uint32_t value);
    uint32_t Get(uint16_t offset, unsigned width) const;
    void SetWriteMask(uint16_t offset, unsigned width, uint32_t mask);
    uint32_t WriteMask(uint16_t offset, unsigned width) const;

    void SetIds(uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t revision);
    void SetSubsystem(uint16_t vendor, uint16_t device);
    // BAR `index` (0-5) decoding `size` bytes (a power of two) at `base`; a
    // 64-bit memory BAR takes index and index + 1.
    void SetBar(unsigned index, BarKind kind, uint64_t base, uint64_t size);
    // The base a BAR holds now (I/O or memory), 0 for an unset BAR.
    uint64_t BarBase(unsigned index) const;

    // The bits under the write mask: the state a program could have changed.
    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

protected:
    // Called after every configuration write has been applied.
    virtual void OnConfigWrite(uint16_t offset, unsigned width) {
        (void)offset;
        (void)width;
    }

private:
    std::vector<uint8_t> config_;
    std::vector<uint8_t> mask_;
};

}  // namespace sim
