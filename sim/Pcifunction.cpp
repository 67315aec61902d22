/*
 * Keeps a PCI configuration space as a byte array plus a parallel per-byte write mask. Program
 * writes through ConfigWrite change only the bits under the mask and then call the OnConfigWrite
 * hook, so derived models can react. Set and SetWriteMask ignore the mask and are what the builder
 * uses to fix identification registers and BARs. SetBar writes a BAR's base and type bits and
 * makes the mask match the BAR's size, which gives the usual write-all-ones sizing. SaveState
 * keeps the whole space, but LoadState restores only the masked bits and then replays the hook
 * over the whole space.
 */
#include "sim/Pcifunction.h"

#include <string>

namespace sim {

// Both vectors get configSize bytes of zero, so every byte reads 0 and is read-only until a mask
// is set; only the four registers below start writable.
BasicPciFunction::BasicPciFunction(uint16_t configSize) : config_(configSize, 0), mask_(configSize, 0) {
    SetWriteMask(0x04, 2, 0x0547);  // I/O, memory, bus master, parity, SERR, INTx disable
    SetWriteMask(0x0C, 1, 0xFF);    // cache line size
    SetWriteMask(0x0D, 1, 0xFF);    // latency timer
    SetWriteMask(0x3C, 1, 0xFF);    // interrupt line
}

uint32_t BasicPciFunction::ConfigRead(uint16_t offset, unsigned width) { return Get(offset, width); }

// Bytes are taken from value low byte first. Each byte becomes (old & ~mask) | (new & mask); for
// example, with mask 0x47 at offset 0x04 and old 0x00, writing 0xFF stores 0x47. Bytes past the
// end of the space are dropped, and the hook still runs with the caller's offset and width.
void BasicPciFunction::ConfigWrite(uint16_t offset, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
        size_t at = size_t{offset} + i;
        if (at >= config_.size()) break;
        uint8_t v = static_cast<uint8_t>(value >> (8 * i));
        config_[at] = static_cast<uint8_t>((config_[at] & ~mask_[at]) | (v & mask_[at]));
    }
    OnConfigWrite(offset, width);
}

// Bytes past the end of the space are dropped without error, so a builder call near the end sets
// only the bytes that fit.
void BasicPciFunction::Set(uint16_t offset, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width; ++i) {
        size_t at = size_t{offset} + i;
        if (at < config_.size()) config_[at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Bytes beyond the space read 0xFF: a 4-byte read at 254 in a 256-byte space returns the two
// stored bytes with 0xFFFF above them.
uint32_t BasicPciFunction::Get(uint16_t offset, unsigned width) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        size_t at = size_t{offset} + i;
        uint32_t byte = at < config_.size() ? config_[at] : 0xFF;
        value |= byte << (8 * i);
    }
    return value;
}

// Mask bytes past the end are dropped, as Set drops data bytes.
void BasicPciFunction::SetWriteMask(uint16_t offset, unsigned width, uint32_t mask) {
    for (unsigned i = 0; i < width; ++i) {
        size_t at = size_t{offset} + i;
        if (at < mask_.size()) mask_[at] = static_cast<uint8_t>(mask >> (8 * i));
    }
}

// Mask bytes past the end count as 0, so they read as read-only.
uint32_t BasicPciFunction::WriteMask(uint16_t offset, unsigned width) const {
    uint32_t mask = 0;
    for (unsigned i = 0; i < width; ++i) {
        size_t at = size_t{offset} + i;
        if (at < mask_.size()) mask |= uint32_t{mask_[at]} << (8 * i);
    }
    return mask;
}

void BasicPciFunction::SetIds(uint16_t vendor, uint16_t device, uint32_t classCode, uint8_t revision) {
    Set(0x00, 2, vendor);
    Set(0x02, 2, device);
    Set(0x08, 4, (classCode << 8) | revision);
}

void BasicPciFunction::SetSubsystem(uint16_t vendor, uint16_t device) {
    Set(0x2C, 2, vendor);
    Set(0x2E, 2, device);
}

// Returns with nothing changed for an index above 5, a 64-bit BAR at index 5 (it has no upper
// dword), or a size that is zero or not a power of two.
void BasicPciFunction::SetBar(unsigned index, BarKind kind, uint64_t base, uint64_t size) {
    if (index > 5 || (kind == BarKind::Mem64 && index > 4)) return;
    if (size == 0 || (size & (size - 1)) != 0) return;
    uint16_t offset = static_cast<uint16_t>(0x10 + 4 * index);
    switch (kind) {
    case BarKind::Io: {
        // I/O BAR: for base 0x1234 and size 0x20, sizeMask is 0xFFFFFFE0, so the register holds
        // 0x1220 | 1 and the mask is 0xFFE0. Writing all ones then reads back 0xFFE1, and the size
        // follows from that. Bit 0 set marks the BAR as I/O, which BarBase checks.
        uint32_t sizeMask = static_cast<uint32_t>(~(size - 1));
        Set(offset, 4, (static_cast<uint32_t>(base) & sizeMask & 0xFFFC) | 1);
        SetWriteMask(offset, 4, sizeMask & 0xFFFC);
        break;
    }
    case BarKind::Mem32: {
        uint32_t sizeMask = static_cast<uint32_t>(~(size - 1));
        // 32-bit memory BAR: the low four type bits stay 0 and are kept out of the mask, so only
        // the aligned base bits can be written.
        Set(offset, 4, static_cast<uint32_t>(base) & sizeMask & 0xFFFFFFF0);
        SetWriteMask(offset, 4, sizeMask & 0xFFFFFFF0);
        break;
    }
    case BarKind::Mem64: {
        uint64_t sizeMask = ~(size - 1);
        // Bits 2-1 set to 10b mark a 64-bit BAR. The upper dword goes in the next register and
        // gets the upper half of the size mask, which is all ones for any size below 4 GiB.
        Set(offset, 4, (static_cast<uint32_t>(base & sizeMask) & 0xFFFFFFF0) | 0x4);
        Set(offset + 4, 4, static_cast<uint32_t>((base & sizeMask) >> 32));
        SetWriteMask(offset, 4, static_cast<uint32_t>(sizeMask) & 0xFFFFFFF0);
        SetWriteMask(offset + 4, 4, static_cast<uint32_t>(sizeMask >> 32));
        break;
    }
    }
}

// Bit 0 selects the I/O form, which returns 16 bits of base. Otherwise type 10b in bits 2-1 adds
// the next register as the upper half, unless this is the last BAR. An index above 5 and a BAR
// never set both give 0.
uint64_t BasicPciFunction::BarBase(unsigned index) const {
    if (index > 5) return 0;
    uint32_t low = Get(static_cast<uint16_t>(0x10 + 4 * index), 4);
    if (low & 1) return low & 0xFFFC;
    uint64_t base = low & 0xFFFFFFF0;
    if ((low & 0x6) == 0x4 && index < 5) base |= uint64_t{Get(static_cast<uint16_t>(0x14 + 4 * index), 4)} << 32;
    return base;
}

// Saved as the whole space; loading takes only the writable bits, so a
// profile that changes an id is not overruled by an old state folder.
std::string BasicPciFunction::SaveState() { return std::string(config_.begin(), config_.end()); }

// A length that differs from the current space, for example from a profile that changed space=, is
// refused with nothing changed. Read-only bytes keep the values the current build gave them. The
// hook then runs over the whole space, so a derived model updates whatever it derives from
// writable registers as though all of them had been written.
bool BasicPciFunction::LoadState(const std::string& data) {
    if (data.size() != config_.size()) return false;
    for (size_t i = 0; i < config_.size(); ++i) {
        uint8_t saved = static_cast<uint8_t>(data[i]);
        config_[i] = static_cast<uint8_t>((config_[i] & ~mask_[i]) | (saved & mask_[i]));
    }
    OnConfigWrite(0, static_cast<unsigned>(config_.size()));
    return true;
}

}  // namespace sim
