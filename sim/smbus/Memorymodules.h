#pragma once
// LED controllers of memory modules on the SMBus, one model per maker, each
// answering the register protocol its driver speaks and showing what a user
// would see: the effect and colour in force. Faults reach them through the
// bus like every other slave (silent, late, garbage, held bus).
//
// Where the devices' behaviour varies, the model keeps it simple:
// - Byte registers not named below store what is written and read it back.
// - A commit or apply without a complete set of bytes before it changes
//   nothing (counted in Rejected()).
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/Smbusslaves.h"

namespace sim {

// 256 byte registers behind byte and word transactions, and a hook per write.
class SmbusByteModule : public SmbusDevice {
public:
    SmbusAnswer Address(const SmbusTransfer&) override { return SmbusAnswer::Ack; }
    void Move(SmbusTransfer& transfer) override;
    uint8_t Get(uint8_t reg) const;
    uint64_t Rejected() const;

protected:
    // Called with the lock held after `value` was stored in `reg`.
    virtual void Written(uint8_t reg, uint8_t value) = 0;
    // Block transactions; by default not answered (nothing moves).
    virtual void Block(SmbusTransfer& transfer);

    mutable std::mutex lock_;
    std::array<uint8_t, 256> regs_{};
    uint64_t rejected_ = 0;
};

// Corsair type: identity 2 at 0x44. 0x21 = 0 starts a stream, 0x20 takes its
// bytes; 0x82 = 1 commits a 20-byte effect block, 0x82 = 2 a 40-byte colour
// table (ten red, green, blue, 0xFF entries); 0xC0 = 0 ends an effect write;
// 0xF0 = 0 is one step of a running effect.
class SmbusCorsairModule final : public SmbusByteModule {
public:
    struct Effect {
        std::array<uint8_t, 20> block{};
        uint8_t Mode() const { return block[0]; }
        bool Coloured() const { return block[2] == 1; }
        uint8_t Parameter() const { return block[3]; }
        uint32_t Rgb() const { return uint32_t{block[4]} << 16 | uint32_t{block[5]} << 8 | block[6]; }
        uint8_t ModuleByte() const { return block[16]; }
    };
    SmbusCorsairModule();

    Effect Shown() const;
    // The colour of the last committed colour table (0x00RRGGBB).
    uint32_t StaticColour() const;
    std::vector<uint8_t> Stream() const;  // bytes since the last 0x21 = 0
    int EffectCommits() const;
    int ColourCommits() const;
    uint64_t LastCommitMs() const;  // process clock
    int Finishes() const;
    int Steps() const;

private:
    void Written(uint8_t reg, uint8_t value) override;

    std::vector<uint8_t> stream_;
    Effect shown_;
    uint32_t staticColour_ = 0;
    int effectCommits_ = 0, colourCommits_ = 0, finishes_ = 0, steps_ = 0;
    uint64_t lastCommitMs_ = 0;
};

// Corsair CMR type: identity 0xBA at 0xA0. 0xA4, 0xA5, 0xA7 effect bytes,
// 0xB0..0xB2 red, green, blue; 0xA6 starts what they hold.
class SmbusCorsairCmrModule final : public SmbusByteModule {
public:
    struct Effect {
        uint8_t a4 = 0, a5 = 0, a7 = 0, start = 0;
        uint32_t rgb = 0;
    };
    SmbusCorsairCmrModule();
    Effect Shown() const;
    int Starts() const;

private:
    void Written(uint8_t reg, uint8_t value) override;
    Effect shown_;
    int starts_ = 0;
};

// Kingston type: 0xE1 is the control: 1 opens an effect, 2 takes it, 3
// shows it. The mode goes to 0xE3 (no colour) or 0xE4 (with the colour in
// 0xEC..0xEE); parameters in 0xD1..0xDF, 0xEA, 0xEB (pairs high byte first).
class SmbusKingstonModule final : public SmbusByteModule {
public:
    struct Effect {
        uint8_t mode = 0;
        bool coloured = false;
        uint32_t rgb = 0;
        std::array<uint8_t, 256> regs{};  // the parameters the effect was shown with
        uint16_t Word(uint8_t high) const { return static_cast<uint16_t>(regs[high] << 8 | regs[high + 1]); }
    };
    Effect Shown() const;
    int Shows() const;

private:
    void Written(uint8_t reg, uint8_t value) override;
    enum class Stage { Idle, Open, Taken } stage_ = Stage::Idle;
    bool coloured_ = false;
    Effect shown_;
    int shows_ = 0;
};

// V-Color type: a 32-byte effect block by block write 0x20, applied by a
// block write 0x28 of one byte 0x01.
class SmbusVcolorModule final : public SmbusByteModule {
public:
    struct Effect {
        std::array<uint8_t, 32> block{};
        uint8_t Mode() const { return block[9]; }
        uint32_t Rgb() const { return uint32_t{block[14]} << 16 | uint32_t{block[13]} << 8 | block[12]; }
        uint16_t Word(size_t at) const { return static_cast<uint16_t>(block[at] | block[at + 1] << 8); }
    };
    Effect Shown() const;
    int Applies() const;  // apply writes, the probe's included

private:
    void Written(uint8_t, uint8_t) override {}
    void Block(SmbusTransfer& transfer) override;
    std::optional<std::array<uint8_t, 32>> pending_;
    Effect shown_;
    int applies_ = 0;
};

}  // namespace sim
