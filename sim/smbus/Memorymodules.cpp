/*
 * Models memory-module LED controllers as 256 byte registers. SmbusByteModule::Move takes byte and
 * word transactions, stores each written byte and then calls the maker's Written hook with the
 * lock still held. Block transactions go to Block instead, which by default answers nothing and
 * counts a rejection. Each maker's Written turns particular register writes into an effect
 * snapshot in shown_ plus counters, while V-Color overrides Block instead. Every accessor copies
 * its value under the same lock.
 */
#include "sim/smbus/Memorymodules.h"

#include <algorithm>

#include "platform/Clock.h"

namespace sim {

// --- Byte registers ---

void SmbusByteModule::Move(SmbusTransfer& t) {
    std::lock_guard guard(lock_);
    if (t.protocol == SmbusProtocol::Block) {
        Block(t);
        return;
    }
    // WordData moves two consecutive registers and every other protocol one; the uint8_t cast
    // wraps the register number, so a word at command 0xFF reaches 0xFF and then 0x00.
    const size_t count = t.protocol == SmbusProtocol::WordData ? 2 : 1;
    if (t.read) {
        t.data.resize(count);
        for (size_t i = 0; i < count; ++i) t.data[i] = regs_[static_cast<uint8_t>(t.command + i)];
        return;
    }
    // A write with fewer data bytes than the count stores only those given, and each Written call
    // sees its value already in regs_.
    for (size_t i = 0; i < std::min(count, t.data.size()); ++i) {
        const auto reg = static_cast<uint8_t>(t.command + i);
        regs_[reg] = t.data[i];
        Written(reg, t.data[i]);
    }
}

void SmbusByteModule::Block(SmbusTransfer& t) {
    // A block read announces a width of 0, and both reads and writes move no bytes.
    if (t.read) t.announced = 0;
    t.data.resize(0);
    ++rejected_;
}

uint8_t SmbusByteModule::Get(uint8_t reg) const {
    std::lock_guard guard(lock_);
    return regs_[reg];
}

uint64_t SmbusByteModule::Rejected() const {
    std::lock_guard guard(lock_);
    return rejected_;
}

// --- Corsair ---

SmbusCorsairModule::SmbusCorsairModule() { regs_[0x44] = 2; }

void SmbusCorsairModule::Written(uint8_t reg, uint8_t value) {
    switch (reg) {
    // The identity is put back after the store, so a write to 0x44 is undone before any reader
    // sees it.
    case 0x44: regs_[0x44] = 2; break;  // read only
    case 0x21:
        if (value == 0) stream_.clear();
        break;
    case 0x20:
        // The stream keeps at most 64 bytes; later bytes are dropped without being counted.
        if (stream_.size() < 64) stream_.push_back(value);
        break;
    case 0x82:
        // A commit needs exactly the 20 bytes of the effect block in the stream; with 19, say, it
        // counts a rejection and shown_ stays as it was. The stream is not cleared by a commit.
        if (value == 1 && stream_.size() == shown_.block.size()) {
            std::copy(stream_.begin(), stream_.end(), shown_.block.begin());
            ++effectCommits_;
            lastCommitMs_ = platform::NowMs();
        } else if (value == 2 && stream_.size() == 40) {
            // Only the first table entry's red, green and blue become the colour; the other 37
            // bytes are not checked.
            staticColour_ = uint32_t{stream_[0]} << 16 | uint32_t{stream_[1]} << 8 | stream_[2];
            ++colourCommits_;
        } else {
            ++rejected_;
        }
        break;
    case 0xC0: ++finishes_; break;
    case 0xF0: ++steps_; break;
    default: break;
    }
}

SmbusCorsairModule::Effect SmbusCorsairModule::Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}
uint32_t SmbusCorsairModule::StaticColour() const {
    std::lock_guard guard(lock_);
    return staticColour_;
}
std::vector<uint8_t> SmbusCorsairModule::Stream() const {
    std::lock_guard guard(lock_);
    return stream_;
}
int SmbusCorsairModule::EffectCommits() const {
    std::lock_guard guard(lock_);
    return effectCommits_;
}
int SmbusCorsairModule::ColourCommits() const {
    std::lock_guard guard(lock_);
    return colourCommits_;
}
uint64_t SmbusCorsairModule::LastCommitMs() const {
    std::lock_guard guard(lock_);
    return lastCommitMs_;
}
int SmbusCorsairModule::Finishes() const {
    std::lock_guard guard(lock_);
    return finishes_;
}
int SmbusCorsairModule::Steps() const {
    std::lock_guard guard(lock_);
    return steps_;
}

// --- Corsair CMR ---

SmbusCorsairCmrModule::SmbusCorsairCmrModule() { regs_[0xA0] = 0xBA; }

void SmbusCorsairCmrModule::Written(uint8_t reg, uint8_t value) {
    // Any write to 0xA6 snapshots the held bytes, and the value written becomes start.
    if (reg == 0xA0) regs_[0xA0] = 0xBA;  // read only
    if (reg != 0xA6) return;
    shown_.a4 = regs_[0xA4];
    shown_.a5 = regs_[0xA5];
    shown_.a7 = regs_[0xA7];
    shown_.rgb = uint32_t{regs_[0xB0]} << 16 | uint32_t{regs_[0xB1]} << 8 | regs_[0xB2];
    shown_.start = value;
    ++starts_;
}

SmbusCorsairCmrModule::Effect SmbusCorsairCmrModule::Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}
int SmbusCorsairCmrModule::Starts() const {
    std::lock_guard guard(lock_);
    return starts_;
}

// --- Kingston ---

void SmbusKingstonModule::Written(uint8_t reg, uint8_t value) {
    // The last of 0xE4 or 0xE3 written decides whether the shown effect takes a colour.
    if (reg == 0xE4) coloured_ = true;
    if (reg == 0xE3) coloured_ = false;
    if (reg != 0xE1) return;
    // Only the order 1, 2, 3 shows an effect, and 1 reopens from any stage. A step out of order,
    // such as 3 straight after 1, counts a rejection and returns to Idle.
    if (value == 1) {
        stage_ = Stage::Open;
    } else if (value == 2 && stage_ == Stage::Open) {
        stage_ = Stage::Taken;
    } else if (value == 3 && stage_ == Stage::Taken) {
        shown_.coloured = coloured_;
        shown_.mode = regs_[coloured_ ? 0xE4 : 0xE3];
        shown_.rgb = coloured_ ? uint32_t{regs_[0xEC]} << 16 | uint32_t{regs_[0xED]} << 8 | regs_[0xEE] : 0;
        shown_.regs = regs_;
        ++shows_;
        stage_ = Stage::Idle;
    } else {
        ++rejected_;
        stage_ = Stage::Idle;
    }
}

SmbusKingstonModule::Effect SmbusKingstonModule::Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}
int SmbusKingstonModule::Shows() const {
    std::lock_guard guard(lock_);
    return shows_;
}

// --- V-Color ---

void SmbusVcolorModule::Block(SmbusTransfer& t) {
    if (t.read) {
        SmbusByteModule::Block(t);
        return;
    }
    // Called from Move with the lock held. A new 32-byte block replaces any pending one.
    if (t.command == 0x20 && t.data.size() == 32) {
        std::array<uint8_t, 32> block{};
        std::copy(t.data.begin(), t.data.end(), block.begin());
        pending_ = block;
    } else if (t.command == 0x28 && t.data.size() == 1 && t.data[0] == 0x01) {
        // Every apply is counted, but without a pending block it leaves shown_ unchanged. The
        // pending block is dropped either way.
        ++applies_;
        if (pending_) shown_.block = *pending_;
        pending_.reset();
    } else {
        ++rejected_;
    }
}

SmbusVcolorModule::Effect SmbusVcolorModule::Shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}
int SmbusVcolorModule::Applies() const {
    std::lock_guard guard(lock_);
    return applies_;
}

}  // namespace sim
