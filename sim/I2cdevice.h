#pragma once
// A device on a simulated I2C line (a graphics card's display I2C line, say),
// found by its 8-bit address (the 7-bit address shifted left by one). Every
// transfer carries an offset byte first, the device's register or command
// code, then the data.
#include <cstddef>
#include <cstdint>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // False: the device did not acknowledge.
    virtual bool Write(uint8_t offset, const uint8_t* data, size_t length) = 0;
    virtual bool Read(uint8_t offset, uint8_t* data, size_t length) = 0;
};

}  // namespace sim
