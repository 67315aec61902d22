/*
 * Models SMBus host controllers at register level: each controller is a 256-byte register array
 * whose meaning comes from one entry of a per-family layout table. Port accesses are split into
 * byte accesses, each counting one microsecond and first letting a due transaction finish. A
 * control write that starts a transaction builds an SmbusTransfer from the registers, runs the
 * bus's address phase and usually its data phase at once, and records a Pending completion time;
 * Complete later copies read data back and sets done or error. Byte-by-byte blocks keep a Bytewise
 * record and move one byte each time software clears byte-done. The recursive lock guards all of
 * this state.
 */
#include "sim/Smbushost.h"

#include <algorithm>

#include "platform/Clock.h"

namespace sim {

namespace {

using P = SmbusProtocol;
using D = SmbusDirection;

// Start values of the PIIX4-style control register: bits 2-4 (bits 3-5 on
// ULi) number the protocol, the direction is bit 0 of the address.
const std::vector<SmbusProtocolCode> kStandardCodes = {
    {2, P::ByteData, D::FromAddress}, {3, P::WordData, D::FromAddress}, {5, P::Block, D::FromAddress}};

// A zero status mask means the family lacks that bit: inUse 0 makes the status read's OR a no-op,
// byteDone 0 never triggers the byte handshake, and busy 0 leaves only pending_ and bytewise_ to
// tell that a transaction runs.
const SmbusHostLayout kLayouts[] = {
    {.family = "intel", .ports = 32, .status = 0, .control = 2, .command = 3, .address = 4, .data0 = 5, .data1 = 6,
     .readData = 5, .count = 5, .blockData = 7, .block = SmbusBlockMode::Auxiliary, .aux = 0x0D,
     .busy = 0x01, .done = 0x02, .error = 0x04, .byteDone = 0x80, .inUse = 0x40, .clear = 0xFE,
     .start = 0x40, .shift = 2, .codeMask = 7, .codes = kStandardCodes},
    {.family = "amd", .ports = 16, .status = 0, .control = 2, .command = 3, .address = 4, .data0 = 5, .data1 = 6,
     .readData = 5, .count = 5, .blockData = 7, .block = SmbusBlockMode::Buffer, .aux = 0,
     .busy = 0x01, .done = 0x02, .error = 0x04, .byteDone = 0, .inUse = 0, .clear = 0xFE,
     .start = 0x40, .shift = 2, .codeMask = 7, .codes = kStandardCodes},
    {.family = "via", .ports = 16, .status = 0, .control = 2, .command = 3, .address = 4, .data0 = 5, .data1 = 6,
     .readData = 5, .count = 5, .blockData = 7, .block = SmbusBlockMode::Buffer, .aux = 0,
     .busy = 0x01, .done = 0x02, .error = 0x04, .byteDone = 0, .inUse = 0, .clear = 0xFE,
     .start = 0x40, .shift = 2, .codeMask = 7, .codes = kStandardCodes},
    {.family = "serverworks", .ports = 16, .status = 0, .control = 2, .command = 3, .address = 4, .data0 = 5,
     .data1 = 6, .readData = 5, .count = 5, .blockData = 7, .block = SmbusBlockMode::Buffer, .aux = 0,
     .busy = 0x01, .done = 0x02, .error = 0x04, .byteDone = 0, .inUse = 0, .clear = 0xFE,
     .start = 0x40, .shift = 2, .codeMask = 7, .codes = kStandardCodes},
    {.family = "uli", .ports = 16, .status = 0, .control = 2, .command = 3, .address = 4, .data0 = 5, .data1 = 6,
     .readData = 5, .count = 5, .blockData = 7, .block = SmbusBlockMode::ByteByByte, .aux = 0,
     .busy = 0x01, .done = 0x02, .error = 0x04, .byteDone = 0x80, .inUse = 0, .clear = 0xFE,
     .start = 0x40, .shift = 3, .codeMask = 7, .codes = kStandardCodes},
    {.family = "sis", .ports = 32, .status = 0, .control = 3, .command = 5, .address = 4, .data0 = 8, .data1 = 9,
     .readData = 8, .count = 7, .blockData = 8, .block = SmbusBlockMode::None, .aux = 0,
     .busy = 0x01, .done = 0x08, .error = 0x02, .byteDone = 0, .inUse = 0, .clear = 0xFE,
     .start = 0x10, .shift = 0, .codeMask = 7, .codes = kStandardCodes},
    {.family = "sis968", .ports = 64, .status = 0, .control = 3, .command = 5, .address = 4, .data0 = 8, .data1 = 9,
     .readData = 0x10, .count = 7, .blockData = 0x10, .block = SmbusBlockMode::Window, .aux = 0,
     .busy = 0x01, .done = 0x08, .error = 0x02, .byteDone = 0, .inUse = 0, .clear = 0xFE,
     .start = 0x10, .shift = 0, .codeMask = 7, .codes = kStandardCodes},
    // The protocol register starts a transaction with any non-zero write; its
    // code carries the direction.
    {.family = "nvidia", .ports = 64, .status = 1, .control = 0, .command = 3, .address = 2, .data0 = 4, .data1 = 5,
     .readData = 4, .count = 0x24, .blockData = 4, .block = SmbusBlockMode::Window, .aux = 0,
     .busy = 0, .done = 0x80, .error = 0x10, .byteDone = 0, .inUse = 0, .clear = 0xFF,
     .start = 0, .shift = 0, .codeMask = 0xF,
     .codes = {{0x6, P::ByteData, D::Write}, {0x7, P::ByteData, D::Read}, {0x8, P::WordData, D::Write},
               {0x9, P::WordData, D::Read}, {0xA, P::Block, D::Write}, {0xB, P::Block, D::Read}}},
    {.family = "sch", .ports = 64, .status = 1, .control = 0, .command = 5, .address = 4, .data0 = 6, .data1 = 7,
     .readData = 6, .count = 6, .blockData = 0x20, .block = SmbusBlockMode::Window, .aux = 0,
     .busy = 0x08, .done = 0x01, .error = 0x02, .byteDone = 0, .inUse = 0, .clear = 0x07,
     .start = 0x10, .shift = 0, .codeMask = 7, .codes = kStandardCodes},
};

// Tested only by BlockMode, and only for layouts whose block mode is Auxiliary.
constexpr uint8_t kE32B = 0x02;

}  // namespace

// A linear search that returns a pointer into the static table, so the layout outlives any host
// that keeps a reference to it.
const SmbusHostLayout* FindSmbusHostLayout(std::string_view family) {
    for (const SmbusHostLayout& layout : kLayouts)
        if (family == layout.family) return &layout;
    return nullptr;
}

// layout_ is a reference, so the caller must keep the layout alive as long as the host; entries
// returned by FindSmbusHostLayout always are.
SmbusHost::SmbusHost(const SmbusHostLayout& layout, std::shared_ptr<SmbusBus> bus)
    : layout_(layout), bus_(std::move(bus)) {}

// The gate is called under the lock at each start; a refusal sets no status bit and leaves the
// written control value in place.
void SmbusHost::SetStartGate(std::function<bool()> gate) {
    std::lock_guard guard(lock_);
    gate_ = std::move(gate);
}

// Example: at 5 ms with 300 accesses this is 5300 us, so a 25 ms time-out can pass through about
// 25000 polls even while the process clock stands still.
uint64_t SmbusHost::NowUs() const { return platform::NowMs() * 1000 + accesses_; }

SmbusBlockMode SmbusHost::BlockMode() const {
    if (layout_.block != SmbusBlockMode::Auxiliary) return layout_.block;
    // The bit is read anew at each call, so start, completion and every data port access see
    // whatever E32B holds at that moment.
    return (regs_[layout_.aux] & kE32B) ? SmbusBlockMode::Buffer : SmbusBlockMode::ByteByByte;
}

bool SmbusHost::PortRead(uint16_t offset, unsigned width, uint32_t* value) {
    std::lock_guard guard(lock_);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint32_t at = uint32_t{offset} + i;
        // Bytes are packed low first: a 16-bit read at offset 5 returns register 5 in bits 0-7 and
        // register 6 in bits 8-15. Each byte goes through ReadByte's side effects; bytes past
        // `ports` read 0xFF and have none.
        v |= uint32_t{at < layout_.ports ? ReadByte(static_cast<uint8_t>(at)) : uint8_t{0xFF}} << (8 * i);
    }
    *value = v;
    // Always reports the access as handled, even when every byte lies beyond the decoded ports.
    return true;
}

bool SmbusHost::PortWrite(uint16_t offset, unsigned width, uint32_t value) {
    std::lock_guard guard(lock_);
    for (unsigned i = 0; i < width; ++i) {
        uint32_t at = uint32_t{offset} + i;
        // Bytes go low first, so a 16-bit write at intel offset 2 starts the transaction before
        // the command register 3 takes its new value; bytes past `ports` are dropped.
        if (at < layout_.ports) WriteByte(static_cast<uint8_t>(at), static_cast<uint8_t>(value >> (8 * i)));
    }
    return true;
}

uint8_t SmbusHost::Peek(uint8_t offset) {
    std::lock_guard guard(lock_);
    // Lets a due transaction complete but adds no access, leaves the in-use bit and buffer index
    // alone and returns the raw register, start bit included.
    Advance();
    return regs_[offset];
}

void SmbusHost::Advance() {
    // pending_ is emptied before Complete runs, so afterwards Running depends on bytewise_ alone
    // and ByteDoneCleared accepts byte handshakes.
    if (pending_ && NowUs() >= pending_->atUs) {
        Pending pending = std::move(*pending_);
        pending_.reset();
        Complete(pending);
    }
}

uint8_t SmbusHost::ReadByte(uint8_t offset) {
    // Counted before Advance, so each poll of the status register itself moves the clock toward
    // the completion time.
    ++accesses_;
    Advance();
    const SmbusHostLayout& l = layout_;
    if (offset == l.status) {
        uint8_t v = regs_[offset];
        // The caller gets the value from before the OR: the first read after software clears
        // in-use shows it 0, every later read shows it 1.
        regs_[offset] |= l.inUse;
        return v;
    }
    if (offset == l.control) {
        // Reading control rewinds the buffer so the next data port access starts at byte 0; the
        // start bit always reads back clear.
        if (BlockMode() == SmbusBlockMode::Buffer) index_ = 0;
        return static_cast<uint8_t>(regs_[offset] & ~l.start);
    }
    // The modulo keeps accesses inside the 32-byte buffer: the 33rd read returns byte 0 again, and
    // index_ wrapping at 256 stays consistent because 256 is a multiple of 32.
    if (offset == l.blockData && BlockMode() == SmbusBlockMode::Buffer) return buffer_[index_++ % kBlockMax];
    return regs_[offset];
}

void SmbusHost::WriteByte(uint8_t offset, uint8_t value) {
    ++accesses_;
    Advance();
    const SmbusHostLayout& l = layout_;
    if (offset == l.status) {
        // Taken before the clear below: the handshake fires only when byte-done was set and
        // software wrote 1 to it.
        const bool byteDoneCleared = l.byteDone && (regs_[offset] & l.byteDone) && (value & l.byteDone);
        // Write-one-to-clear limited by the clear mask; with intel's 0xFE, software can never
        // clear bit 0 (busy).
        regs_[offset] &= static_cast<uint8_t>(~(value & l.clear));
        if (byteDoneCleared) ByteDoneCleared();
        return;
    }
    // In Buffer mode the data port fills buffer_ and leaves regs_[blockData] unchanged.
    if (offset == l.blockData && BlockMode() == SmbusBlockMode::Buffer) {
        buffer_[index_++ % kBlockMax] = value;
        return;
    }
    regs_[offset] = value;
    // Example: intel value 0x48 has start 0x40 set and code (0x48 >> 2) & 7 = 2, byte data; nvidia
    // has start 0, so any non-zero write starts and a write of 0 only stores.
    if (offset == l.control && (l.start ? (value & l.start) != 0 : value != 0)) Start(value);
}

void SmbusHost::Start(uint8_t value) {
    const SmbusHostLayout& l = layout_;
    // An ignored start changes no status bit.
    if (Running() || (gate_ && !gate_())) return;
    // Example for uli, shift 3: 0x50 >> 3 = 10, 10 & 7 = 2, byte data.
    const uint8_t code = static_cast<uint8_t>((value >> l.shift) & l.codeMask);
    auto found = std::find_if(l.codes.begin(), l.codes.end(), [&](const SmbusProtocolCode& c) { return c.code == code; });
    const SmbusBlockMode mode = BlockMode();
    // An unknown code, or a block where blocks are not modelled, sets error at once without ever
    // setting busy.
    if (found == l.codes.end() || (found->protocol == SmbusProtocol::Block && mode == SmbusBlockMode::None)) {
        regs_[l.status] |= l.error;
        return;
    }

    SmbusTransfer t;
    t.address = regs_[l.address];
    // With FromAddress, bit 0 of the address register gives the direction, e.g. 0xA1 reads and
    // 0xA0 writes; other codes carry it themselves.
    t.read = found->direction == SmbusDirection::FromAddress ? (t.address & 1) != 0
                                                              : found->direction == SmbusDirection::Read;
    t.protocol = found->protocol;
    t.command = regs_[l.command];
    size_t total = 0;
    if (!t.read) {
        switch (t.protocol) {
        case SmbusProtocol::ByteData: t.data = {regs_[l.data0]}; break;
        case SmbusProtocol::WordData: t.data = {regs_[l.data0], regs_[l.data1]}; break;
        case SmbusProtocol::Block: {
            // count is one byte, so the byte-by-byte limit of 255 only rejects 0; the other modes
            // accept 1 to 32.
            total = regs_[l.count];
            const size_t limit = mode == SmbusBlockMode::ByteByByte ? 255 : kBlockMax;
            if (total == 0 || total > limit) {
                regs_[l.status] |= l.error;
                return;
            }
            // Takes the first `total` bytes of buffer_, however many software actually wrote since
            // the last rewind.
            if (mode == SmbusBlockMode::Buffer)
                t.data.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
            else if (mode == SmbusBlockMode::Window)
                for (size_t i = 0; i < total; ++i) t.data.push_back(regs_[(l.blockData + i) & 0xFF]);
            else
                t.data = {regs_[l.blockData]};  // the first byte; the others follow one by one
            break;
        }
        }
    }

    // Busy is set before the bus is asked, so it shows for as long as pending_ waits.
    regs_[l.status] |= l.busy;
    SmbusAddressed addressed = bus_->Address(t);
    Pending pending;
    // Example: a 3 ms fault delay at 10000 us completes at 13000 us.
    pending.atUs = NowUs() + uint64_t{addressed.delayMs} * 1000;
    // A held bus never answers: the host waits out its full time-out and then reports error.
    if (addressed.answer == SmbusAnswer::Hold) {
        pending.atUs = NowUs() + uint64_t{kTimeoutMs} * 1000;
        pending.error = true;
    } else if (addressed.answer == SmbusAnswer::Nack) {
        pending.error = true;
    } else if (t.protocol == SmbusProtocol::Block && mode == SmbusBlockMode::ByteByByte) {
        Bytewise bytewise;
        if (t.read) bus_->Move(t, addressed);
        bytewise.addressed = addressed;
        bytewise.total = total;
        bytewise.transfer = t;
        bytewise_ = std::move(bytewise);
        pending.step = Step::FirstByte;
    } else {
        // The data phase happens at start even when the answer is delayed; only the status change
        // waits for atUs.
        bus_->Move(t, addressed);
        pending.transfer = std::move(t);
    }
    // A late answer beyond the SMBus time-out is one the host no longer waits for.
    if (pending.atUs > NowUs() + uint64_t{kTimeoutMs} * 1000) {
        pending.atUs = NowUs() + uint64_t{kTimeoutMs} * 1000;
        pending.error = true;
        // Drops any byte-by-byte state so nothing of the abandoned block survives; a read may
        // already have reached the device.
        bytewise_.reset();
    }
    pending_ = std::move(pending);
    // With no delay atUs equals now, so the transaction completes inside the starting write and
    // the next status read shows done.
    Advance();
}

void SmbusHost::Complete(Pending& pending) {
    const SmbusHostLayout& l = layout_;
    if (pending.error) {
        bytewise_.reset();
        EndWith(true);
        return;
    }
    if (pending.step == Step::FirstByte) {
        if (!bytewise_) return;
        Bytewise& b = *bytewise_;
        if (b.transfer.read) {
            // The count first: a block of none cannot be handed out a byte at a time.
            regs_[l.count] = b.transfer.announced;
            if (b.transfer.data.empty()) {
                bytewise_.reset();
                EndWith(true);
                return;
            }
            regs_[l.blockData] = b.transfer.data[0];
        }
        // Asks software for the next byte on a write, or to take the byte in the data port on a
        // read; the transaction stays open until ByteDoneCleared ends it.
        regs_[l.status] |= l.byteDone;
        return;
    }
    const SmbusTransfer& t = pending.transfer;
    if (t.read) {
        switch (t.protocol) {
        // Bytes the device did not supply read as 0xFF.
        case SmbusProtocol::ByteData: regs_[l.readData] = t.data.empty() ? 0xFF : t.data[0]; break;
        case SmbusProtocol::WordData:
            regs_[l.readData] = t.data.size() > 0 ? t.data[0] : 0xFF;
            // The high byte lands in the next register, wrapping at 256.
            regs_[(l.readData + 1) & 0xFF] = t.data.size() > 1 ? t.data[1] : 0xFF;
            break;
        case SmbusProtocol::Block: {
            // A count over 32 ends with error and leaves the count register untouched; a count of
            // 0 stores 0 and ends with done.
            if (t.announced > kBlockMax) {
                EndWith(true);
                return;
            }
            regs_[l.count] = t.announced;
            // Example: announced 10 with 4 bytes received copies 4 bytes, and the rest of the
            // buffer or window keeps its old contents.
            const size_t n = std::min<size_t>(t.announced, t.data.size());
            if (BlockMode() == SmbusBlockMode::Window) {
                for (size_t i = 0; i < n; ++i) regs_[(l.blockData + i) & 0xFF] = t.data[i];
            } else {
                std::copy(t.data.begin(), t.data.begin() + static_cast<std::ptrdiff_t>(n), buffer_.begin());
                index_ = 0;
            }
            break;
        }
        }
    }
    EndWith(false);
}

void SmbusHost::EndWith(bool error) {
    const SmbusHostLayout& l = layout_;
    // Clears busy and byte-done and adds error or done while keeping every other bit, including
    // in-use and earlier errors.
    regs_[l.status] = static_cast<uint8_t>((regs_[l.status] & ~l.busy & ~l.byteDone) | (error ? l.error : l.done));
}

// Software took the byte in the data port (read) or put the next one there
// (write): the next byte moves, or the block ends.
void SmbusHost::ByteDoneCleared() {
    // Acts only inside a byte-by-byte block whose first-byte step has completed.
    if (!bytewise_ || pending_) return;
    const SmbusHostLayout& l = layout_;
    Bytewise& b = *bytewise_;
    if (b.transfer.read) {
        // Example, a 3-byte read: byte 0 is placed at the first step, the first two clears place
        // bytes 1 and 2, and the third clear ends the block.
        if (++b.index < b.transfer.data.size()) {
            regs_[l.blockData] = b.transfer.data[b.index];
            regs_[l.status] |= l.byteDone;
            return;
        }
    } else {
        // Example, a 3-byte write: byte 0 was taken at start, two clears append bytes 1 and 2 from
        // the data port, and the third clear sends the block to the device.
        if (b.transfer.data.size() < b.total) {
            b.transfer.data.push_back(regs_[l.blockData]);
            regs_[l.status] |= l.byteDone;
            return;
        }
        bus_->Move(b.transfer, b.addressed);
    }
    bytewise_.reset();
    EndWith(false);
}

}  // namespace sim
