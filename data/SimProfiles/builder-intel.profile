# System-builder edition: the first-generation board of gen1-intel, built into
# a case whose LEDs a controller drives behind a USB serial port, with Kingston
# memory.
name = builder-intel

board.maker = Talvik
board.product = TZ170 Lumen
board.version = 1.0
board.serial = TZ170-0001
bios.vendor = Talvik
bios.version = 1.20
bios.date = 06/14/2016
system.maker = Talvik
system.product = TZ170 Lumen

cpu.vendor = GenuineIntel
cpu.count = 8
cpu.brand = Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz
cpu.signature = 0x000506E3
cpu.features = 0xBFEBFBFF 0x7FFAFBBF
cpu.mhz = 4000

# Temperature target (Tj max 100), thermal status, platform info (ratio 40).
msr = 0x1A2 0x00640000
msr = 0x19C 0x88430000
msr = 0xCE 0x0000000000002800

# Conventional memory, the BIOS area the firmware readers scan, RAM above 1 MiB,
# and the firmware's ACPI area at the top of low memory (read-only here, so a
# saved machine state never keeps tables of an older profile).
memory = ram 0x00000000 0x000A0000
memory = rom 0x000E0000 0x00020000
memory = ram 0x00100000 0x7FEE0000
memory = rom 0x7FFE0000 0x00020000
memory = ram 0x100000000 0x380000000

# Firmware tables: SMBIOS and the ACPI root pointer in the BIOS area, the ACPI
# tables at the top of low memory, the maker's data block at an odd address.
smbios = 0xF0450
acpi = 0xF05B0 0x7FFE0000
acpi.oem = TALVIK TZ170LU
acpi.fadt = pm1a=0x1800 pmtmr=0x1808 tmr32=1 smicmd=0xB2 enable=0xA0 disable=0xA1 sci=9
acpi.madt = lapic=0xFEE00000 ioapic=0xFEC00000/0
acpi.ecdt = 0x66 0x62
acpi.mcfg = 0xE0000000
block = 0xF7A13
block.model = TZ170 Lumen
block.version = P1.20
block.date = 2016/06/14

# Host bridge / DRAM registers.
pci = 00:00.0 vendor=0x8086 device=0x191F class=0x060000 rev=0x07 subsystem=0x1849:0x191F cfg16.0x04=0x0006
# LPC/ISA bridge.
pci = 00:1f.0 vendor=0x8086 device=0xA145 class=0x060100 rev=0x31 subsystem=0x1849:0xA145 cfg16.0x04=0x0007
# Power management controller.
pci = 00:1f.2 vendor=0x8086 device=0xA121 class=0x058000 rev=0x31 subsystem=0x1849:0xA121 bar0=mem:0xDF248000/16384
# SMBus controller: registers at I/O 0xF000, host enabled (HOSTC bit 0).
pci = 00:1f.4 vendor=0x8086 device=0xA123 class=0x0C0500 rev=0x31 subsystem=0x1849:0xA123 irq=11 bar0=mem64:0xDF24A000/256 bar4=io:0xF000/32 cfg16.0x04=0x0003 cfg8.0x40=0x01 mask8.0x40=0x1F

# The SMBus host controller is the function above; the board's LED
# microcontroller answers at 8-bit address 0xD4, the memory module's LED
# controller at 0x4E.
smbus = intel at=00:1f.4
smbus.slave = 0xD4 ledmcu version=0x0102 layout=1,1,4,2,3,80
smbus.slave = 0x4E kingston

# USB serial ports, listed in this order: a converter cable that is not the
# case controller (it never answers), then the case LED controller.
serial = COM3 mute "USB-SERIAL CH340"
serial = COM11 kovra "USB Serial Device"
