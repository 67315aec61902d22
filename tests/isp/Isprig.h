#pragma once
// Simulated microcontrollers with boot loaders for the programmer's tests: on
// the USB HID bus (virtual time) or on a graphics card's display I2C line,
// with the program console captured in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devices/Hidrig.h"
#include "isp/Ispconnect.h"
#include "platform/Programconsole.h"
#include "sim/isp/I2cloader.h"
#include "sim/isp/Ispprofile.h"
#include "sim/isp/Usbloader.h"
#include "support/Testsupport.h"
#include "devices/vga/Mcucard.h"

namespace isptest {

// The program console in memory for the life of a test.
class ConsoleCapture {
public:
    ConsoleCapture() { platform::SetProgramConsole(&console_); }
    ~ConsoleCapture() { platform::SetProgramConsole(nullptr); }
    platform::MemoryProgramConsole& operator*() { return console_; }
    platform::MemoryProgramConsole* operator->() { return &console_; }

private:
    platform::MemoryProgramConsole console_;
};

// An image with a recognisable pattern.
inline std::vector<uint8_t> Image(size_t size, uint8_t seed = 7) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + seed);
    return image;
}

inline sim::IspChipSpec ChipWith(uint32_t version, uint32_t date, uint32_t feature = 0) {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom = sim::MakeIspImage(0x400, version, date, feature, 1);
    return spec;
}

inline sim::IspChipSpec LoaderOnly() {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom.clear();
    return spec;
}

class UsbRig {
public:
    // A controller whose application is 26CE:`product`, its boot loader
    // 26CE:`loader` (none: the generic boot loader), back on the bus
    // `reenumerateMs` after a restart.
    std::shared_ptr<sim::IspUsbLoader> Install(const sim::IspChipSpec& chip = sim::DefaultIspChip(),
                                               uint16_t product = 0x01A2,
                                               std::optional<uint16_t> loader = uint16_t{0x01A1},
                                               std::shared_ptr<sim::HidModel> application = nullptr,
                                               uint32_t reenumerateMs = 500) {
        sim::IspUsbSpec spec;
        spec.productId = product;
        spec.loaderProductId = loader;
        spec.reenumerateMs = reenumerateMs;
        auto chipModel = std::make_shared<sim::IspChip>(chip);
        return sim::IspUsbLoader::Install(hid_.Bus(), spec, chipModel, std::move(application));
    }
    HidRig& Hid() { return hid_; }
    uint64_t Now() { return hid_.Clock().NowMs(); }
    platform::MemoryProgramConsole& Console() { return *console_; }

    // A USB command object opened on `identity`.
    std::unique_ptr<ISPLdCMD> Open(uint32_t identity) {
        auto command = std::make_unique<ISPLdCMD>();
        command->SetInterface(kIspUsb, "");
        EXPECT_TRUE(command->Open(identity));
        return command;
    }

private:
    HidRig hid_;
    ConsoleCapture console_;
};

// A card whose Overdrive 8 adapter carries the chip on line 1 at 0x6C.
class I2cRig {
public:
    explicit I2cRig(const sim::IspChipSpec& chip = sim::DefaultIspChip())
        : cards_({vgatest::CardSpec{"A", 0x03, 8, 0x50411849}}),
          chip_(std::make_shared<sim::IspChip>(chip)),
          loader_(std::make_shared<sim::IspI2cLoader>(chip_)) {
        cards_.Attach(0, 0x6C, loader_);
    }

    std::unique_ptr<ISPLdCMD> Open() {
        auto command = std::make_unique<ISPLdCMD>();
        command->SetInterface(kIspI2c, "");
        command->SetAdlTarget(cards_.Physical(0) ? cards_.Physical(0)->GetAdapterIndex() : 0, 0x6C, 1);
        return command;
    }
    sim::IspChip& Chip() { return *chip_; }
    sim::IspI2cLoader& Loader() { return *loader_; }
    vgatest::McuCards& Cards() { return cards_; }
    uint64_t Now() { return clock_->NowMs(); }
    platform::MemoryProgramConsole& Console() { return *console_; }
    // Writes to the chip since the journal was cleared: offset then data.
    std::vector<std::vector<uint8_t>> Writes() {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : cards_.Transfers()) {
            if (t.action != 2 || t.address != 0x6C) continue;
            std::vector<uint8_t> bytes{static_cast<uint8_t>(t.offset)};
            bytes.insert(bytes.end(), t.data.begin(), t.data.end());
            out.push_back(bytes);
        }
        return out;
    }

private:
    testsupport::ScopedVirtualClock clock_;
    ConsoleCapture console_;
    vgatest::McuCards cards_;
    std::shared_ptr<sim::IspChip> chip_;
    std::shared_ptr<sim::IspI2cLoader> loader_;
};

}  // namespace isptest
