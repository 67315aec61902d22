#pragma once
// The simulated SMBus: the devices on it by 8-bit address (the 7-bit address
// shifted left, bit 0 clear), and the transactions a host controller puts on
// the wire. A transaction has two phases: the address phase, where the device
// acknowledges, stays silent or holds the bus, and the data phase, where it
// takes or gives the bytes. The host controllers of sim/Smbushost.h turn
// register accesses into these transactions.
//
// Where the devices' behaviour varies, the model keeps the simplest form that fits
// every caller:
// - An address without a device, or with a silent one, is not acknowledged.
// - A transaction takes no bus time unless a fault delays its device.
// - A device that holds the bus keeps it held for its hold time from the
//   moment it is addressed (for good when that is 0, until Release()). Every
//   transaction meanwhile stalls in its address phase, whatever its address;
//   the host controller gives up at its own time-out.
// - The register file has 256 byte registers. A byte transaction reaches
//   register `command`, a word transaction `command` and `command` + 1
//   (low byte first), wrapping at 256. A block write of n bytes with command
//   c stores them from register c on and remembers n for c; a block read of c
//   announces that n (the device's block length when nothing was written
//   with c) and sends the registers from c on. A register file set to
//   announce a fixed count announces it whatever it holds, and sends that
//   many bytes from register c on.
// Faults (Path::Smbus, address = the device's 8-bit address, write = the
// transaction's direction): Fail = no acknowledge, Delay = the device answers
// delayMs late, Garbage = wrong data bytes, Hold = it holds the bus.
// Every transaction that gets past its address phase is traced on the
// machine (Path::Smbus); one nobody acknowledged is traced as failed.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/Devices.h"
#include "sim/Faults.h"

namespace sim {

class Machine;

enum class SmbusProtocol : uint8_t { ByteData, WordData, Block };

enum class SmbusAnswer : uint8_t { Ack, Nack, Hold };

struct SmbusTransfer {
    uint8_t address = 0;  // 8-bit; `read` gives the direction
    bool read = false;
    SmbusProtocol protocol = SmbusProtocol::ByteData;
    uint8_t command = 0;
    // Write: the bytes after the command (a block's without its count).
    // Read: the bytes the device sent (a block's without its count).
    std::vector<uint8_t> data;
    uint8_t announced = 0;  // block read: the count byte the device sent
};

class SmbusDevice {
public:
    virtual ~SmbusDevice() = default;
    // The address phase.
    virtual SmbusAnswer Address(const SmbusTransfer& transfer) = 0;
    // The data phase of an acknowledged transfer: take the written bytes, or
    // fill `data` (and `announced`) for a read.
    virtual void Move(SmbusTransfer& transfer) = 0;
    // How long a device answering Hold keeps the bus; 0: for good.
    virtual uint32_t HoldMs() const { return 0; }
};

// A generic device with 256 byte registers (see the rules above).
class SmbusRegisterFile final : public SmbusDevice, public Stateful {
public:
    explicit SmbusRegisterFile(uint8_t blockLength = 32);

    SmbusAnswer Address(const SmbusTransfer&) override { return SmbusAnswer::Ack; }
    void Move(SmbusTransfer& transfer) override;

    uint8_t Get(uint8_t reg) const;
    void Set(uint8_t reg, uint8_t value);
    // Block reads announce `count` whatever was written; nullopt: the block rule.
    void SetAnnounce(std::optional<uint8_t> count);
    // How many data bytes the device has taken in block and byte writes.
    uint64_t BytesWritten() const;

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

private:
    mutable std::mutex lock_;
    std::array<uint8_t, 256> regs_{};
    std::array<int16_t, 256> blockLengths_;  // -1: nothing written with that command
    uint8_t blockLength_;
    std::optional<uint8_t> announce_;
    uint64_t written_ = 0;
};

// A device that never acknowledges.
class SmbusSilentDevice final : public SmbusDevice {
public:
    SmbusAnswer Address(const SmbusTransfer&) override { return SmbusAnswer::Nack; }
    void Move(SmbusTransfer&) override {}
};

// A device that holds the bus whenever it is addressed.
class SmbusHoldingDevice final : public SmbusDevice {
public:
    explicit SmbusHoldingDevice(uint32_t holdMs = 0) : holdMs_(holdMs) {}
    SmbusAnswer Address(const SmbusTransfer&) override { return SmbusAnswer::Hold; }
    void Move(SmbusTransfer&) override {}
    uint32_t HoldMs() const override { return holdMs_; }

private:
    uint32_t holdMs_;
};

// The outcome of an address phase.
struct SmbusAddressed {
    SmbusAnswer answer = SmbusAnswer::Nack;
    uint32_t delayMs = 0;  // the device answers this late
    FaultPlan plan;        // garbage for the data phase
};

class SmbusBus {
public:
    // Faults and trace come from `machine` (none without one).
    explicit SmbusBus(Machine* machine = nullptr);

    // False when the address already has a device.
    bool Attach(uint8_t address, std::shared_ptr<SmbusDevice> device);
    void Detach(uint8_t address);
    std::shared_ptr<SmbusDevice> Find(uint8_t address);

    SmbusAddressed Address(const SmbusTransfer& transfer);
    // The data phase of an acknowledged transfer.
    void Move(SmbusTransfer& transfer, const SmbusAddressed& addressed);

    // Whether some device holds the bus now; Release lets it go.
    bool Held();
    void Release();

private:
    void HoldFor(uint32_t ms);
    void Trace(const SmbusTransfer& transfer, bool ok);

    std::recursive_mutex lock_;
    Machine* machine_;
    std::map<uint8_t, std::shared_ptr<SmbusDevice>> devices_;
    std::optional<uint64_t> heldUntilMs_;  // UINT64_MAX: for good
};

}  // namespace sim
