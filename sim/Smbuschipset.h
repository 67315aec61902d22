#pragma once
// The chipset's side of an SMBus host controller: which PCI function it is,
// where its registers sit (an I/O BAR, a base register in configuration
// space, or a memory-mapped register) and what enables and hides it. The
// controller's registers (sim/Smbushost.h) follow every write that moves or
// enables them.
//
// Chipsets, by the family name of a profile's "smbus" line:
// - intel: the SMBus function of a PCH or ICH. Registers at its I/O BAR 4
//   (offset 0x20), decoded while the command register enables I/O; transfers
//   start only while the host enable bit (HOSTC, offset 0x40, bit 0) is set.
//   With an LPC bridge (an ICH): the bridge's PMBASE (offset 0x40) decodes a
//   128-port power-management block of plain registers, and the SMBus function
//   is hidden (it reads all ones and decodes nothing) while a function-disable
//   bit 3 is set: the byte at offset 0xF2 of the bridge (ICH2 to ICH6) or the
//   FD register at offset 0x3418 of the root complex block, whose base the
//   bridge's RCBA register (offset 0xF0, bit 0 enables) holds (ICH7 on).
//   The root complex block is 16 KiB of plain registers otherwise.
// - amd: the SMBus of the SB600 to the FCH and Promontory (function 0:14.0).
//   The base comes from one of three registers, as the south bridge
//   generation has it: offset 0x90 of the function (decode=pci; non-zero
//   enables), the PM register 0x2C (decode=pm2c; bits 5-15, bit 0 enables) or
//   the high byte of the PM register 0x00 (decode=pm00; bit 4 enables). The
//   PM registers are 256 bytes of memory-mapped registers at 0xFED80300.
// - via (base at 0xD0, enabled by bit 0 of 0xD2), serverworks (base at 0x90,
//   enabled by bit 0 of 0xD2), uli (base at 0x80, non-zero enables).
// - sis: the SMBus function of the 962/963 (BAR at 0x20 decoded while I/O is
//   enabled, start gated by bit 0 of 0x40), hidden while bit 4 of the LPC
//   bridge's byte 0x77 is set. sis964 and sis965: the ACPI base of the bridge
//   (0x74) plus 0xE0 or 0xD0, enabled while bits 0 and 1 of 0x76 are set.
//   sis968: the high byte of 0x9A, enabled while its bits 0 and 1 are set.
// - nvidia: one controller per base register listed (bases=0x50,0x54 by
//   default; 0x20,0x24 for the later MCPs), each decoded while non-zero.
// - sch: the base at 0x40 of the LPC bridge (bits 6-15), enabled by bit 31.
// The registers each chipset uses are made writable; their starting values
// come from the profile's "pci" lines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Smbushost.h"
#include "sim/Smbusslaves.h"

namespace sim {

class Machine;

struct PciLocation {
    uint8_t bus = 0, device = 0, function = 0;
    bool operator==(const PciLocation&) const = default;
};

struct SmbusControllerSpec {
    std::string family;
    PciLocation at;
    std::optional<PciLocation> lpc;
    std::string disable;  // intel with an LPC bridge: "f2" or "fd"
    bool hidden = false;  // ... and the BIOS left the SMBus function disabled
    std::string decode;   // amd: "pci", "pm2c" or "pm00"
    std::optional<uint16_t> base;  // amd: the base the chosen register starts with
    std::vector<uint8_t> bases;    // nvidia: configuration offsets of the bases
};

// The chipset families a profile may name.
bool IsSmbusChipset(const std::string& family);

// One installed controller (or two: nvidia's second base), kept alive by the
// machine through its port and memory attachments.
class SmbusChipset;

// Turns the PCI functions the controller description names (already on the machine) into the
// controller and attaches its registers to `bus`. False, with a reason, when
// the description does not fit the machine.
std::shared_ptr<SmbusChipset> InstallSmbusController(Machine& machine, std::shared_ptr<SmbusBus> bus,
                                                     const SmbusControllerSpec& spec, std::string* error);

class SmbusChipset {
public:
    virtual ~SmbusChipset() = default;
    // The controllers' register blocks: (first port, host) for each decoded one.
    virtual std::vector<std::pair<uint16_t, std::shared_ptr<SmbusHost>>> Decoded() = 0;
};

}  // namespace sim
