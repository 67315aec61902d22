#pragma once
// A microcontroller with a boot loader on USB HID (sim/isp/Ispchip.h): while
// it runs its application it is the application's HID device; its boot loader
// is the same device under the boot product id, or, for the generic boot
// loader, a second device 0x0416:0xA316. A run or reset command makes the
// chip leave the bus and come back `reenumerateMs` later as whatever it runs
// then. Packets travel in 65-byte reports: report number 0, then the 64-byte
// packet area.
//
// The application's own protocol stays with its own model: while an
// application image runs, every report its packet engine does not take (the
// boot-loader commands and queries) goes to the application model, which need
// not know the boot loader exists. So a profile can give any HID device a
// boot loader; only the request to enter it belongs to the loader.
#include <cstdint>
#include <memory>
#include <optional>

#include "sim/isp/Ispchip.h"
#include "sim/usb/Hidbus.h"

namespace sim {

constexpr uint16_t kGenericLoaderVendor = 0x0416;
constexpr uint16_t kGenericLoaderProduct = 0xA316;

struct IspUsbSpec {
    uint16_t vendorId = 0x26CE;
    uint16_t productId = 0x01A2;              // the application's
    std::optional<uint16_t> loaderProductId;  // none: the generic boot loader
    uint32_t reenumerateMs = 500;
    std::string path;  // the application device's path; empty: the default
};

// The chip's state is the loader's: loading it also puts the devices on the
// bus as the chip powers up.
class IspUsbLoader final : public HidModel, public Stateful {
public:
    // `application` may be null: an application that answers only the loader's commands.
    IspUsbLoader(const IspUsbSpec& spec, std::shared_ptr<IspChip> chip, std::shared_ptr<HidModel> application);

    // Puts the chip's devices on `bus`, present as the running image says.
    static std::shared_ptr<IspUsbLoader> Install(HidBus& bus, const IspUsbSpec& spec, std::shared_ptr<IspChip> chip,
                                                 std::shared_ptr<HidModel> application = nullptr);

    void OnOutput(HidDevice& device, const HidReport& report) override;
    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

    // Back on the bus at once as whatever the chip runs now (after a
    // disconnect fault, or with PowerCycle first).
    void Reconnect();
    // How long the chip stays off the bus after a run or reset command from now on.
    void SetReenumerateMs(uint32_t ms);

    IspChip& Chip() { return *chip_; }
    // The application's own model (null for an application of the loader's commands only).
    std::shared_ptr<HidModel> Application() { return application_; }
    std::shared_ptr<HidDevice> ApplicationDevice() { return application_device_.lock(); }
    // The generic boot loader's device; null with a boot product id.
    std::shared_ptr<HidDevice> LoaderDevice() { return loader_device_.lock(); }

private:
    // Leaves the bus and comes back as the running image after `ms` (0: now).
    void Reenumerate(uint32_t ms);

    IspUsbSpec spec_;
    std::shared_ptr<IspChip> chip_;
    std::shared_ptr<HidModel> application_;
    // The bus owns the devices, and each device its model: no cycle back.
    std::weak_ptr<HidDevice> application_device_;
    std::weak_ptr<HidDevice> loader_device_;
    bool generic_ = false;
};

}  // namespace sim
