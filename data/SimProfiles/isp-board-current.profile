# Second-generation board whose USB LED controller runs the firmware the update table ships: "/AUTO" finds nothing to do.
name = isp-board-current
board.maker = Talvik
board.product = TZ390 Lumen
board.version = 1.0
board.serial = TZ390-0001
bios.vendor = Talvik
bios.version = 2.10
bios.date = 10/02/2018
system.maker = Talvik
system.product = TZ390 Lumen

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
acpi.oem = TALVIK TZ390LU
acpi.fadt = pm1a=0x1800 pmtmr=0x1808 tmr32=1 smicmd=0xB2 enable=0xA0 disable=0xA1 sci=9
acpi.madt = lapic=0xFEE00000 ioapic=0xFEC00000/0
acpi.ecdt = 0x66 0x62
acpi.mcfg = 0xE0000000
block = 0xF7A13
block.model = TZ390 Lumen
block.version = P2.10
block.date = 2018/10/02

# Host bridge / DRAM registers.
pci = 00:00.0 vendor=0x8086 device=0x191F class=0x060000 rev=0x07 subsystem=0x1849:0x191F cfg16.0x04=0x0006
# LPC/ISA bridge.
pci = 00:1f.0 vendor=0x8086 device=0xA145 class=0x060100 rev=0x31 subsystem=0x1849:0xA145 cfg16.0x04=0x0007
# Power management controller.
pci = 00:1f.2 vendor=0x8086 device=0xA121 class=0x058000 rev=0x31 subsystem=0x1849:0xA121 bar0=mem:0xDF248000/16384
# SMBus controller: registers at I/O 0xF000, host enabled (HOSTC bit 0).
pci = 00:1f.4 vendor=0x8086 device=0xA123 class=0x0C0500 rev=0x31 subsystem=0x1849:0xA123 irq=11 bar0=mem64:0xDF24A000/256 bar4=io:0xF000/32 cfg16.0x04=0x0003 cfg8.0x40=0x01 mask8.0x40=0x1F

# The SMBus host controller is the function above; memory modules would sit
# on it, the board's LEDs do not.
smbus = intel at=00:1f.4

# The board's USB LED controller: eight channels, all present but Header2
# (channel 1); the addressable headers ADSB and ADSB2 (channels 2 and 3) with
# 80 and 60 LEDs.
hid = 26CE:01A2 usbled active=0xFD leds=0,0,80,60,0,0,0,0

# The controller's microcontroller and its boot loader (26CE:01A1); it comes
# back on the bus 20 ms after a restart.
isp = 26ce:01a2 loader=01a1 delay=20 aprom=0x00010100,0x20210601 ldrom=0x0200,0x20210601 config0=0xFFFFFB7E config1=0x7A00
