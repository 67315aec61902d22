/*
 * Puts an SMBus host controller on the machine and keeps its register blocks where the chipset's
 * registers say they are decoded. Install replaces each named PCI function with a watched copy
 * whose every configuration write calls Changed, widens the write masks the family uses, and
 * creates the extra plain register blocks and one SmbusHost per base. Changed re-places those
 * blocks, applies the hide bit, computes each host's base and moves only the hosts whose base
 * changed. The watched functions hold the chipset strongly through their callbacks, and every
 * other link back to it is weak.
 */
#include "sim/Smbuschipset.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"

namespace sim {

namespace {

constexpr uint64_t kAmdPmBase = 0xFED80300;
constexpr uint64_t kAmdPmSize = 0x100;
constexpr uint64_t kRcbaSize = 0x4000;
// Offset of the FD register inside the root complex block; the block's write callback reacts only
// to writes touching these four bytes.
constexpr uint16_t kRcbaFd = 0x3418;
// PMBASE is masked with 0xFF80 below, so the 128-port block always starts on a 128-port boundary.
constexpr uint16_t kPmPorts = 128;
constexpr uint8_t kFunctionDisableSmbus = 0x08;

// Formats bus:device.function in hex, e.g. bus 0, device 0x1F, function 3 gives "00:1f.3".
std::string Where(const PciLocation& at) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", at.bus, at.device, at.function);
    return text;
}

// A PCI function that tells its chipset about every configuration write and
// can be hidden (it then reads all ones and takes no writes, as a function
// the chipset disabled does).
class WatchedPciFunction final : public BasicPciFunction {
public:
    // Builds a new function of the same size, copying the profile's bytes and write masks one byte
    // at a time.
    WatchedPciFunction(const BasicPciFunction& from, std::function<void()> changed)
        : BasicPciFunction(from.ConfigSize()), changed_(std::move(changed)) {
        for (uint16_t at = 0; at < from.ConfigSize(); ++at) {
            Set(at, 1, from.Get(at, 1));
            SetWriteMask(at, 1, from.WriteMask(at, 1));
        }
    }
    uint32_t ConfigRead(uint16_t offset, unsigned width) override {
        // Width 4 is special-cased because 1u << 32 is undefined; width 1 gives 0xFF and width 2
        // gives 0xFFFF.
        return hidden_ ? (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) : BasicPciFunction::ConfigRead(offset, width);
    }
    void ConfigWrite(uint16_t offset, unsigned width, uint32_t value) override {
        // Writes to a hidden function are dropped entirely.
        if (!hidden_) BasicPciFunction::ConfigWrite(offset, width, value);
    }
    void SetHidden(bool hidden) { hidden_ = hidden; }
    bool Hidden() const { return hidden_; }
    // Makes bits writable without narrowing what the profile already allowed.
    void AllowWrites(uint16_t offset, unsigned width, uint32_t mask) {
        // ORs the new mask in, so bits the profile made writable stay writable.
        SetWriteMask(offset, width, WriteMask(offset, width) | mask);
    }

protected:
    // Any offset notifies: Changed recomputes every placement instead of checking which register
    // was hit.
    void OnConfigWrite(uint16_t, unsigned) override {
        if (changed_) changed_();
    }

private:
    std::function<void()> changed_;
    bool hidden_ = false;
};

// Plain byte registers behind ports or memory, telling the chipset about writes.
class PlainRegisters final : public PortDevice, public MmioDevice {
public:
    // All bytes start at zero; the callback receives the offset the write started at.
    PlainRegisters(size_t size, std::function<void(uint64_t)> written) : bytes_(size, 0), written_(std::move(written)) {}
    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override { return Read(offset, width, value); }
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override { return Write(offset, width, value); }
    bool MmioRead(uint64_t offset, unsigned width, uint32_t* value) override { return Read(offset, width, value); }
    bool MmioWrite(uint64_t offset, unsigned width, uint32_t value) override { return Write(offset, width, value); }
    uint32_t Get(uint64_t offset, unsigned width) const {
        uint32_t v = 0;
        // Little-endian assembly, e.g. bytes 0x34, 0x12 read at width 2 give 0x1234; bytes past
        // the end read as zero.
        for (unsigned i = 0; i < width && offset + i < bytes_.size(); ++i) v |= uint32_t{bytes_[offset + i]} << (8 * i);
        return v;
    }
    void Set(uint64_t offset, unsigned width, uint32_t value) {
        // Bytes past the end are silently dropped.
        for (unsigned i = 0; i < width && offset + i < bytes_.size(); ++i)
            bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }

private:
    bool Read(uint64_t offset, unsigned width, uint32_t* value) {
        *value = Get(offset, width);
        // Every access inside the attached range is claimed.
        return true;
    }
    bool Write(uint64_t offset, unsigned width, uint32_t value) {
        Set(offset, width, value);
        // Notified after the bytes are stored, so the callback reads the new value.
        if (written_) written_(offset);
        return true;
    }
    std::vector<uint8_t> bytes_;
    std::function<void(uint64_t)> written_;
};

// Maps a profile family name to the host layout name passed to FindSmbusHostLayout; sis964 and
// sis965 share the sis layout.
struct ChipsetInfo {
    const char* family;
    const char* host;  // layout family
};

const ChipsetInfo kChipsets[] = {
    {"intel", "intel"}, {"amd", "amd"}, {"via", "via"}, {"serverworks", "serverworks"}, {"uli", "uli"},
    {"sis", "sis"},     {"sis964", "sis"}, {"sis965", "sis"}, {"sis968", "sis968"}, {"nvidia", "nvidia"},
    {"sch", "sch"},
};

// Must be owned by a shared_ptr before Install, since Install calls shared_from_this.
class Chipset final : public SmbusChipset, public std::enable_shared_from_this<Chipset> {
public:
    Chipset(Machine& machine, std::shared_ptr<SmbusBus> bus, SmbusControllerSpec spec, const SmbusHostLayout& layout)
        : machine_(machine), bus_(std::move(bus)), spec_(std::move(spec)), layout_(layout) {}

    bool Install(std::string* error);

    // Hosts that are not decoded now are left out, so the list can be empty.
    std::vector<std::pair<uint16_t, std::shared_ptr<SmbusHost>>> Decoded() override {
        std::vector<std::pair<uint16_t, std::shared_ptr<SmbusHost>>> out;
        for (const Host& h : hosts_)
            if (h.attachedAt) out.emplace_back(*h.attachedAt, h.host);
        return out;
    }

private:
    struct Host {
        std::shared_ptr<SmbusHost> host;
        // Port the host is attached at now; empty while not decoded or when attaching failed.
        std::optional<uint16_t> attachedAt;
    };

    std::shared_ptr<WatchedPciFunction> Watch(const PciLocation& at, std::string* error);
    void Changed();
    // Where each controller's registers belong now (nothing: not decoded).
    std::vector<std::optional<uint16_t>> Bases();
    bool StartAllowed();
    void PlacePmPorts();
    void PlaceRcba();
    void ApplyDisable();
    uint32_t Cfg(const std::shared_ptr<WatchedPciFunction>& f, uint16_t offset, unsigned width) const {
        return f ? f->Get(offset, width) : 0;
    }

    Machine& machine_;
    std::shared_ptr<SmbusBus> bus_;
    SmbusControllerSpec spec_;
    const SmbusHostLayout& layout_;
    std::weak_ptr<WatchedPciFunction> self_, lpc_;
    std::vector<Host> hosts_;
    std::shared_ptr<PlainRegisters> pmPorts_;  // intel with an LPC bridge
    std::optional<uint16_t> pmAt_;
    std::shared_ptr<PlainRegisters> rcba_;     // intel, disable=fd: kept while the block is not decoded
    std::optional<uint64_t> rcbaAt_;
    std::shared_ptr<PlainRegisters> amdPm_;    // amd
    // Set while Changed runs, so nested calls return at once.
    bool busy_ = false;
};

std::shared_ptr<WatchedPciFunction> Chipset::Watch(const PciLocation& at, std::string* error) {
    // Only a BasicPciFunction can be copied into a watched one; any other kind is rejected.
    auto basic = std::dynamic_pointer_cast<BasicPciFunction>(machine_.GetPciFunction(at.bus, at.device, at.function));
    if (!basic) {
        if (error) *error = "no PCI function at " + Where(at) + " for the SMBus controller";
        return nullptr;
    }
    // The machine's functions own the chipset through their listeners; it
    // holds them weakly in turn.
    std::shared_ptr<Chipset> owner = shared_from_this();
    auto watched = std::make_shared<WatchedPciFunction>(*basic, [owner]() { owner->Changed(); });
    // Replaces the function at the same location, so later configuration accesses reach the
    // watched copy.
    machine_.AddPciFunction(at.bus, at.device, at.function, watched);
    return watched;
}

bool Chipset::Install(std::string* error) {
    const std::string& family = spec_.family;
    auto self = Watch(spec_.at, error);
    if (!self) return false;
    self_ = self;
    std::shared_ptr<WatchedPciFunction> lpc;
    if (spec_.lpc) {
        lpc = Watch(*spec_.lpc, error);
        if (!lpc) return false;
        lpc_ = lpc;
    }
    // One host unless the nvidia branch lists several bases.
    size_t hostCount = 1;
    if (family == "intel") {
        // When BAR 4 holds neither a base nor an I/O marker, gives the function an I/O BAR 4 sized
        // to the layout's ports, at base 0.
        if (self->BarBase(4) == 0 && (self->Get(0x20, 4) & 1) == 0) self->SetBar(4, BarKind::Io, 0, layout_.ports);
        self->AllowWrites(0x40, 1, 0x1F);
        if (lpc) {
            lpc->AllowWrites(0x40, 2, 0xFF80);
            if (spec_.disable == "f2") lpc->AllowWrites(0xF2, 1, 0xFF);
            if (spec_.disable == "fd") lpc->AllowWrites(0xF0, 4, 0xFFFFC001);
            // Created here but attached only by PlacePmPorts, once PMBASE holds a non-zero base.
            pmPorts_ = std::make_shared<PlainRegisters>(kPmPorts, nullptr);
            // Sets the disable bit before the first Changed, so ApplyDisable hides the function
            // from the start.
            if (spec_.hidden && spec_.disable == "f2") lpc->Set(0xF2, 1, lpc->Get(0xF2, 1) | kFunctionDisableSmbus);
            if (spec_.hidden && spec_.disable == "fd") {
                // Creates the root complex block and decodes it if RCBA is already enabled; the FD
                // bit is stored even while the block is not decoded.
                PlaceRcba();
                rcba_->Set(kRcbaFd, 4, rcba_->Get(kRcbaFd, 4) | kFunctionDisableSmbus);
            }
        }
    } else if (family == "amd") {
        // Weak because the chipset owns amdPm_; a strong capture would form a cycle through it.
        std::weak_ptr<Chipset> weak = shared_from_this();
        amdPm_ = std::make_shared<PlainRegisters>(kAmdPmSize, [weak](uint64_t) {
            if (auto chipset = weak.lock()) chipset->Changed();
        });
        if (!machine_.AttachMmio(kAmdPmBase, kAmdPmSize, amdPm_)) {
            if (error) *error = "the AMD PM registers at 0xFED80300 overlap memory";
            return false;
        }
        self->AllowWrites(0x90, 2, 0xFFF1);
        const uint16_t base = spec_.base.value_or(0);
        if (spec_.decode == "pci") {
            // Written only when the profile gave a base, e.g. 0x0B00 becomes 0x0B01; Bases masks
            // bit 0 off again.
            if (spec_.base) self->Set(0x90, 2, base ? (base & 0xFFF0) | 1 : 0);
        } else if (spec_.decode == "pm2c") {
            // e.g. base 0x0B00 stores 0x0B01: the base bits with the enable bit.
            amdPm_->Set(0x2C, 4, base ? (base & 0xFFE0) | 1 : 0);
        } else {
            // Any other decode value is treated as pm00: e.g. 0x0B00 stores 0x0B10; low base bits
            // are lost.
            amdPm_->Set(0x00, 2, base ? (base & 0xFF00) | 0x10 : 0);
        }
    } else if (family == "via") {
        self->AllowWrites(0xD0, 2, 0xFFF0);
        self->AllowWrites(0xD2, 1, 0xFF);
    } else if (family == "serverworks") {
        self->AllowWrites(0x90, 2, 0xFFF0);
        self->AllowWrites(0xD2, 1, 0xFF);
    } else if (family == "uli") {
        self->AllowWrites(0x80, 2, 0xFFF3);
    } else if (family == "sis") {
        if (self->BarBase(4) == 0 && (self->Get(0x20, 4) & 1) == 0) self->SetBar(4, BarKind::Io, 0, layout_.ports);
        self->AllowWrites(0x40, 1, 0xFF);
        if (lpc) lpc->AllowWrites(0x77, 1, 0xFF);
    } else if (family == "sis964" || family == "sis965") {
        self->AllowWrites(0x74, 2, 0xFF80);
        self->AllowWrites(0x76, 1, 0xFF);
    } else if (family == "sis968") {
        self->AllowWrites(0x9A, 2, 0xFF03);
    } else if (family == "nvidia") {
        // spec_ is the chipset's own copy, so filling in the default does not touch the caller's
        // description.
        if (spec_.bases.empty()) spec_.bases = {0x50, 0x54};
        for (uint8_t offset : spec_.bases) self->AllowWrites(offset, 2, 0xFFC0);
        hostCount = spec_.bases.size();
    } else if (family == "sch") {
        self->AllowWrites(0x40, 4, 0x8000FFC0);
    }

    for (size_t i = 0; i < hostCount; ++i) {
        auto host = std::make_shared<SmbusHost>(layout_, bus_);
        std::weak_ptr<Chipset> weak = shared_from_this();
        // With the chipset gone the gate lets transfers start.
        host->SetStartGate([weak]() {
            auto chipset = weak.lock();
            return !chipset || chipset->StartAllowed();
        });
        hosts_.push_back({std::move(host), std::nullopt});
    }
    // Changed ignores calls until hosts_ exists, so this is the first placement, taken from the
    // starting values.
    Changed();
    return true;
}

bool Chipset::StartAllowed() {
    auto self = self_.lock();
    // A missing function reads as 0 through Cfg, so intel and sis then refuse to start.
    if (spec_.family == "intel" || spec_.family == "sis") return (Cfg(self, 0x40, 1) & 1) != 0;
    return true;
}

std::vector<std::optional<uint16_t>> Chipset::Bases() {
    auto self = self_.lock();
    const std::string& family = spec_.family;
    auto io = [](uint32_t base) { return static_cast<uint16_t>(base); };
    std::vector<std::optional<uint16_t>> out(hosts_.size());
    // A hidden or missing function yields no bases, so Changed detaches every host.
    if (!self || self->Hidden()) return out;
    if (family == "intel" || family == "sis") {
        const uint64_t base = self->BarBase(4);
        // Also needs the I/O enable bit 0 of the command register.
        if ((Cfg(self, 0x04, 1) & 1) && base) out[0] = io(static_cast<uint32_t>(base));
    } else if (family == "amd") {
        uint32_t base = 0;
        if (spec_.decode == "pci") {
            base = Cfg(self, 0x90, 2) & 0xFFF0;
        } else if (spec_.decode == "pm2c") {
            const uint32_t v = amdPm_->Get(0x2C, 4);
            if (v & 1) base = v & 0xFFE0;
        } else {
            const uint32_t v = amdPm_->Get(0x00, 2);
            if (v & 0x10) base = v & 0xFF00;
        }
        if (base) out[0] = io(base);
    } else if (family == "via" || family == "serverworks") {
        const uint16_t offset = family == "via" ? 0xD0 : 0x90;
        const uint32_t base = Cfg(self, offset, 2) & 0xFFF0;
        if ((Cfg(self, 0xD2, 1) & 1) && base) out[0] = io(base);
    } else if (family == "uli") {
        const uint32_t base = Cfg(self, 0x80, 2) & 0xFFF0;
        if (base) out[0] = io(base);
    } else if (family == "sis964" || family == "sis965") {
        const uint32_t acpi = Cfg(self, 0x74, 2) & 0xFF80;
        // e.g. an ACPI base of 0x0800 puts sis964 at 0x08E0 and sis965 at 0x08D0.
        if ((Cfg(self, 0x76, 1) & 3) == 3 && acpi) out[0] = io(acpi + (family == "sis964" ? 0xE0 : 0xD0));
    } else if (family == "sis968") {
        const uint32_t v = Cfg(self, 0x9A, 2);
        // e.g. 0x0B03 decodes at 0x0B00; 0x0B01 does not decode.
        if ((v & 3) == 3 && (v & 0xFF00)) out[0] = io(v & 0xFF00);
    } else if (family == "nvidia") {
        for (size_t i = 0; i < spec_.bases.size(); ++i) {
            // Each listed base decodes independently; host i follows the i-th offset.
            const uint32_t base = Cfg(self, spec_.bases[i], 2) & 0xFFC0;
            if (base) out[i] = io(base);
        }
    } else if (family == "sch") {
        const uint32_t v = Cfg(self, 0x40, 4);
        if ((v & 0x80000000) && (v & 0xFFC0)) out[0] = io(v & 0xFFC0);
    }
    return out;
}

void Chipset::PlacePmPorts() {
    auto lpc = lpc_.lock();
    if (!pmPorts_ || !lpc) return;
    // e.g. PMBASE 0x0401 places the block at 0x0400.
    const uint32_t v = lpc->Get(0x40, 2) & 0xFF80;
    const std::optional<uint16_t> at = v ? std::optional<uint16_t>(static_cast<uint16_t>(v)) : std::nullopt;
    if (at == pmAt_) return;
    machine_.DetachPorts(pmPorts_.get());
    pmAt_.reset();
    // A failed attach leaves pmAt_ empty, so the next Changed tries again.
    if (at && machine_.AttachPorts(*at, kPmPorts, pmPorts_)) pmAt_ = at;
}

void Chipset::PlaceRcba() {
    auto lpc = lpc_.lock();
    if (!lpc || spec_.disable != "fd") return;
    const uint32_t v = lpc->Get(0xF0, 4);
    // e.g. RCBA 0xFED1C001 decodes at 0xFED1C000; with bit 0 clear or a zero base nothing is
    // decoded.
    const std::optional<uint64_t> at = (v & 1) && (v & 0xFFFFC000) ? std::optional<uint64_t>(v & 0xFFFFC000)
                                                                     : std::nullopt;
    if (!rcba_) {
        std::weak_ptr<Chipset> weak = shared_from_this();
        rcba_ = std::make_shared<PlainRegisters>(kRcbaSize, [weak](uint64_t offset) {
            auto chipset = weak.lock();
            // Writes overlapping 0x3418..0x341B count, e.g. a byte write at 0x341A, judged by
            // start offset only.
            if (chipset && offset + 3 >= kRcbaFd && offset <= kRcbaFd + 3) chipset->Changed();
        });
    }
    if (at == rcbaAt_) return;
    machine_.DetachMmio(rcba_.get());
    rcbaAt_.reset();
    // Contents survive moves because the same block is reattached.
    if (at && machine_.AttachMmio(*at, kRcbaSize, rcba_)) rcbaAt_ = at;
}

void Chipset::ApplyDisable() {
    auto self = self_.lock();
    auto lpc = lpc_.lock();
    // Without an LPC bridge the function is never hidden.
    if (!self || !lpc) return;
    bool hidden = false;
    if (spec_.family == "intel" && spec_.disable == "f2") hidden = (lpc->Get(0xF2, 1) & kFunctionDisableSmbus) != 0;
    if (spec_.family == "intel" && spec_.disable == "fd") {
        // The FD bit hides the function only while the root complex block is decoded.
        hidden = rcbaAt_ && rcba_ && (rcba_->Get(kRcbaFd, 4) & kFunctionDisableSmbus) != 0;
    }
    if (spec_.family == "sis") hidden = (lpc->Get(0x77, 1) & 0x10) != 0;
    self->SetHidden(hidden);
}

// Something that moves, enables or hides a controller was written: put every
// register block where the chipset now decodes it.
void Chipset::Changed() {
    // Ignores calls during Install, before the hosts exist, and nested calls while a pass runs.
    if (busy_ || hosts_.empty()) return;
    busy_ = true;
    // Placement comes before ApplyDisable, which reads rcbaAt_, and ApplyDisable before Bases,
    // which skips a hidden function.
    PlacePmPorts();
    PlaceRcba();
    ApplyDisable();
    std::vector<std::optional<uint16_t>> bases = Bases();
    for (size_t i = 0; i < hosts_.size(); ++i) {
        Host& h = hosts_[i];
        if (bases[i] == h.attachedAt) continue;
        machine_.DetachPorts(h.host.get());
        h.attachedAt.reset();
        // A failed attach leaves attachedAt empty, so the next Changed retries.
        if (bases[i] && machine_.AttachPorts(*bases[i], h.host->Layout().ports, h.host)) h.attachedAt = bases[i];
    }
    busy_ = false;
}

}  // namespace

bool IsSmbusChipset(const std::string& family) {
    return std::any_of(std::begin(kChipsets), std::end(kChipsets),
                       [&](const ChipsetInfo& c) { return family == c.family; });
}

std::shared_ptr<SmbusChipset> InstallSmbusController(Machine& machine, std::shared_ptr<SmbusBus> bus,
                                                     const SmbusControllerSpec& spec, std::string* error) {
    const ChipsetInfo* info = nullptr;
    // Names in kChipsets are distinct, so at most one entry matches.
    for (const ChipsetInfo& c : kChipsets)
        if (spec.family == c.family) info = &c;
    const SmbusHostLayout* layout = info ? FindSmbusHostLayout(info->host) : nullptr;
    // A null bus reports the same unknown-family message.
    if (!layout || !bus) {
        if (error) *error = "unknown SMBus controller family '" + spec.family + "'";
        return nullptr;
    }
    // Created with make_shared so Install can call shared_from_this.
    auto chipset = std::make_shared<Chipset>(machine, std::move(bus), spec, *layout);
    if (!chipset->Install(error)) return nullptr;
    return chipset;
}

}  // namespace sim
