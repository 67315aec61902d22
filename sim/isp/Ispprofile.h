#pragma once
// How profiles and the display library's description place a microcontroller
// with a boot loader (sim/isp/Ispchip.h):
//
//   isp = VVVV:PPPP loader=PPPP|generic [delay=MS] CHIP-OPTIONS
//       on USB: the application's identity (a `hid` line with that identity
//       gives its model, the application protocol; without one the device
//       answers only the loader's commands), the boot loader's product id or
//       the generic boot loader 0416:A316, the re-enumeration delay
//   vga = ... mcu=isp CHIP-OPTIONS        on a graphics card's line, at 0x6C
//
// CHIP-OPTIONS: deviceid=N (device id), hw=N (hardware version), config0=N,
// config1=N, aprom=VERSION,DATE[,FEATURE] and ldrom=VERSION,DATE[,FEATURE]
// (an image naming those; "none" leaves the area empty; by default both hold
// an image), appconfig=yes|no (whether the application answers the
// configuration read) and appldrom=yes|no (whether it obeys the run-LDROM
// command; yes for both by default). The state is kept by name, "isp-VVVVPPPP" for a USB chip.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/isp/Ispchip.h"
#include "sim/isp/Usbloader.h"

namespace sim {

// A fresh chip spec with the default images.
IspChipSpec DefaultIspChip();

bool IsIspChipOption(std::string_view name);
// One CHIP-OPTION; `known` false for a name it does not know.
bool ParseIspChipOption(std::string_view name, std::string_view value, IspChipSpec* spec, bool* known);

struct IspSpec {
    IspUsbSpec usb;
    IspChipSpec chip = DefaultIspChip();
};

// The words after "isp =".
bool ParseIspSpec(const std::vector<std::string_view>& words, IspSpec* spec, std::string* problem);

std::string IspStateName(const IspUsbSpec& usb);

}  // namespace sim
