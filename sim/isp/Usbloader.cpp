/*
 * Puts an IspChip on a HID bus: output reports go to the chip, or to the application's own model
 * when APROM runs and the chip does not take the packet, and replies return as input reports.
 * Reenumerate keeps the devices in line with what the chip runs.
 */
#include "sim/isp/Usbloader.h"

#include <algorithm>

namespace sim {

namespace {

constexpr size_t kPacket = 64;
constexpr size_t kFieldWidth = 4;

// Prefixes report id 0 and pads or cuts to 64 bytes, so a short reply still travels as a full
// report with trailing zeros.
HidReport Report(const std::vector<uint8_t>& packet) {
    HidReport report(1 + kPacket, 0);
    std::copy_n(packet.begin(), std::min(packet.size(), kPacket), report.begin() + 1);
    return report;
}

}  // namespace

IspUsbLoader::IspUsbLoader(const IspUsbSpec& spec, std::shared_ptr<IspChip> chip,
                           std::shared_ptr<HidModel> application)
    : spec_(spec), chip_(std::move(chip)), application_(std::move(application)) {}

std::shared_ptr<IspUsbLoader> IspUsbLoader::Install(HidBus& bus, const IspUsbSpec& spec, std::shared_ptr<IspChip> chip,
                                                    std::shared_ptr<HidModel> application) {
    auto loader = std::make_shared<IspUsbLoader>(spec, std::move(chip), std::move(application));
    HidDeviceSpec device;
    device.vendorId = spec.vendorId;
    device.productId = spec.productId;
    device.path = spec.path;
    auto main = std::make_shared<HidDevice>(device, loader);
    loader->application_device_ = main;
    bus.Add(main);
    // Without a loader product id the boot loader shows as a second device with the generic
    // identity; otherwise the one device changes its product id.
    if (!spec.loaderProductId) {
        HidDeviceSpec generic;
        generic.vendorId = kGenericLoaderVendor;
        generic.productId = kGenericLoaderProduct;
        auto generic_device = std::make_shared<HidDevice>(generic, loader);
        loader->loader_device_ = generic_device;
        loader->generic_ = true;
        bus.Add(generic_device);
    }
    loader->Reenumerate(0);
    return loader;
}

void IspUsbLoader::Reenumerate(uint32_t ms) {
    const IspRunning running = chip_->Running();
    std::shared_ptr<HidDevice> application = application_device_.lock();
    std::shared_ptr<HidDevice> generic = loader_device_.lock();
    // Devices are held weakly; once one has been destroyed, nothing is placed.
    if (!application || (generic_ && !generic)) return;
    // Unplug(0) keeps a device away until told otherwise; a later time brings it back then.
    auto place = [ms](HidDevice& device, bool wanted, std::optional<uint16_t> as) {
        if (!wanted) {
            device.Unplug(0);
        } else if (ms == 0) {
            device.Replug(as);
        } else {
            device.Unplug(ms, as);
        }
    };
    if (generic) {
        place(*application, running == IspRunning::Aprom, spec_.productId);
        place(*generic, running == IspRunning::Ldrom, std::nullopt);
    } else {
        // With loader=5020 and LDROM running, ms 0 re-plugs the single device as product 0x5020;
        // running None unplugs it.
        const bool present = running != IspRunning::None;
        place(*application, present,
              running == IspRunning::Ldrom ? *spec_.loaderProductId : spec_.productId);
    }
}

void IspUsbLoader::Reconnect() { Reenumerate(0); }

void IspUsbLoader::SetReenumerateMs(uint32_t ms) { spec_.reenumerateMs = ms; }

std::string IspUsbLoader::SaveState() { return chip_->SaveState(); }

bool IspUsbLoader::LoadState(const std::string& data) {
    if (!chip_->LoadState(data)) return false;
    // A loaded chip powers up afresh, so the devices are placed at once for what it now runs.
    Reenumerate(0);
    return true;
}

void IspUsbLoader::OnOutput(HidDevice& device, const HidReport& report) {
    uint8_t packet[kPacket] = {};
    if (report.size() > 1) std::copy_n(report.begin() + 1, std::min(report.size() - 1, kPacket), packet);
    // Such packets reach the application model unchanged, report id included; with no application
    // model every packet goes to the chip.
    if (application_ && chip_->Running() == IspRunning::Aprom && !chip_->Takes(packet, kFieldWidth)) {
        application_->OnOutput(device, report);
        return;
    }
    IspAnswer answer = chip_->Handle(packet, kFieldWidth);
    // Chatter reports go out before the reply, on the device that received the request.
    for (const auto& noise : answer.garbage) device.Input(Report(noise));
    if (answer.reply) device.Input(Report(*answer.reply));
    // A disconnect wins over a restart; with no return time only this device is unplugged, and it
    // stays away until Reconnect.
    if (answer.disconnect) {
        // A drop the chip runs through: it comes back as what it runs.
        if (answer.backMs != 0)
            Reenumerate(answer.backMs);
        else
            device.Unplug(0);
    } else if (answer.restart) {
        // The host sees the device vanish and come back after the configured delay under the
        // identity of the image now running.
        Reenumerate(spec_.reenumerateMs);
    }
}

}  // namespace sim
