#pragma once
// Graphics cards of a machine profile and the LED microcontroller each carries.
//
//   vga = ID pci=BB:DD.F [device=0x731F] [subsystem=VVVV:DDDD] [od=7|8]
//         [mcu=none|nu51|nu121] [version=KIND.NUMBER] [counts=A,B,C,D,E]
//         [id=N] [active=MASK]
//
// The card is an AMD display controller (vendor 0x1002) at that PCI location,
// with the maker's subsystem (0x1849:0x5041) unless `subsystem` says otherwise;
// `od` is the Overdrive version its display-library adapter reports, which
// also places the microcontroller: line 4 for 7, line 1 for 8. The
// microcontroller is the register-map kind at 0xD4 (`version` of its version
// register, `counts` its five channels' LED counts), the command-packet kind
// at 0x6C (`id` its device id, `active` its mask of present channels), or a
// chip with a boot loader at 0x6C (`isp`, with the chip options of
// sim/isp/Ispprofile.h).
//
// The machine gets the card's PCI function; the stand-in display library gets
// the card, its adapter and its microcontroller from DisplayDescription, which
// talvsim hands to the programs it runs (TALV_SIM_DISPLAY).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/vga/Mcudevice.h"

namespace sim {

enum class McuKind { None, Nu51, Nu121, Isp };

struct VgaSpec {
    std::string id;
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t deviceId = 0x731F;
    uint16_t subsystemVendor = 0x1849;
    uint16_t subsystemId = 0x5041;
    int overdrive = 7;
    McuKind mcu = McuKind::None;
    Nu51State nu51;
    Nu121State nu121;
    std::vector<std::string> ispOptions;  // mcu=isp: its chip options as written (sim/isp/Ispprofile.h)
};

// The words of a vga line after the key; false with `problem` set on a bad one.
bool ParseVgaSpec(const std::vector<std::string_view>& words, VgaSpec* spec, std::string* problem);

// The microcontroller's display I2C line and 8-bit address on its card.
int McuLine(int overdrive);
uint8_t McuAddress(McuKind kind);

// The stand-in display library's description of the cards. With a state
// folder, each microcontroller keeps its state in "vga-ID.state" there.
std::string DisplayDescription(const std::vector<VgaSpec>& cards, const std::string& stateFolder);
std::string McuStateFile(const std::string& stateFolder, const std::string& card);

// The display library's "mcu" statement:
//   mcu CARD nu51|nu121|isp [line=N] [version=K.N] [counts=A,B,C,D,E] [id=N]
//       [active=MASK] [state=PATH]
struct McuPlacement {
    std::string card;
    int line = 0;
    uint8_t address = 0;
    std::shared_ptr<McuDevice> device;
};
// `overdrive` is the card's, for the default line.
bool ParseMcuStatement(const std::vector<std::string>& words, int overdrive, McuPlacement* placement,
                       std::string* error);

}  // namespace sim
