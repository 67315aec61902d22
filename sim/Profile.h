#pragma once
// Machine profiles: a small text file that describes one simulated PC, and the
// loader that builds a Machine from it.
//
// One statement per line, "key = value"; blank lines and lines starting with
// '#' are skipped. Numbers are decimal or 0x-hexadecimal. Keys:
//   name = TEXT                      the profile's name
//   board.* / bios.* / system.* = TEXT   identity texts (board name, maker,
//                                    BIOS version...) for the firmware tables;
//                                    a text in double quotes keeps its blanks;
//                                    a name the tables do not carry is an
//                                    unknown key like any other
//   cpu.vendor = TEXT                12 characters, CPUID leaf 0 (GenuineIntel)
//   cpu.count = N                    processors, 1 to 256
//   cpu.brand = TEXT                 up to 47 characters, leaves 0x80000002-4
//   cpu.signature = N                leaf 1 EAX (family, model, stepping)
//   cpu.features = EDX ECX           leaf 1 feature words
//   cpu.mhz = N                      TSC rate
//   cpuid = LEAF[.SUB] EAX EBX ECX EDX   a raw answer, for every processor
//   msr = INDEX VALUE [cpu=N]        an MSR that exists (all processors by default)
//   memory = ram|rom BASE SIZE       a physical memory region
//   bytes = ADDRESS HH HH ...        bytes put into a region (ROM contents)
//   pci = BB:DD.F ATTR=VALUE ...     a PCI function; attributes:
//       vendor=, device= (required), class= (24 bits), rev=,
//       subsystem=VVVV:DDDD, header=, irq=, space=256|4096,
//       barN=io:BASE/SIZE | mem:BASE/SIZE | mem64:BASE/SIZE,
//       cfg8|cfg16|cfg32.OFFSET=VALUE (a register's start value),
//       mask8|mask16|mask32.OFFSET=MASK (its writable bits)
//   smbus = FAMILY at=BB:DD.F ATTR=VALUE ...   an SMBus host controller made
//       of the PCI function at= (declared by a pci line), see
//       sim/Smbuschipset.h; attributes: lpc=BB:DD.F (intel: the ICH's LPC
//       bridge; sis: the 962's), disable=f2|fd and hidden=0|1 (intel with
//       lpc=: which function-disable register hides it, and whether it starts
//       hidden), decode=pci|pm2c|pm00 and base=N (amd: which register holds
//       the base, pm00 by default, and the base it starts with),
//       bases=OFFSET,OFFSET (nvidia: its base registers)
//   smbus.slave = ADDRESS KIND ATTR=VALUE ...   a device on the SMBus at an
//       8-bit address (bit 0 clear), see sim/Smbusslaves.h; kinds:
//       registers [block=N] [announce=N] [reg.OFFSET=VALUE ...] (a register
//       file: its block length, a fixed block count, start values), silent
//       (never answers), holding [hold=MS] (holds the bus when addressed),
//       ledmcu [version=N] [layout=N,N,N,N,N,N] (the board's LED
//       microcontroller, sim/smbus/Ledmcu.h: its version word and the LED
//       count of its six channels; empty=1: no firmware, silent until a
//       flash tool programs it; flash=VERSION|fail|hang: what programming
//       does, default the version it answers with), and the memory modules' LED controllers
//       of sim/smbus/Memorymodules.h, which choose the memory maker on a
//       board: corsair and corsair-cmr (0xB0 to 0xBE), kingston (0x4E),
//       vcolor (0xCC or 0xCE)
//   hid = VVVV:PPPP MODEL ATTR=VALUE ...   a USB HID device (sim/usb/Hidbus.h),
//       vendor and product id in hexadecimal; MODEL a kind of
//       sim/usb/Hidmodels.h (echo: answers every output report with its own
//       bytes; silent: never answers; usbled: the board's USB LED controller
//       [active=MASK] [leds=N,N,N,N,N,N,N,N], sim/usb/Boardledcontroller.h;
//       compacta: the mini-PC's LED controller, sim/usb/Compactacontroller.h;
//       usbheader: a USB LED header controller [leds=N], 16-byte input
//       reports, sim/usb/Headercontroller.h); attributes: path=TEXT (no blanks;
//       default "sim:hid#vid_VVVV&pid_PPPP#N", N counting the hid lines from
//       0), report=N (input report length, report number included, 1 to
//       4097; default 65, or the model's own). Devices enumerate in the order
//       of their lines. Models that keep settings keep them in the state
//       folder as "hid-N" (N counting the hid lines from 0).
//   isp = VVVV:PPPP loader=PPPP|generic ...   a microcontroller with a boot
//       loader behind that USB identity (sim/isp/Ispprofile.h); the hid line
//       of the same identity, when there is one, is its application
//   serial = NAME KIND [ATTR=VALUE ...] ["DESCRIPTION"]   a device on a USB
//       serial port (sim/serial/Seriallines.h): NAME is the port, "COM" and a
//       number (COM1 to COM9999); DESCRIPTION starts its caption, which the
//       port search shows as "DESCRIPTION (NAME)" (default "USB Serial
//       Device"); ports are listed in the order of these lines; kinds:
//       kovra (the case LED controller, sim/serial/Kovracontroller.h),
//       mute [baud=N] (a device that never answers; baud=, the speed it
//       listens at, 9600 by default)
//   vga = ID pci=BB:DD.F ATTR=VALUE ...   a graphics card and the LED
//       microcontroller on its display I2C line, see sim/vga/Vgacards.h;
//       attributes: device=, subsystem=VVVV:DDDD, od=7|8, mcu=none|nu51|nu121|isp,
//       version=KIND.NUMBER, counts=A,B,C,D,E (nu51), id=N, active=MASK (nu121)
// Firmware tables (sim/Firmwaretables.h), built from the identity texts:
//   smbios = ENTRY [TABLE]           the "_SM_" entry point at ENTRY (any byte
//                                    of 0xE0000-0xFFFFF) and the structure
//                                    table at TABLE (default: the next 16-byte
//                                    boundary after the entry point)
//   acpi = RSDP [TABLES]             "RSD PTR " at RSDP (16-byte boundary) and
//                                    the RSDT, XSDT, FACP, APIC, ECDT, MCFG, DSDT
//                                    and FACS from TABLES on (default: after it)
//   acpi.oem = ID TABLEID            up to 6 and up to 8 characters
//   acpi.fadt = ATTR=VALUE ...       pm1a=, pmtmr=, tmr32=0|1, smicmd=, enable=,
//                                    disable=, s4bios=, pstate=, sci=,
//                                    pointers=32|64|both (which DSDT and FACS
//                                    address fields are filled)
//   acpi.madt = ATTR=VALUE ...       lapic=ADDRESS, ioapic=ADDRESS/GSIBASE
//                                    (repeatable; default one at 0xFEC00000/0)
//   acpi.ecdt = COMMAND DATA         embedded controller ports (no ECDT without)
//   acpi.mcfg = BASE                 PCI Express configuration space (no MCFG without)
//   block = ADDRESS                  the maker's 64-byte firmware data block
//                                    ("$CN1368$", any byte of 0xE0000-0xFFFFF)
//   block.model = TEXT               up to 32 characters (default board.product)
//   block.version = TEXT             letter, major.minor, optional suffix
//                                    letter: P1.20, P2.10A
//   block.date = YYYY/MM/DD
//   block.extra = N N                block bytes 55 and 56
// Companion programs (sim/companion/Companionports.h):
//   launcher = exit=N | hang         the companion launcher's exit code (0 to
//                                    255, default 0), or a launcher that never ends
// Outside software (sim/outside/Outsideprofile.h):
//   hal = KIND [leds=N,N,...]        a lighting-HAL server and its devices
//   vendorlib = FILE ENTRY=VALUE ... answers of a stand-in vendor library
// Firmware tables are laid down before the "bytes" lines, so those can patch them.
// Unknown keys and unknown pci attributes are skipped with a warning, so a
// profile written for a later build still loads; a malformed line of a known
// key is an error naming the file and line.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "sim/Smbuschipset.h"
#include "sim/companion/Companionports.h"
#include "sim/isp/Ispprofile.h"
#include "sim/outside/Outsideprofile.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/usb/Hidbus.h"
#include "sim/vga/Vgacards.h"

namespace sim {

struct ConfigValue {
    uint16_t offset = 0;
    unsigned width = 1;
    uint32_t value = 0;
};

struct PciBarSpec {
    BarKind kind = BarKind::Io;
    uint64_t base = 0;
    uint64_t size = 0;
};

struct PciSpec {
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t vendor = 0, deviceId = 0;
    uint32_t classCode = 0;
    uint8_t revision = 0;
    uint8_t header = 0;
    uint8_t irq = 0;
    uint16_t space = 256;
    std::optional<std::pair<uint16_t, uint16_t>> subsystem;
    std::array<std::optional<PciBarSpec>, 6> bars;
    std::vector<ConfigValue> values;
    std::vector<ConfigValue> masks;
};

struct MemorySpec {
    MemoryKind kind = MemoryKind::Ram;
    uint64_t base = 0;
    uint64_t size = 0;
};

struct BytesSpec {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

struct MsrSpec {
    uint32_t cpu = kAllCpus;
    uint32_t index = 0;
    uint64_t value = 0;
};

struct CpuidSpec {
    uint32_t leaf = 0;
    uint32_t subleaf = kAnySubleaf;
    std::array<uint32_t, 4> regs{};
};

struct CpuSpec {
    std::string vendor = "GenuineIntel";
    uint32_t count = 1;
    std::string brand;
    uint32_t signature = 0x000506E3;
    uint32_t featuresEdx = 0xBFEBFBFF;
    uint32_t featuresEcx = 0x7FFAFBBF;
    uint32_t mhz = 1000;
};

struct SmbusSlaveSpec {
    enum class Kind { Registers, Silent, Holding, LedMcu, Corsair, CorsairCmr, Kingston, Vcolor };
    uint8_t address = 0;  // 8-bit
    Kind kind = Kind::Registers;
    uint8_t blockLength = 32;
    std::optional<uint8_t> announce;
    uint32_t holdMs = 0;
    std::vector<std::pair<uint8_t, uint8_t>> registers;  // start values
    uint16_t version = 0x0102;                            // ledmcu
    std::array<uint8_t, 6> layout = {1, 1, 4, 2, 3, 80};  // ledmcu
    bool empty = false;                                   // ledmcu: no firmware yet
    LedMcuFlash flash = LedMcuFlash::Programs;            // ledmcu: what programming does
    std::optional<uint16_t> flashVersion;                 // ledmcu: what it leaves (default: version)
};

struct HidSpec {
    HidDeviceSpec device;
    std::string model;
    std::map<std::string, std::string> attributes;  // the model's own (sim/usb/Hidmodels.h)
};

struct SerialSpec {
    enum class Kind { Kovra, Mute };
    std::string name;  // "COM12"
    Kind kind = Kind::Kovra;
    std::string description = "USB Serial Device";
    uint32_t baud = 9600;  // mute
};

struct SmbiosSpec {
    uint64_t entry = 0;
    std::optional<uint64_t> table;
};

struct IoApicSpec {
    uint32_t address = 0;
    uint32_t gsiBase = 0;
};

enum class FadtPointers { Both, Only32, Only64 };

struct AcpiSpec {
    uint64_t rsdp = 0;
    std::optional<uint64_t> tables;
    std::string oemId = "TALVIK";
    std::string oemTableId = "TALVBRD";
    // FADT
    uint16_t pm1aEvent = 0x1800;
    uint16_t pmTimer = 0x1808;
    bool pmTimer32 = true;
    uint16_t smiCommand = 0xB2;
    uint8_t acpiEnable = 0xA0;
    uint8_t acpiDisable = 0xA1;
    uint8_t s4bios = 0;
    uint8_t pstate = 0;
    uint16_t sci = 9;
    FadtPointers pointers = FadtPointers::Both;
    // MADT
    uint32_t localApic = 0xFEE00000;
    std::vector<IoApicSpec> ioApics;  // empty: one at 0xFEC00000, base 0
    std::optional<std::pair<uint16_t, uint16_t>> ec;  // command, data
    std::optional<uint64_t> mcfg;
};

// The maker's firmware data block.
struct BlockSpec {
    uint64_t address = 0;
    std::optional<std::string> model;  // default: board.product
    char letter = 'P';
    uint8_t major = 1;
    uint8_t minor = 0;
    char suffix = 0;  // 0: none
    uint16_t year = 2016;
    uint8_t month = 1;
    uint8_t day = 1;
    std::array<uint8_t, 2> extra{};
};

struct FirmwareSpec {
    std::optional<SmbiosSpec> smbios;
    std::optional<AcpiSpec> acpi;
    std::optional<BlockSpec> block;
};

struct Profile {
    std::string name;
    std::map<std::string, std::string> identity;  // "board.product" -> text
    CpuSpec cpu;
    std::vector<CpuidSpec> cpuid;
    std::vector<MsrSpec> msrs;
    std::vector<MemorySpec> memory;
    std::vector<BytesSpec> bytes;
    std::vector<PciSpec> pci;
    std::vector<SmbusControllerSpec> smbus;
    std::vector<SmbusSlaveSpec> smbusSlaves;
    std::vector<HidSpec> hid;
    std::vector<IspSpec> isp;  // boot loaders on USB
    std::vector<SerialSpec> serial;
    FirmwareSpec firmware;
    // Outside software: lighting-HAL servers, and the stand-in vendor
    // libraries' description (sim/vendorlibs/Vendorcontrol.h), one line per statement.
    std::vector<HalServerSpec> halServers;
    std::string vendorDescription;
    std::vector<VgaSpec> vga;  // graphics cards, in the display library's order
    LauncherSpec launcher;     // the companion launcher
    std::vector<std::string> warnings;  // "file:line: ..." for skipped keys
};

// `source` names the text in messages (the file name). On failure `error` is
// "source:line: what is wrong" and `profile` is left partly filled.
bool ParseProfile(std::string_view text, const std::string& source, Profile* profile, std::string* error);
bool LoadProfileFile(const std::string& path, Profile* profile, std::string* error);

// A machine as the profile describes it.
std::unique_ptr<Machine> BuildMachine(const Profile& profile);

}  // namespace sim
