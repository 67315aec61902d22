#pragma once
// SMBus host controllers at register level: one engine, driven by a table of
// register layouts, one per family. Software writes the address, command and
// data registers, starts a transaction through the control register, polls
// the status register and reads the results back, as the chipsets' recipes
// do. Where the controller sits and what enables it is the chipset's side
// (sim/Smbuschipset.h).
//
// Families: "intel" (ICH and PCH), "amd" (SB600 to the FCH and Promontory),
// "via", "serverworks", "uli", "sis", "sis968", "nvidia", "sch".
//
// Where the devices' behaviour varies, the model keeps the simplest form that fits
// every recipe:
// - Registers are bytes; a wider access reaches consecutive registers.
// - The protocols are byte data, word data and block (read and write); any
//   other start answers the error bit at once.
// - A transaction takes no bus time: it ends as soon as it started, unless
//   its device answers late (a fault) or holds the bus. The controller keeps
//   its own time: the process clock plus 1 us for every register access (an
//   I/O cycle), so polling the status register lets time pass the way it
//   does on a real machine. A transaction that has not ended after 25 ms
//   (the SMBus time-out) ends with the error bit.
// - Block transfers carry 1 to 32 bytes through a buffer or a register
//   window; a count outside that ends the transaction with the error bit,
//   except that a block read whose device announces 0 ends normally with the
//   count 0 (software has to judge it). Byte-by-byte blocks carry 1 to 255
//   bytes, so a device announcing 0 ends them with the error bit; each byte
//   sets the byte-done bit and the next one moves when software clears it (a
//   write of 1); after the last one the transaction ends.
// - A start while a transaction runs is ignored, and so is a start the
//   chipset does not allow (the Intel host enable bit clear). Status bits
//   stay set until software clears them.
// - intel: the in-use bit reads 1 after every status read until software
//   clears it; the auxiliary control's E32B bit (0x02) chooses the 32-byte
//   buffer over byte-by-byte blocks. sis: block transfers (8-byte chunks) are
//   not modelled and fail with the error bit.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/Devices.h"
#include "sim/Smbusslaves.h"

namespace sim {

enum class SmbusBlockMode : uint8_t {
    Buffer,      // a 32-byte buffer behind one data port; reading the control register rewinds it
    ByteByByte,  // one byte at a time through the data port, handshaken by the byte-done bit
    Window,      // the block's bytes sit in a row of 32 registers
    Auxiliary,   // Buffer while the auxiliary control's E32B bit is set, else ByteByByte
    None,        // block transfers are not modelled
};

enum class SmbusDirection : int8_t { FromAddress, Write, Read };

struct SmbusProtocolCode {
    uint8_t code;
    SmbusProtocol protocol;
    SmbusDirection direction;
};

struct SmbusHostLayout {
    const char* family;
    uint8_t ports;  // registers decoded
    uint8_t status, control, command, address;
    uint8_t data0, data1;  // a byte or word write's data, low byte first
    uint8_t readData;      // where a byte or word read lands (low byte; the high byte follows)
    uint8_t count;         // a block's byte count
    uint8_t blockData;     // the block data port, or the window's first register
    SmbusBlockMode block;
    uint8_t aux;  // auxiliary control (Auxiliary mode only)
    // Status bits.
    uint8_t busy, done, error, byteDone, inUse;
    uint8_t clear;  // bits that a written 1 clears
    // A write to `control` starts a transaction when it has `start` set (0:
    // any non-zero write); its protocol is the code (value >> shift) & codeMask.
    uint8_t start, shift, codeMask;
    std::vector<SmbusProtocolCode> codes;
};

// Null for an unknown family.
const SmbusHostLayout* FindSmbusHostLayout(std::string_view family);

class SmbusHost final : public PortDevice {
public:
    static constexpr uint32_t kTimeoutMs = 25;
    static constexpr uint32_t kBlockMax = 32;

    SmbusHost(const SmbusHostLayout& layout, std::shared_ptr<SmbusBus> bus);

    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override;
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override;

    // Asked at every start; a start it refuses is ignored.
    void SetStartGate(std::function<bool()> gate);

    const SmbusHostLayout& Layout() const { return layout_; }
    // A register as software would read it, without the side effects of a read.
    uint8_t Peek(uint8_t offset);

private:
    enum class Step : uint8_t { Finish, FirstByte };
    struct Pending {
        uint64_t atUs = 0;
        Step step = Step::Finish;
        bool error = false;
        SmbusTransfer transfer;
    };
    // A byte-by-byte block in progress.
    struct Bytewise {
        SmbusTransfer transfer;
        SmbusAddressed addressed;
        size_t index = 0;   // read: the byte in the data port
        size_t total = 0;   // write: the bytes to collect
    };

    uint64_t NowUs() const;
    void Advance();
    uint8_t ReadByte(uint8_t offset);
    void WriteByte(uint8_t offset, uint8_t value);
    void Start(uint8_t value);
    void Complete(Pending& pending);
    void EndWith(bool error);
    void ByteDoneCleared();
    SmbusBlockMode BlockMode() const;
    bool Running() const { return pending_.has_value() || bytewise_.has_value(); }

    std::recursive_mutex lock_;
    const SmbusHostLayout& layout_;
    std::shared_ptr<SmbusBus> bus_;
    std::function<bool()> gate_;
    std::array<uint8_t, 256> regs_{};
    std::array<uint8_t, kBlockMax> buffer_{};
    uint8_t index_ = 0;
    uint64_t accesses_ = 0;
    std::optional<Pending> pending_;
    std::optional<Bytewise> bytewise_;
};

}  // namespace sim
