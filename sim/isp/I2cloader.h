#pragma once
// A microcontroller with a boot loader on a graphics card's display I2C line
// (sim/isp/Ispchip.h), at 0x6C. A request is one write: its offset is packet
// byte 0 (the command code's low byte) and its data the packet's next bytes;
// the reply is read from offset 0. The reply register keeps the last reply
// until a request replaces it, so a request that got no answer leaves the
// earlier one there. A run or reset command switches the image at once (an
// I2C device does not re-enumerate). Faults: the chip's packet faults (a
// disconnect stops every acknowledgement until Reconnect; a short reply makes
// a read past its end go unacknowledged), and the display library's I2C
// faults of the line.
#include <array>
#include <memory>

#include "sim/isp/Ispchip.h"
#include "sim/vga/Mcudevice.h"

namespace sim {

class IspI2cLoader final : public McuDevice {
public:
    static constexpr uint8_t kAddress = 0x6C;

    explicit IspI2cLoader(std::shared_ptr<IspChip> chip);

    bool Write(uint8_t offset, const uint8_t* data, size_t length) override;
    bool Read(uint8_t offset, uint8_t* data, size_t length) override;
    bool LoadState(const std::string& data) override;

    void Reconnect();
    IspChip& Chip() { return *chip_; }

private:
    std::string StateText() const override;

    std::shared_ptr<IspChip> chip_;
    std::vector<uint8_t> reply_ = std::vector<uint8_t>(64, 0);
    bool gone_ = false;
};

}  // namespace sim
