/*
 * Implements the simulated SMBus: a 256-register device, and a bus that maps 8-bit addresses to
 * devices, applies the machine's fault plans and traces transfers. A host calls Address first,
 * which checks the bus hold, faults and the device's own answer, then passes that result to Move,
 * whose data phase reaches only an acknowledging, still attached device. The hold is a single
 * deadline on the bus, so it stalls every address. Each class guards its state with its own mutex.
 */
#include "sim/Smbusslaves.h"

#include <algorithm>

#include "platform/Clock.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// Clears the direction bit so the read and write forms share one slot: 0xA1 and 0xA0 both become
// 0xA0.
uint8_t Address8(uint8_t address) { return address & 0xFE; }

// The byte count handed to the fault plan; a block read counts 33, the count byte plus up to 32
// data bytes.
size_t DataSize(const SmbusTransfer& transfer) {
    switch (transfer.protocol) {
    case SmbusProtocol::ByteData: return 1;
    case SmbusProtocol::WordData: return 2;
    case SmbusProtocol::Block: break;
    }
    return transfer.read ? 33 : transfer.data.size();  // a read: the count and up to 32 bytes
}

}  // namespace

// --- Register file ---

SmbusRegisterFile::SmbusRegisterFile(uint8_t blockLength) : blockLength_(blockLength) { blockLengths_.fill(-1); }

void SmbusRegisterFile::Move(SmbusTransfer& t) {
    std::lock_guard guard(lock_);
    // Register indices wrap: a word at command 0xFF reaches registers 0xFF and 0x00.
    auto at = [&](size_t i) -> uint8_t& { return regs_[static_cast<uint8_t>(t.command + i)]; };
    size_t count = 0;
    switch (t.protocol) {
    case SmbusProtocol::ByteData: count = 1; break;
    case SmbusProtocol::WordData: count = 2; break;
    case SmbusProtocol::Block:
        if (t.read) {
            int16_t remembered = blockLengths_[t.command];
            // Precedence: a fixed announce, then the length last written with this command, then
            // the constructor's length. Example: after a 5-byte block write with command 0x10 a
            // read of 0x10 announces 5, while a never-written 0x20 announces the default 32.
            t.announced = announce_ ? *announce_ : remembered >= 0 ? static_cast<uint8_t>(remembered) : blockLength_;
            count = t.announced;
        } else {
            // Block writes store at most 255 bytes and remember that count for later reads of the
            // same command.
            count = std::min<size_t>(t.data.size(), 255);
            blockLengths_[t.command] = static_cast<int16_t>(count);
        }
        break;
    }
    if (t.read) {
        // A read always sends exactly `count` bytes from the registers, none when the count is 0.
        t.data.resize(count);
        for (size_t i = 0; i < count; ++i) t.data[i] = at(i);
    } else {
        count = std::min(count, t.data.size());
        for (size_t i = 0; i < count; ++i) at(i) = t.data[i];
        written_ += count;
    }
}

uint8_t SmbusRegisterFile::Get(uint8_t reg) const {
    std::lock_guard guard(lock_);
    return regs_[reg];
}

void SmbusRegisterFile::Set(uint8_t reg, uint8_t value) {
    std::lock_guard guard(lock_);
    regs_[reg] = value;
}

void SmbusRegisterFile::SetAnnounce(std::optional<uint8_t> count) {
    std::lock_guard guard(lock_);
    announce_ = count;
}

uint64_t SmbusRegisterFile::BytesWritten() const {
    std::lock_guard guard(lock_);
    return written_;
}

// The registers, then each block length as two bytes (0xFFFF: none).
std::string SmbusRegisterFile::SaveState() {
    // 768 bytes in all: 256 registers, then 256 lengths low byte first, with -1 stored as 0xFFFF.
    std::lock_guard guard(lock_);
    std::string data(regs_.begin(), regs_.end());
    for (int16_t length : blockLengths_) {
        auto v = static_cast<uint16_t>(length);
        data.push_back(static_cast<char>(v & 0xFF));
        data.push_back(static_cast<char>(v >> 8));
    }
    return data;
}

bool SmbusRegisterFile::LoadState(const std::string& data) {
    // A wrong size is rejected before anything changes.
    if (data.size() != 256 + 2 * 256) return false;
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < 256; ++i) regs_[i] = static_cast<uint8_t>(data[i]);
    for (size_t i = 0; i < 256; ++i) {
        auto v = static_cast<uint16_t>(static_cast<uint8_t>(data[256 + 2 * i]) |
                                       static_cast<uint8_t>(data[257 + 2 * i]) << 8);
        // 0xFFFF and any length over 255 both load as "nothing written".
        blockLengths_[i] = v == 0xFFFF || v > 255 ? -1 : static_cast<int16_t>(v);
    }
    return true;
}

// --- Bus ---

SmbusBus::SmbusBus(Machine* machine) : machine_(machine) {}

bool SmbusBus::Attach(uint8_t address, std::shared_ptr<SmbusDevice> device) {
    if (!device) return false;
    std::lock_guard guard(lock_);
    // emplace never replaces, so an occupied slot returns false and keeps its device; a null
    // device is refused.
    return devices_.emplace(Address8(address), std::move(device)).second;
}

void SmbusBus::Detach(uint8_t address) {
    std::lock_guard guard(lock_);
    devices_.erase(Address8(address));
}

std::shared_ptr<SmbusDevice> SmbusBus::Find(uint8_t address) {
    std::lock_guard guard(lock_);
    auto it = devices_.find(Address8(address));
    return it == devices_.end() ? nullptr : it->second;
}

bool SmbusBus::Held() {
    std::lock_guard guard(lock_);
    // An expired hold is cleared lazily, the next time anyone asks.
    if (heldUntilMs_ && platform::NowMs() >= *heldUntilMs_) heldUntilMs_.reset();
    return heldUntilMs_.has_value();
}

void SmbusBus::Release() {
    std::lock_guard guard(lock_);
    heldUntilMs_.reset();
}

void SmbusBus::HoldFor(uint32_t ms) {
    // Called with the lock held; 0 means for good, and a new hold only ever pushes the deadline
    // later.
    uint64_t until = ms == 0 ? UINT64_MAX : platform::NowMs() + ms;
    if (!heldUntilMs_ || until > *heldUntilMs_) heldUntilMs_ = until;
}

SmbusAddressed SmbusBus::Address(const SmbusTransfer& t) {
    std::lock_guard guard(lock_);
    SmbusAddressed out;
    if (Held()) {
        out.answer = SmbusAnswer::Hold;
        return out;
    }
    const uint8_t address = Address8(t.address);
    // Without a machine the plan is default-constructed and no fault applies.
    if (machine_) out.plan = machine_->DeviceFaults(Path::Smbus, !t.read, address, address, DataSize(t));
    if (out.plan.hold) {
        HoldFor(out.plan.holdMs);
        out.answer = SmbusAnswer::Hold;
        return out;
    }
    auto it = devices_.find(address);
    out.answer = out.plan.fail || it == devices_.end() ? SmbusAnswer::Nack : it->second->Address(t);
    // Only a found device can answer Hold, so it->second is valid here.
    if (out.answer == SmbusAnswer::Hold) HoldFor(it->second->HoldMs());
    // Nacks are traced as failed; holds are not traced.
    if (out.answer == SmbusAnswer::Nack) Trace(t, false);
    out.delayMs = out.plan.delayMs;
    return out;
}

void SmbusBus::Move(SmbusTransfer& t, const SmbusAddressed& addressed) {
    std::lock_guard guard(lock_);
    auto it = devices_.find(Address8(t.address));
    if (addressed.answer != SmbusAnswer::Ack || it == devices_.end()) return;
    const std::vector<uint8_t>& garbage = addressed.plan.garbageBytes;
    // Garbage on a write replaces the bytes before the device sees them, cycling through the
    // plan's bytes, or zeros when it has none.
    if (!t.read && addressed.plan.garbage)
        for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = garbage.empty() ? 0 : garbage[i % garbage.size()];
    it->second->Move(t);
    if (t.read && addressed.plan.garbage) {
        // A garbled block's count byte is garbled too, and the bytes follow it.
        if (t.protocol == SmbusProtocol::Block && !garbage.empty()) {
            t.announced = garbage[0];
            t.data.resize(t.announced);
        }
        // Data bytes start one past the count byte: garbage {7, 1, 2} gives count 7 and bytes 1,
        // 2, 7, 1, 2, 7, 1.
        for (size_t i = 0; i < t.data.size(); ++i)
            t.data[i] = garbage.empty() ? 0 : garbage[(i + 1) % garbage.size()];
    }
    Trace(t, true);
}

void SmbusBus::Trace(const SmbusTransfer& t, bool ok) {
    if (!machine_) return;
    Access access;
    access.path = Path::Smbus;
    access.write = !t.read;
    access.address = Address8(t.address);
    // A failed transfer records width 0 and value 0; otherwise the first 8 bytes are packed low
    // first and `count` carries the command.
    access.width = static_cast<unsigned>(ok ? t.data.size() : 0);
    access.count = t.command;
    for (size_t i = 0; ok && i < t.data.size() && i < 8; ++i) access.value |= uint64_t{t.data[i]} << (8 * i);
    access.ok = ok;
    machine_->DeviceTrace(access);
}

}  // namespace sim
