/*
 * Simulates a machine's hardware access paths: I/O ports, PCI configuration space, physical
 * memory, and per-processor MSRs, control registers, CPUID, TSC and performance counters, plus
 * firmware tables, buses and serial lines. Each public access first calls Begin, which counts it
 * and draws a fault plan that can fail it, delay it or replace its data with garbage bytes. The
 * access then runs under lock_ and ends in Record, which appends to the trace only while tracing
 * is on. Devices are found in maps keyed by start: port ranges, memory windows (plain pages or
 * MMIO devices) and PCI functions. The Set methods and LoadMemory seed state directly, with no
 * fault check, count or trace entry.
 */
#include "sim/Machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/Clock.h"
#include "sim/Events.h"
#include "sim/Smbusslaves.h"
#include "sim/serial/Seriallines.h"
#include "sim/usb/Hidbus.h"

namespace sim {

namespace {

// Port, PCI and memory accesses accept only these unit widths; any other width is refused before a
// fault plan is drawn or the access is counted.
bool ValidWidth(unsigned width) { return width == 1 || width == 2 || width == 4; }

// All-ones mask of `width` bytes: 1 gives 0xFF and 2 gives 0xFFFF. Widths of 4 and above take the
// full word directly, because shifting a 32-bit 1 by 32 is undefined.
uint32_t Ones(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// Assembles up to 8 bytes with the lowest address lowest: {0x34, 0x12} gives 0x1234. Bytes past
// the eighth are ignored, so a trace of a long memory access keeps only its first 8 bytes.
uint64_t LittleEndian(const uint8_t* bytes, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// Inverse of LittleEndian; callers here pass only a unit width of 1, 2 or 4.
void PutLittleEndian(uint8_t* bytes, size_t size, uint64_t value) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Packs a function address into one map key: bus in bits 8-15, device in 3-7 and function in 0-2,
// so bus 1, device 5, function 2 gives 0x12A. Keys stay distinct only while device is at most 31
// and function at most 7.
uint32_t PciKey(uint8_t bus, uint8_t device, uint8_t function) {
    return (uint32_t{bus} << 8) | (uint32_t{device} << 3) | function;
}

// Configuration mechanism #1 on ports 0xCF8-0xCFF, over the machine's own PCI
// space. Accesses it forwards are not traced again: the port access is.
class ConfigPorts final : public PortDevice {
public:
    // Holds a plain pointer back to the machine whose port map owns this object.
    explicit ConfigPorts(Machine* machine) : machine_(machine) {}

    // Offsets 0-3 are the address register at 0xCF8: only a 4-byte read at offset 0 returns it,
    // and any other read there gets all ones. Offsets 4-7 are the data window 0xCFC-0xCFF,
    // forwarded through ConfigRead rather than PciRead, so there is no second fault check or
    // count. With the enable bit clear, the data window reads all ones.
    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override {
        if (offset < 4) {
            *value = offset == 0 && width == 4 ? address_ : Ones(width);
            return true;
        }
        uint8_t bus, device, function;
        uint16_t reg;
        if (!Decode(offset, &bus, &device, &function, &reg)) {
            *value = Ones(width);
            return true;
        }
        *value = machine_->ConfigRead(bus, device, function, reg, width);
        return true;
    }

    // Only a 4-byte write at offset 0 latches the address; other writes to offsets 0-3 are dropped
    // but still succeed. Data-window writes with the enable bit clear are dropped too.
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override {
        if (offset < 4) {
            // Clearing bits 0-1 keeps the register dword-aligned; bits 24-27 survive and become
            // the extended register bits in Decode.
            if (offset == 0 && width == 4) address_ = value & 0x8FFFFFFC;  // bits 28-30 reserved, 0-1 read 0
            return true;
        }
        uint8_t bus, device, function;
        uint16_t reg;
        if (Decode(offset, &bus, &device, &function, &reg)) machine_->ConfigWrite(bus, device, function, reg, width, value);
        return true;
    }

private:
    // Splits the latched address into bus (bits 16-23), device (11-15), function (8-10) and
    // register. Bits 24-27 move to register bits 8-11, bits 2-7 give the dword, and the data-port
    // offset picks the byte. With 0x80012A10 latched, a byte access at 0xCFE (offset 6) reaches
    // bus 1, device 5, function 2, register 0x12.
    bool Decode(uint16_t offset, uint8_t* bus, uint8_t* device, uint8_t* function, uint16_t* reg) const {
        // Bit 31 is the enable bit; without it the data window reaches no function.
        if (!(address_ & 0x80000000)) return false;
        *bus = static_cast<uint8_t>(address_ >> 16);
        *device = static_cast<uint8_t>((address_ >> 11) & 0x1F);
        *function = static_cast<uint8_t>((address_ >> 8) & 0x7);
        *reg = static_cast<uint16_t>(((address_ >> 16) & 0xF00) | (address_ & 0xFC) | (offset - 4));
        return true;
    }

    Machine* machine_;
    // Persists between accesses, so the usual sequence is a 4-byte write to 0xCF8 followed by any
    // data-port access at 0xCFC-0xCFF.
    uint32_t address_ = 0;
};

}  // namespace

// At least one processor is built even when zero is asked for.
Machine::Machine(uint32_t processorCount)
    : processorCount_(std::max<uint32_t>(1, processorCount)), cpus_(processorCount_) {
    for (Cpu& cpu : cpus_) {
        // A running protected-mode, paging machine.
        cpu.crs = {{0, 0x80050033}, {2, 0}, {3, 0x001AD000}, {4, 0x003606E0}, {8, 0}};
        // Each processor starts with one preset per configured counter; SetPmcCounters resizes
        // them later.
        cpu.pmcPresets.assign(pmcCounters_, 0);
    }
    // Claims ports 0xCF8-0xCFF, so any later AttachPorts that overlaps these eight ports is
    // refused.
    AttachPorts(0xCF8, 8, std::make_shared<ConfigPorts>(this));
}

Machine::~Machine() = default;

// Counts every access, faulted or not, then draws its plan. The lock is released on return so the
// caller can sleep for the plan's delay without stalling other threads. The caller then retakes
// the lock for the access itself. ReadPmc derives its values from this count.
FaultPlan Machine::Begin(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize) {
    std::lock_guard guard(lock_);
    ++accesses_;
    if (faults_.Empty()) return {};
    return faults_.Match(path, write, first, last, dataSize);
}

// Callers hold lock_; entries are kept only while tracing is on, until TakeTrace hands them over.
void Machine::Record(const Access& access) {
    if (tracing_) trace_.push_back(access);
}

// --- Ports ---

bool Machine::PortRead(uint16_t port, unsigned width, uint32_t* value) {
    // Rejected arguments return before Begin, so they are neither counted nor traced.
    if (!value || !ValidWidth(width)) return false;
    FaultPlan plan = Begin(Path::Port, false, port, uint64_t{port} + width - 1, width);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    uint32_t v = Ones(width);
    bool ok = !plan.fail;
    if (ok) {
        // upper_bound finds the first range starting above the port; stepping back gives the one
        // starting at or below it, which serves the port only if the port lies before its end.
        // With a range at 0xCF8 of 8 ports, port 0xCFC lands in it at offset 4. A port no range
        // claims reads all ones and still succeeds.
        auto it = ports_.upper_bound(port);
        if (it != ports_.begin() && port < (--it)->first + it->second.count)
            ok = it->second.model->PortRead(static_cast<uint16_t>(port - it->first), width, &v);
    }
    // Garbage replaces only a successful read, taking its low `width` bytes; the mask below trims
    // it like any device value.
    if (ok && plan.garbage) v = static_cast<uint32_t>(LittleEndian(plan.garbageBytes.data(), width));
    v &= Ones(width);
    // On failure the caller's value is left untouched and the trace logs 0.
    if (ok) *value = v;
    Record({Path::Port, false, port, width, ok ? v : 0, 0, 0, ok});
    return ok;
}

bool Machine::PortWrite(uint16_t port, unsigned width, uint32_t value) {
    if (!ValidWidth(width)) return false;
    FaultPlan plan = Begin(Path::Port, true, port, uint64_t{port} + width - 1, width);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    // Garbage is applied before the device sees the value, so the device and the trace both get
    // the replaced value. A write to an unclaimed port is dropped but reports success.
    if (plan.garbage) value = static_cast<uint32_t>(LittleEndian(plan.garbageBytes.data(), width));
    value &= Ones(width);
    bool ok = !plan.fail;
    if (ok) {
        auto it = ports_.upper_bound(port);
        if (it != ports_.begin() && port < (--it)->first + it->second.count)
            ok = it->second.model->PortWrite(static_cast<uint16_t>(port - it->first), width, value);
    }
    Record({Path::Port, true, port, width, value, 0, 0, ok});
    return ok;
}

bool Machine::AttachPorts(uint16_t first, uint32_t count, std::shared_ptr<PortDevice> model) {
    // The range must end at or below 0x10000: start 0xFFF8 with count 8 fits, but count 9 does
    // not.
    if (!model || count == 0 || first + count > 0x10000) return false;
    std::lock_guard guard(lock_);
    // Half-open overlap test against every existing range, so ranges may touch but never share a
    // port.
    for (const auto& [start, range] : ports_)
        if (first < start + range.count && start < first + count) return false;
    ports_[first] = PortRange{count, std::move(model)};
    return true;
}

void Machine::DetachPorts(const PortDevice* model) {
    std::lock_guard guard(lock_);
    // Removes every range served by this model, matched by pointer.
    std::erase_if(ports_, [model](const auto& entry) { return entry.second.model.get() == model; });
}

// --- PCI ---

uint32_t Machine::ConfigRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width) {
    // Reads as the bus would, and an absent function gives all ones. An access wholly inside the
    // function's config size goes to the model in one piece. One that straddles the end is split
    // into bytes, and bytes past the end read 0xFF. With a size of 256, a 4-byte read at 254 takes
    // bytes 254 and 255 from the model and puts 0xFFFF in the high half.
    std::lock_guard guard(lock_);
    auto it = pci_.find(PciKey(bus, device, function));
    if (it == pci_.end()) return Ones(width);
    PciFunction& model = *it->second;
    uint32_t size = model.ConfigSize();
    if (uint32_t{offset} + width <= size) return model.ConfigRead(offset, width) & Ones(width);
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint32_t at = uint32_t{offset} + i;
        uint32_t byte = at < size ? model.ConfigRead(static_cast<uint16_t>(at), 1) & 0xFF : 0xFF;
        value |= byte << (8 * i);
    }
    return value;
}

void Machine::ConfigWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                          uint32_t value) {
    // Same split as ConfigRead: bytes beyond the function's config size are dropped, and a write
    // to an absent function is ignored.
    std::lock_guard guard(lock_);
    auto it = pci_.find(PciKey(bus, device, function));
    if (it == pci_.end()) return;
    PciFunction& model = *it->second;
    uint32_t size = model.ConfigSize();
    if (uint32_t{offset} + width <= size) {
        model.ConfigWrite(offset, width, value & Ones(width));
        return;
    }
    for (unsigned i = 0; i < width; ++i) {
        uint32_t at = uint32_t{offset} + i;
        if (at < size) model.ConfigWrite(static_cast<uint16_t>(at), 1, (value >> (8 * i)) & 0xFF);
    }
}

bool Machine::PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                      uint32_t* value) {
    // Offsets must stay within the 4 KiB extended configuration space, so offset 4094 with width 4
    // is refused.
    if (!value || !ValidWidth(width) || device > 31 || function > 7 || offset + width > 4096) return false;
    uint64_t address = PciAddress(bus, device, function, offset);
    FaultPlan plan = Begin(Path::Pci, false, address, address + width - 1, width);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    bool ok = !plan.fail;
    uint32_t v = 0;
    if (ok) {
        // Goes straight to ConfigRead, so PCI reads do not also pass through the 0xCF8 ports or
        // their fault checks.
        v = ConfigRead(bus, device, function, offset, width);
        if (plan.garbage) v = static_cast<uint32_t>(LittleEndian(plan.garbageBytes.data(), width));
        *value = v;
    }
    Record({Path::Pci, false, address, width, v, 0, 0, ok});
    return ok;
}

bool Machine::PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                       uint32_t value) {
    if (!ValidWidth(width) || device > 31 || function > 7 || offset + width > 4096) return false;
    uint64_t address = PciAddress(bus, device, function, offset);
    FaultPlan plan = Begin(Path::Pci, true, address, address + width - 1, width);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    // As with port writes, garbage replaces the value before it reaches the function and the
    // trace.
    if (plan.garbage) value = static_cast<uint32_t>(LittleEndian(plan.garbageBytes.data(), width));
    value &= Ones(width);
    bool ok = !plan.fail;
    if (ok) ConfigWrite(bus, device, function, offset, width, value);
    Record({Path::Pci, true, address, width, value, 0, 0, ok});
    return ok;
}

bool Machine::AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, std::shared_ptr<PciFunction> model) {
    if (!model || device > 31 || function > 7) return false;
    // The name "pci-01-05-2" for bus 1, device 5, function 2 keys the function's saved state. It
    // also meets AddStateful's name rules, so AddStateful can later replace that entry.
    char name[32];
    std::snprintf(name, sizeof name, "pci-%02x-%02x-%x", bus, device, function);
    std::lock_guard guard(lock_);
    // Erased first, so replacing a stateful model with a plain one leaves no stale state entry
    // under the same name.
    stateful_.erase(name);
    if (auto stateful = std::dynamic_pointer_cast<Stateful>(model)) stateful_[name] = std::move(stateful);
    // Replaces any function already at that address.
    pci_[PciKey(bus, device, function)] = std::move(model);
    return true;
}

void Machine::RemovePciFunction(uint8_t bus, uint8_t device, uint8_t function) {
    std::lock_guard guard(lock_);
    pci_.erase(PciKey(bus, device, function));
}

// Returns a shared owner, so the model outlives a later RemovePciFunction while the caller holds
// it.
std::shared_ptr<PciFunction> Machine::GetPciFunction(uint8_t bus, uint8_t device, uint8_t function) {
    std::lock_guard guard(lock_);
    auto it = pci_.find(PciKey(bus, device, function));
    return it == pci_.end() ? nullptr : it->second;
}

// --- Memory ---

const Machine::Window* Machine::Find(uint64_t address, uint64_t* base) {
    // Windows are keyed by base, so, as with ports, stepping back from upper_bound gives the
    // window starting at or below the address. The difference test also handles windows that reach
    // the top of the address space. For example, a window at 0x1000 of size 0x1000 holds 0x1FFF
    // but not 0x2000.
    auto it = windows_.upper_bound(address);
    if (it == windows_.begin()) return nullptr;
    --it;
    if (address - it->first >= it->second.size) return nullptr;
    *base = it->first;
    return &it->second;
}

bool Machine::Overlaps(uint64_t base, uint64_t size) {
    // Compares inclusive last bytes, so neither end computation overflows for a window that ends
    // at the top of the address space.
    for (const auto& [start, window] : windows_)
        if (base <= start + (window.size - 1) && start <= base + (size - 1)) return true;
    return false;
}

// Checks the whole request before anything moves, and every byte must lie in some window. Within
// MMIO windows, each piece must start a whole number of units after the request's start and hold
// whole units. With unit 4 from 0x1000, a RAM window ending at 0x1001 followed by an MMIO window
// fails, because the MMIO piece starts 2 bytes in.
bool Machine::Covered(uint64_t address, uint64_t count, unsigned unit) {
    uint64_t pos = address, left = count;
    while (left) {
        uint64_t base;
        const Window* window = Find(pos, &base);
        if (!window) return false;
        uint64_t take = std::min(window->size - (pos - base), left);
        if (window->mmio && ((pos - address) % unit != 0 || take % unit != 0)) return false;
        pos += take;
        left -= take;
    }
    return true;
}

// Memory is stored sparsely as zero-filled pages created on first write. A read of a page never
// written gets null here instead of creating one.
uint8_t* Machine::Page(uint64_t pageNumber, bool create) {
    auto it = pages_.find(pageNumber);
    if (it != pages_.end()) return it->second->data();
    if (!create) return nullptr;
    auto page = std::make_unique<std::array<uint8_t, kPageSize>>();
    page->fill(0);
    uint8_t* data = page->data();
    pages_.emplace(pageNumber, std::move(page));
    return data;
}

// Splits the copy at page boundaries; a read from a page never written yields zeros.
void Machine::CopyPages(uint64_t address, uint8_t* data, uint64_t count, bool write) {
    while (count) {
        uint64_t inPage = address % kPageSize;
        uint64_t take = std::min(kPageSize - inPage, count);
        uint8_t* page = Page(address / kPageSize, write);
        if (write)
            std::memcpy(page + inPage, data, take);
        else if (page)
            std::memcpy(data, page + inPage, take);
        else
            std::memset(data, 0, take);
        address += take;
        data += take;
        count -= take;
    }
}

// Expects a range that Covered has accepted. MMIO pieces go to the device one unit at a time, at
// offsets from the window base. A device refusal stops the transfer, and units before it have
// already reached the device. Writes to ROM are dropped but still count as success.
bool Machine::Transfer(uint64_t address, uint8_t* data, uint64_t count, unsigned unit, bool write) {
    uint64_t pos = address;
    while (count) {
        uint64_t base;
        const Window* window = Find(pos, &base);
        if (!window) return false;
        uint64_t take = std::min(window->size - (pos - base), count);
        if (window->mmio) {
            for (uint64_t done = 0; done < take; done += unit) {
                uint64_t offset = pos - base + done;
                if (write) {
                    uint32_t v = static_cast<uint32_t>(LittleEndian(data + done, unit));
                    if (!window->mmio->MmioWrite(offset, unit, v)) return false;
                } else {
                    uint32_t v = 0;
                    if (!window->mmio->MmioRead(offset, unit, &v)) return false;
                    PutLittleEndian(data + done, unit, v);
                }
            }
        } else if (!(write && window->kind == MemoryKind::Rom)) {
            // ROM windows are still read from pages, which LoadMemory fills.
            CopyPages(pos, data, take, write);
        }
        pos += take;
        data += take;
        count -= take;
    }
    return true;
}

bool Machine::MemRead(uint64_t address, void* buffer, uint32_t count, unsigned unit) {
    // The count must be whole units, and a null buffer is allowed only for an empty request.
    if (!ValidWidth(unit) || count % unit != 0 || (count && !buffer)) return false;
    // Refuses a range that would wrap past the top of the 64-bit address space.
    if (count && address + (count - 1) < address) return false;
    // An empty request still matches faults at its start address.
    uint64_t last = count ? address + (count - 1) : address;
    FaultPlan plan = Begin(Path::Memory, false, address, last, count);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    // Read aside, so a request that fails half-way leaves the caller's buffer alone.
    std::vector<uint8_t> data(count);
    bool ok = !plan.fail && Covered(address, count, unit) && Transfer(address, data.data(), count, unit, false);
    // After a successful read, garbage replaces the whole data read.
    if (ok && plan.garbage) data = plan.garbageBytes;
    if (ok && count) std::memcpy(buffer, data.data(), count);
    // The trace keeps the first 8 bytes read, little-endian.
    Record({Path::Memory, false, address, unit, ok ? LittleEndian(data.data(), count) : 0, 0, count, ok});
    return ok;
}

bool Machine::MemWrite(uint64_t address, const void* buffer, uint32_t count, unsigned unit) {
    if (!ValidWidth(unit) || count % unit != 0 || (count && !buffer)) return false;
    if (count && address + (count - 1) < address) return false;
    uint64_t last = count ? address + (count - 1) : address;
    FaultPlan plan = Begin(Path::Memory, true, address, last, count);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    std::vector<uint8_t> data(count);
    if (count) std::memcpy(data.data(), buffer, count);
    // Garbage replaces the data before the coverage check and transfer. The windows therefore
    // receive the replaced bytes, and the trace records them even if the write fails.
    if (plan.garbage) data = plan.garbageBytes;
    bool ok = !plan.fail && Covered(address, count, unit) && Transfer(address, data.data(), count, unit, true);
    Record({Path::Memory, true, address, unit, LittleEndian(data.data(), count), 0, count, ok});
    return ok;
}

bool Machine::AddMemory(uint64_t base, uint64_t size, MemoryKind kind) {
    // Zero sizes, ranges that wrap and any overlap with an existing window are refused.
    if (size == 0 || base + (size - 1) < base) return false;
    std::lock_guard guard(lock_);
    if (Overlaps(base, size)) return false;
    windows_[base] = Window{size, kind, nullptr};
    return true;
}

bool Machine::AttachMmio(uint64_t base, uint64_t size, std::shared_ptr<MmioDevice> model) {
    if (!model || size == 0 || base + (size - 1) < base) return false;
    std::lock_guard guard(lock_);
    if (Overlaps(base, size)) return false;
    // The window's kind is not consulted for device windows, since Transfer checks for a device
    // first.
    windows_[base] = Window{size, MemoryKind::Ram, std::move(model)};
    return true;
}

void Machine::DetachMmio(const MmioDevice* model) {
    std::lock_guard guard(lock_);
    // Removes every window served by this device; plain memory windows have no device and are
    // kept.
    std::erase_if(windows_, [model](const auto& entry) { return entry.second.mmio && entry.second.mmio.get() == model; });
}

// Unlike MemWrite, this fills ROM windows, with no fault plan, access count or trace entry. Every
// byte must lie in plain memory windows, which is checked before anything is copied, so a refused
// load changes nothing. An empty load succeeds even with null data.
bool Machine::LoadMemory(uint64_t address, const void* data, size_t size) {
    if (size == 0) return true;
    if (!data || address + (size - 1) < address) return false;
    std::lock_guard guard(lock_);
    uint64_t pos = address, left = size;
    while (left) {
        uint64_t base;
        const Window* window = Find(pos, &base);
        if (!window || window->mmio) return false;
        uint64_t take = std::min(window->size - (pos - base), left);
        pos += take;
        left -= take;
    }
    // With write set, CopyPages only reads from the source; the cast exists to fit its shared
    // signature.
    CopyPages(address, static_cast<uint8_t*>(const_cast<void*>(data)), size, true);
    return true;
}

// --- Processors ---

std::vector<Machine::Cpu*> Machine::Targets(uint32_t cpu) {
    // kAllCpus selects every processor, and an out-of-range index selects none, so the setters
    // below do nothing for it.
    std::vector<Cpu*> targets;
    if (cpu == kAllCpus)
        for (Cpu& c : cpus_) targets.push_back(&c);
    else if (ValidCpu(cpu))
        targets.push_back(&cpus_[cpu]);
    return targets;
}

bool Machine::MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) {
    if (!value) return false;
    // Faults match on the register index alone; the processor number is not part of the match.
    FaultPlan plan = Begin(Path::Msr, false, index, index, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    uint64_t v = 0;
    bool ok = !plan.fail && ValidCpu(cpu);
    if (ok) {
        auto it = cpus_[cpu].msrs.find(index);
        // Only registers that already exist for that processor can be read, so an unknown index
        // fails; SetMsr creates them.
        ok = it != cpus_[cpu].msrs.end();
        if (ok) v = plan.garbage ? LittleEndian(plan.garbageBytes.data(), 8) : it->second;
    }
    if (ok) *value = v;
    Record({Path::Msr, false, index, 8, v, cpu, 0, ok});
    return ok;
}

bool Machine::MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) {
    FaultPlan plan = Begin(Path::Msr, true, index, index, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    if (plan.garbage) value = LittleEndian(plan.garbageBytes.data(), 8);
    bool ok = !plan.fail && ValidCpu(cpu);
    if (ok) {
        auto it = cpus_[cpu].msrs.find(index);
        // Writes update only registers that already exist.
        ok = it != cpus_[cpu].msrs.end();
        if (ok) it->second = value;
    }
    Record({Path::Msr, true, index, 8, value, cpu, 0, ok});
    return ok;
}

bool Machine::ReadTsc(uint32_t cpu, uint64_t* value) {
    if (!value) return false;
    FaultPlan plan = Begin(Path::Tsc, false, 0, 0, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    bool ok = !plan.fail && ValidCpu(cpu);
    uint64_t v = 0;
    if (ok) {
        // Derived from wall-clock milliseconds, so all processors read the same value, advancing
        // in steps of tscTicksPerMs_.
        v = plan.garbage ? LittleEndian(plan.garbageBytes.data(), 8) : platform::NowMs() * tscTicksPerMs_;
        *value = v;
    }
    Record({Path::Tsc, false, 0, 8, v, cpu, 0, ok});
    return ok;
}

bool Machine::ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) {
    if (!value) return false;
    FaultPlan plan = Begin(Path::Pmc, false, counter, counter, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    bool ok = !plan.fail && ValidCpu(cpu) && counter < pmcCounters_;
    uint64_t v = 0;
    if (ok) {
        // A counter reads as its preset plus the machine's access count, which Begin has just
        // raised for this read. Two back-to-back reads therefore differ by at least one. For
        // example, preset 100 with 41 counted accesses reads 141.
        v = plan.garbage ? LittleEndian(plan.garbageBytes.data(), 8) : cpus_[cpu].pmcPresets[counter] + accesses_;
        *value = v;
    }
    Record({Path::Pmc, false, counter, 8, v, cpu, 0, ok});
    return ok;
}

bool Machine::ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) {
    if (!value) return false;
    FaultPlan plan = Begin(Path::Cr, false, index, index, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    bool ok = !plan.fail && ValidCpu(cpu);
    uint64_t v = 0;
    if (ok) {
        // As with MSRs, only control registers present in the table can be read; the constructor
        // seeds 0, 2, 3, 4 and 8.
        auto it = cpus_[cpu].crs.find(index);
        ok = it != cpus_[cpu].crs.end();
        if (ok) v = plan.garbage ? LittleEndian(plan.garbageBytes.data(), 8) : it->second;
    }
    if (ok) *value = v;
    Record({Path::Cr, false, index, 8, v, cpu, 0, ok});
    return ok;
}

bool Machine::WriteCr(uint32_t cpu, uint32_t index, uint64_t value) {
    FaultPlan plan = Begin(Path::Cr, true, index, index, 8);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    if (plan.garbage) value = LittleEndian(plan.garbageBytes.data(), 8);
    // CR2 holds the last fault address: readable, not writable.
    bool ok = !plan.fail && ValidCpu(cpu) && index != 2 && cpus_[cpu].crs.count(index);
    if (ok) cpus_[cpu].crs[index] = value;
    Record({Path::Cr, true, index, 8, value, cpu, 0, ok});
    return ok;
}

bool Machine::Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    if (!regs) return false;
    // For fault matching, the subleaf is in the high half and the leaf in the low; the table below
    // keys the other way round.
    uint64_t address = (uint64_t{subleaf} << 32) | leaf;
    FaultPlan plan = Begin(Path::Cpuid, false, address, address, 16);
    if (plan.delayMs) platform::SleepMs(plan.delayMs);
    std::lock_guard guard(lock_);
    bool ok = !plan.fail && ValidCpu(cpu);
    std::array<uint32_t, 4> answer{};
    if (ok) {
        const auto& table = cpus_[cpu].cpuid;
        auto it = table.find((uint64_t{leaf} << 32) | subleaf);
        // An exact subleaf entry wins; otherwise, an entry stored under kAnySubleaf answers every
        // subleaf of the leaf. If neither exists, the call succeeds with all four registers zero.
        if (it == table.end()) it = table.find((uint64_t{leaf} << 32) | kAnySubleaf);
        if (it != table.end()) answer = it->second;
        if (plan.garbage)
            for (int i = 0; i < 4; ++i)
                answer[i] = static_cast<uint32_t>(LittleEndian(plan.garbageBytes.data() + 4 * i, 4));
        std::copy(answer.begin(), answer.end(), regs);
    }
    // The trace keeps the first two registers, with the first in the low half.
    Record({Path::Cpuid, false, address, 4, answer[0] | (uint64_t{answer[1]} << 32), cpu, 0, ok});
    return ok;
}

void Machine::SetMsr(uint32_t cpu, uint32_t index, uint64_t value) {
    std::lock_guard guard(lock_);
    for (Cpu* c : Targets(cpu)) c->msrs[index] = value;
}

void Machine::SetCr(uint32_t cpu, uint32_t index, uint64_t value) {
    std::lock_guard guard(lock_);
    for (Cpu* c : Targets(cpu)) c->crs[index] = value;
}

// Storing under kAnySubleaf answers every subleaf of the leaf.
void Machine::SetCpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, const std::array<uint32_t, 4>& regs) {
    std::lock_guard guard(lock_);
    for (Cpu* c : Targets(cpu)) c->cpuid[(uint64_t{leaf} << 32) | subleaf] = regs;
}

void Machine::SetTscTicksPerMs(uint64_t ticks) {
    std::lock_guard guard(lock_);
    tscTicksPerMs_ = ticks;
}

void Machine::SetPmcCounters(uint32_t count) {
    std::lock_guard guard(lock_);
    pmcCounters_ = count;
    // Existing presets are kept, new counters start at 0, and counters dropped by shrinking are
    // lost.
    for (Cpu& c : cpus_) c.pmcPresets.resize(count, 0);
}

void Machine::SetPmc(uint32_t cpu, uint32_t counter, uint64_t preset) {
    std::lock_guard guard(lock_);
    // Counters beyond a processor's count are ignored.
    for (Cpu* c : Targets(cpu))
        if (counter < c->pmcPresets.size()) c->pmcPresets[counter] = preset;
}

// --- Trace and faults ---

void Machine::SetTracing(bool on) {
    std::lock_guard guard(lock_);
    tracing_ = on;
}

std::vector<Access> Machine::TakeTrace() {
    std::lock_guard guard(lock_);
    // Hands over the trace and leaves it empty; the tracing switch stays as it was.
    return std::exchange(trace_, {});
}

// Tables are kept per provider in the order first set. Setting an id again replaces its data in
// place, keeping its position in FirmwareTableIds.
void Machine::SetFirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t> data) {
    std::lock_guard guard(lock_);
    auto& tables = firmwareTables_[provider];
    for (auto& [known, bytes] : tables)
        if (known == id) {
            bytes = std::move(data);
            return;
        }
    tables.emplace_back(id, std::move(data));
}

void Machine::RemoveFirmwareTable(uint32_t provider, uint32_t id) {
    std::lock_guard guard(lock_);
    // operator[] leaves an empty list for a provider never seen; FirmwareTableIds treats an empty
    // list as having no tables.
    auto& tables = firmwareTables_[provider];
    std::erase_if(tables, [id](const auto& table) { return table.first == id; });
}

bool Machine::FirmwareTable(uint32_t provider, uint32_t id, std::vector<uint8_t>* data) {
    std::lock_guard guard(lock_);
    auto it = firmwareTables_.find(provider);
    if (it == firmwareTables_.end()) return false;
    for (const auto& [known, bytes] : it->second)
        if (known == id) {
            *data = bytes;
            return true;
        }
    return false;
}

// Returns false when the provider has no tables, leaving `ids` untouched; otherwise `ids` is
// replaced with the ids in insertion order.
bool Machine::FirmwareTableIds(uint32_t provider, std::vector<uint32_t>* ids) {
    std::lock_guard guard(lock_);
    auto it = firmwareTables_.find(provider);
    if (it == firmwareTables_.end() || it->second.empty()) return false;
    ids->clear();
    for (const auto& table : it->second) ids->push_back(table.first);
    return true;
}

uint64_t Machine::AccessCount() {
    std::lock_guard guard(lock_);
    return accesses_;
}

int Machine::AddFault(const Fault& fault) {
    std::lock_guard guard(lock_);
    return faults_.Add(fault);
}

bool Machine::RemoveFault(int id) {
    std::lock_guard guard(lock_);
    return faults_.Remove(id);
}

void Machine::ClearFaults() {
    std::lock_guard guard(lock_);
    faults_.Clear();
}

void Machine::SetSmbus(std::shared_ptr<SmbusBus> bus) {
    std::lock_guard guard(lock_);
    smbus_ = std::move(bus);
}

std::shared_ptr<SmbusBus> Machine::Smbus() {
    std::lock_guard guard(lock_);
    return smbus_;
}

// The bus is created on first use and wired to the event hub at that point; Events() is called
// with lock_ already held.
std::shared_ptr<HidBus> Machine::Hid() {
    std::lock_guard guard(lock_);
    if (!hid_) {
        hid_ = std::make_shared<HidBus>();
        ConnectHidEvents(*hid_, Events());
    }
    return hid_;
}

// Created on first use, then shared with every caller.
std::shared_ptr<EventHub> Machine::Events() {
    std::lock_guard guard(lock_);
    if (!events_) events_ = std::make_shared<EventHub>();
    return events_;
}

// --- Serial ports ---
// The lines do their own locking; the machine's lock only guards the pointer,
// so a slow device never holds up the rest of the machine.

void Machine::SetSerialLines(std::shared_ptr<SerialLines> lines) {
    std::lock_guard guard(lock_);
    serial_ = std::move(lines);
}

std::shared_ptr<SerialLines> Machine::Serial() {
    std::lock_guard guard(lock_);
    return serial_;
}

bool Machine::SerialPorts(std::vector<platform::SerialPortEntry>* ports) {
    if (!ports) return false;
    // The pointer is copied under the lock, and the call to the lines runs outside it.
    std::shared_ptr<SerialLines> lines = Serial();
    // Without serial lines the machine has no ports: the list is emptied and the call succeeds.
    if (!lines) {
        ports->clear();
        return true;
    }
    return lines->List(ports);
}

bool Machine::SerialOpen(const std::string& name, platform::SerialOpening* opening) {
    std::shared_ptr<SerialLines> lines = Serial();
    return lines && opening && lines->Open(name, opening);
}

bool Machine::SerialWrite(const std::string& name, uint64_t session, uint32_t size) {
    std::shared_ptr<SerialLines> lines = Serial();
    return lines && lines->Write(name, session, size);
}

bool Machine::SerialSettle(const std::string& name, uint64_t session, uint64_t written,
                           platform::SerialSettled* settled) {
    std::shared_ptr<SerialLines> lines = Serial();
    return lines && settled && lines->Settle(name, session, written, settled);
}

// Same matching as Begin but without counting an access, for devices that check faults on their
// own paths.
FaultPlan Machine::DeviceFaults(Path path, bool write, uint64_t first, uint64_t last, size_t dataSize) {
    std::lock_guard guard(lock_);
    if (faults_.Empty()) return {};
    return faults_.Match(path, write, first, last, dataSize);
}

// Record expects lock_ to be held, so device trace entries go through here.
void Machine::DeviceTrace(const Access& access) {
    std::lock_guard guard(lock_);
    Record(access);
}

bool Machine::AddStateful(const std::string& name, std::shared_ptr<Stateful> model) {
    // Names must be non-empty, must not be the reserved "memory" or "cpu", must use only letters,
    // digits, '.', '_' and '-', and must not start with '.'. An existing entry of the same name is
    // replaced.
    if (!model || name.empty() || name == "memory" || name == "cpu") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    if (name[0] == '.') return false;
    std::lock_guard guard(lock_);
    stateful_[name] = std::move(model);
    return true;
}

}  // namespace sim
