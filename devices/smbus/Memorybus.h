#pragma once
// What the memory-module LED drivers share: the slot addresses their modules
// answer at, and a run of writes that goes on past a failed transaction (a
// lost byte must not stop the sequence that commits the others) but
// remembers it, so the operation can report it.
#include <cstdint>

#include "smbus/Smbus.h"

namespace memleds {

// The eight slots' LED controllers, 8-bit addresses, probing order.
inline constexpr uint8_t kSlotAddresses[] = {0xB0, 0xB2, 0xB4, 0xB6, 0xB8, 0xBA, 0xBC, 0xBE};

class Writes {
public:
    explicit Writes(TSMBus* smbus) : smbus_(smbus) {}
    void Byte(uint8_t address, uint8_t reg, uint8_t value) {
        ok_ = smbus_ != nullptr && smbus_->WriteBytes(address, &value, reg, 1) && ok_;
    }
    void Block(uint8_t address, uint8_t command, const uint8_t* data, int count) {
        ok_ = smbus_ != nullptr && smbus_->WriteBlock(address, data, command, count) && ok_;
    }
    bool Ok() const { return ok_; }

private:
    TSMBus* smbus_;
    bool ok_ = true;
};

// One byte register read; false when the transaction failed.
inline bool ReadByte(TSMBus* smbus, uint8_t address, uint8_t reg, uint8_t& value) {
    return smbus != nullptr && smbus->ReadBytes(address, &value, reg, 1);
}

}  // namespace memleds
