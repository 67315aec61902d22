# First-generation AMD board with a graphics card of the Overdrive 7 kind: its
# LED microcontroller sits on display I2C line 4 ("/I 3") with an older boot
# loader and application than the update table's.
name = isp-card-od7
board.maker = Talvik
board.product = TX370 Lumen
board.version = 1.0
board.serial = TX370-0001
bios.vendor = Talvik
bios.version = 1.10
bios.date = 03/02/2018
system.maker = Talvik
system.product = TX370 Lumen

cpu.vendor = AuthenticAMD
cpu.count = 16
cpu.brand = AMD Ryzen 7 1800X Eight-Core Processor
cpu.signature = 0x00800F11
cpu.features = 0x178BFBFF 0x7ED8320B
cpu.mhz = 3600

# Conventional memory, the BIOS area the firmware readers scan, RAM above 1 MiB,
# and the firmware's ACPI area at the top of low memory.
memory = ram 0x00000000 0x000A0000
memory = rom 0x000E0000 0x00020000
memory = ram 0x00100000 0x7FEE0000
memory = rom 0x7FFE0000 0x00020000
memory = ram 0x100000000 0x380000000

# Firmware tables: SMBIOS and the ACPI root pointer in the BIOS area, the ACPI
# tables at the top of low memory, the maker's data block.
smbios = 0xF0450
acpi = 0xF05B0 0x7FFE0000
acpi.oem = TALVIK TX370LU
acpi.fadt = pm1a=0x0800 pmtmr=0x0808 tmr32=1 smicmd=0xB0 enable=0xA0 disable=0xA1 sci=9
acpi.madt = lapic=0xFEE00000 ioapic=0xFEC00000/0
acpi.mcfg = 0xF0000000
block = 0xF7A13
block.model = TX370 Lumen
block.version = P1.10
block.date = 2018/03/02

# Root complex.
pci = 00:00.0 vendor=0x1022 device=0x1450 class=0x060000 subsystem=0x1849:0x1450
# FCH SMBus function and LPC bridge.
pci = 00:14.0 vendor=0x1022 device=0x790B class=0x0C0500 rev=0x59 subsystem=0x1849:0x790B cfg16.0x04=0x0403
pci = 00:14.3 vendor=0x1022 device=0x790E class=0x060100 rev=0x51 subsystem=0x1849:0x790E cfg16.0x04=0x000F

# SMBus registers at I/O 0x0B00, named by the high byte of PM register 0x00
# (memory-mapped at 0xFED80300); the LED microcontroller answers at 0xD4.
smbus = amd at=00:14.0 decode=pm00 base=0x0B00
smbus.slave = 0xD4 ledmcu version=0x0102 layout=1,1,4,2,3,80

# One graphics card (Overdrive 7: line 4) whose microcontroller answers the
# boot-loader protocol.
vga = gpu0 pci=0b:00.0 device=0x67DF subsystem=0x1849:0x5041 od=7 mcu=isp deviceid=0x00D48750 aprom=0x0100,0x20200601 ldrom=0x0100,0x20200101 config0=0xFFFFFB7E config1=0x7A00
