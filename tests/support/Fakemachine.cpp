/*
 * Simulates machine hardware in memory behind platform::HardwareBackend. Tests set state with the
 * Set, Add and Poke calls, run driver code against the backend overrides, then check state and the
 * access trace. Every public method takes lock_, and the private helpers expect it to be held.
 * While failing_ is set, each access override except ProcessorCount returns false without tracing;
 * when it succeeds, it appends one Access to trace_. PCI configuration space is reached both
 * directly and through ports 0xCF8 and 0xCFC, which decode to the same per-function 4096-byte
 * arrays.
 */
#include "support/Fakemachine.h"

#include <cstring>

namespace testsupport {

namespace {
// Width 4 is special-cased because shifting a 32-bit value by 32 is undefined; width 1 gives 0xFF
// and width 2 gives 0xFFFF.
uint32_t Mask(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
bool ValidWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }
}  // namespace

FakeMachine::FakeMachine(uint32_t processors) : processors_(processors) {}

void FakeMachine::AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendor, uint16_t deviceId,
                                 uint32_t classCode, uint8_t headerType) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] creates the function first, because PciWriteLocked drops writes to absent
    // functions; fill(0) lets a second call reset an existing function.
    auto& space = pci_[{bus, device, function}];
    space.fill(0);
    // Dword 0 holds the vendor in its low half and the device id in its high half: vendor 0x1234
    // with device 0x5678 stores 0x56781234.
    PciWriteLocked({bus, device, function}, 0, 4, uint32_t{deviceId} << 16 | vendor);
    PciWriteLocked({bus, device, function}, 8, 4, classCode << 8 | 0x01);  // revision 1
    PciWriteLocked({bus, device, function}, 0x0E, 1, headerType);
}

void FakeMachine::SetPciByte(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    pci_[{bus, device, function}][offset] = value;
}

uint32_t FakeMachine::PciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) const {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t value = 0;
    // Goes through the same helper as the backend, so an absent function reads 0xFFFFFFFF, but
    // nothing is traced.
    PciReadLocked({bus, device, function}, offset, 4, &value);
    return value;
}

void FakeMachine::SetPort(uint16_t port, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    ports_[port] = value;
}

uint8_t FakeMachine::Port(uint16_t port) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = ports_.find(port);
    return it == ports_.end() ? 0xFF : it->second;
}

void FakeMachine::AddIndexPair(uint16_t indexPort, uint16_t dataPort) {
    std::lock_guard<std::mutex> guard(lock_);
    // Keyed by the data port, so PortRead and PortWrite can find the index port from a data-port
    // access; the pair's registers start at zero.
    indexPairs_[dataPort] = indexPort;
    indexed_[indexPort].fill(0);
}

void FakeMachine::SetIndexed(uint16_t indexPort, uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    indexed_[indexPort][index] = value;
}

uint8_t FakeMachine::Indexed(uint16_t indexPort, uint8_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    return indexed_.at(indexPort)[index];
}

void FakeMachine::SetMemoryLimit(uint64_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    memoryLimit_ = limit;
}

void FakeMachine::PokeMemory(uint64_t address, const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) memory_[address + i] = bytes[i];
}

std::vector<uint8_t> FakeMachine::PeekMemory(uint64_t address, size_t size) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        auto it = memory_.find(address + i);
        out[i] = it == memory_.end() ? 0 : it->second;
    }
    return out;
}

void FakeMachine::SetMsr(uint32_t cpu, uint32_t index, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    msrs_[{cpu, index}] = value;
}

uint64_t FakeMachine::Msr(uint32_t cpu, uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = msrs_.find({cpu, index});
    return it == msrs_.end() ? 0 : it->second;
}

void FakeMachine::SetCr(uint32_t index, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    crs_[index] = value;
}

uint64_t FakeMachine::Cr(uint32_t index) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = crs_.find(index);
    return it == crs_.end() ? 0 : it->second;
}

void FakeMachine::SetPmc(uint32_t counter, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    pmcs_[counter] = value;
}

void FakeMachine::SetTsc(uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    tsc_ = value;
}

void FakeMachine::SetCpuid(uint32_t leaf, std::array<uint32_t, 4> regs) {
    std::lock_guard<std::mutex> guard(lock_);
    cpuid_[leaf] = regs;
}

void FakeMachine::SetFailing(bool failing) {
    std::lock_guard<std::mutex> guard(lock_);
    failing_ = failing;
}

void FakeMachine::SetPortWritesFail(bool failing) {
    std::lock_guard<std::mutex> guard(lock_);
    portWritesFail_ = failing;
}

std::vector<FakeMachine::Access> FakeMachine::Trace() const {
    std::lock_guard<std::mutex> guard(lock_);
    return trace_;
}

void FakeMachine::ClearTrace() {
    std::lock_guard<std::mutex> guard(lock_);
    trace_.clear();
}

void FakeMachine::Record(Kind kind, uint64_t address, unsigned width, uint64_t value, uint32_t cpu) {
    trace_.push_back(Access{kind, address, width, value, cpu});
}

bool FakeMachine::PciReadLocked(Bdf bdf, uint16_t offset, unsigned width, uint32_t* value) const {
    auto it = pci_.find(bdf);
    if (it == pci_.end()) {
        *value = Mask(width);  // an absent function answers all ones
        return true;
    }
    uint32_t v = 0;
    std::memcpy(&v, it->second.data() + offset, width);
    *value = v;
    return true;
}

void FakeMachine::PciWriteLocked(Bdf bdf, uint16_t offset, unsigned width, uint32_t value) {
    auto it = pci_.find(bdf);
    // Writes to an absent function are dropped, while reads of one answer all ones.
    if (it != pci_.end()) std::memcpy(it->second.data() + offset, &value, width);
}

bool FakeMachine::PortRead(uint16_t port, unsigned width, uint32_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || !ValidWidth(width)) return false;
    uint32_t v = 0;
    // With bit 31 of the config address set, these ports decode it as bus in bits 23 to 16, device
    // 15 to 11 and function 10 to 8. The offset comes from bits 27 to 24 and 7 to 2 plus the
    // port's lane: 0x80001808 is bus 0, device 3, function 0, offset 8, and a width 2 read at
    // 0xCFE reads offset 0x0A.
    if (port >= 0xCFC && port <= 0xCFF && (configAddress_ & 0x80000000u) != 0) {
        const auto offset = static_cast<uint16_t>(((configAddress_ >> 16) & 0xF00) | (configAddress_ & 0xFC) |
                                                  (port - 0xCFC));
        const Bdf bdf{static_cast<uint8_t>(configAddress_ >> 16), static_cast<uint8_t>((configAddress_ >> 11) & 0x1F),
                      static_cast<uint8_t>((configAddress_ >> 8) & 7)};
        PciReadLocked(bdf, offset, width, &v);
    } else if (port == 0xCF8 && width == 4) {
        // Only a dword read of 0xCF8 returns the latched address; narrower reads fall through to
        // the later cases.
        v = configAddress_;
    } else if (auto pair = indexPairs_.find(port); pair != indexPairs_.end() && width == 1) {
        // Reads the register the paired index port last selected; an index port never written
        // selects register 0, since selected_[] inserts 0.
        v = indexed_[pair->second][selected_[pair->second]];
    } else {
        // Each byte comes from its own port, with the lowest port in the low byte and unset bytes
        // as 0xFF. Port 0x80 set to 0x12 with 0x81 unset reads 0xFF12 at width 2.
        for (unsigned i = 0; i < width; ++i) {
            auto it = ports_.find(static_cast<uint16_t>(port + i));
            v |= uint32_t{it == ports_.end() ? uint8_t{0xFF} : it->second} << (8 * i);
        }
    }
    Record(Kind::PortRead, port, width, v);
    *value = v;
    return true;
}

bool FakeMachine::PortWrite(uint16_t port, unsigned width, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || portWritesFail_ || !ValidWidth(width)) return false;
    Record(Kind::PortWrite, port, width, value);
    // Latching the address is checked first; a write of another width to 0xCF8 falls to the later
    // cases.
    if (port == 0xCF8 && width == 4) {
        configAddress_ = value;
    } else if (port >= 0xCFC && port <= 0xCFF && (configAddress_ & 0x80000000u) != 0) {
        const auto offset = static_cast<uint16_t>(((configAddress_ >> 16) & 0xF00) | (configAddress_ & 0xFC) |
                                                  (port - 0xCFC));
        // Uses the same decoding as PortRead, so a value written through 0xCFC reads back through
        // PciRead.
        PciWriteLocked({static_cast<uint8_t>(configAddress_ >> 16), static_cast<uint8_t>((configAddress_ >> 11) & 0x1F),
                        static_cast<uint8_t>((configAddress_ >> 8) & 7)},
                       offset, width, value);
    } else if (indexed_.count(port) != 0 && width == 1) {
        // A byte write to an index port selects a register; this check precedes the data-port one,
        // so a port used as both acts as an index.
        selected_[port] = static_cast<uint8_t>(value);
    } else if (auto pair = indexPairs_.find(port); pair != indexPairs_.end() && width == 1) {
        indexed_[pair->second][selected_[pair->second]] = static_cast<uint8_t>(value);
    } else {
        for (unsigned i = 0; i < width; ++i) ports_[static_cast<uint16_t>(port + i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    return true;
}

bool FakeMachine::PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                          uint32_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    // offset + width above 4096 fails, so a dword at 4093 is rejected while one at 4092 passes.
    if (failing_ || !ValidWidth(width) || offset + width > 4096) return false;
    PciReadLocked({bus, device, function}, offset, width, value);
    // The trace address packs bus << 24 | device << 19 | function << 16 | offset: bus 1, device 2,
    // function 3, offset 0x10 gives 0x01130010.
    Record(Kind::PciRead, uint64_t{bus} << 24 | uint64_t{device} << 19 | uint64_t{function} << 16 | offset, width,
           *value);
    return true;
}

bool FakeMachine::PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                           uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || !ValidWidth(width) || offset + width > 4096) return false;
    // Succeeds and is traced even for an absent function, though nothing is stored.
    PciWriteLocked({bus, device, function}, offset, width, value);
    Record(Kind::PciWrite, uint64_t{bus} << 24 | uint64_t{device} << 19 | uint64_t{function} << 16 | offset, width,
           value);
    return true;
}

bool FakeMachine::MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) {
    std::lock_guard<std::mutex> guard(lock_);
    // Written as count > limit - address so that address + count cannot overflow; with limit
    // 0x1000 and address 0xFF0, count 0x10 passes and 0x11 fails.
    if (failing_ || address >= memoryLimit_ || count > memoryLimit_ - address) return false;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = memory_.find(address + i);
        bytes[i] = it == memory_.end() ? 0 : it->second;
    }
    // The trace keeps the unit as width and the byte count as value, not the data.
    Record(Kind::MemRead, address, unit, count);
    return true;
}

bool FakeMachine::MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || address >= memoryLimit_ || count > memoryLimit_ - address) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) memory_[address + i] = bytes[i];
    Record(Kind::MemWrite, address, unit, count);
    return true;
}

bool FakeMachine::MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = msrs_.find({cpu, index});
    // MSRs are per processor, so a test must SetMsr for each cpu it reads; an unset pair fails
    // like a faulting read.
    if (failing_ || cpu >= processors_ || it == msrs_.end()) return false;  // an unknown MSR faults
    Record(Kind::Msr, index, 8, it->second, cpu);
    *value = it->second;
    return true;
}

bool FakeMachine::MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || cpu >= processors_ || msrs_.count({cpu, index}) == 0) return false;
    msrs_[{cpu, index}] = value;
    Record(Kind::Msr, index, 8, value, cpu);
    return true;
}

bool FakeMachine::ReadTsc(uint32_t cpu, uint64_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || cpu >= processors_) return false;
    *value = tsc_;
    // The counter is shared by all processors and advances 100 per read, so from the default 1000
    // successive reads give 1000, 1100, 1200.
    tsc_ += 100;
    Record(Kind::Tsc, 0, 8, *value, cpu);
    return true;
}

bool FakeMachine::ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = pmcs_.find(counter);
    if (failing_ || cpu >= processors_ || it == pmcs_.end()) return false;
    *value = it->second;
    Record(Kind::Pmc, counter, 8, *value, cpu);
    return true;
}

bool FakeMachine::ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || cpu >= processors_) return false;
    auto it = crs_.find(index);
    *value = it == crs_.end() ? 0 : it->second;
    Record(Kind::Cr, index, 8, *value, cpu);
    return true;
}

bool FakeMachine::WriteCr(uint32_t cpu, uint32_t index, uint64_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failing_ || cpu >= processors_) return false;
    crs_[index] = value;
    Record(Kind::Cr, index, 8, value, cpu);
    return true;
}

bool FakeMachine::Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    std::lock_guard<std::mutex> guard(lock_);
    (void)subleaf;
    // The subleaf is ignored, so every subleaf of a leaf answers alike; only regs[0] goes into the
    // trace.
    auto it = cpuid_.find(leaf);
    if (failing_ || cpu >= processors_ || it == cpuid_.end()) return false;
    for (int i = 0; i < 4; ++i) regs[i] = it->second[i];
    Record(Kind::Cpuid, leaf, 4, regs[0], cpu);
    return true;
}

uint32_t FakeMachine::ProcessorCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return processors_;
}

}  // namespace testsupport
