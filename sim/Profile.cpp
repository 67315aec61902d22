/*
 * Reads a line-based "key = value" machine profile into a Profile, and BuildMachine builds a
 * simulated Machine from a Profile. Parser::Run walks the lines, and Line sends each key to a
 * handler found in a table. Handlers check their values, append specs and note line numbers for
 * checks that must wait until every line has been read. Finish then runs those whole-file checks:
 * MSR processor numbers, bytes inside memory, declared SMBus functions and the firmware layout.
 * BuildMachine expects a profile that passed these checks. It installs memory, firmware and bytes,
 * then CPUID, MSRs, PCI functions, the SMBus, companion ports, HID and boot-loader devices, and
 * serial lines.
 */
#include "sim/Profile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include "sim/Profilenumber.h"
#include "sim/Smbuschipset.h"
#include "sim/Firmwaretables.h"
#include "sim/serial/Kovracontroller.h"
#include "sim/serial/Seriallines.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/usb/Hidmodels.h"
#include "sim/vga/Vgacards.h"

namespace sim {

namespace {

// Inclusive range; Finish refuses an amd SMBus controller when any memory region overlaps it.
constexpr uint64_t kAmdPmFirst = 0xFED80300;
constexpr uint64_t kAmdPmLast = 0xFED803FF;

// Strips spaces, tabs, CR and LF at both ends. Stripping CR lets files with CRLF line ends parse,
// since Run splits only on LF. A line of blanks alone gives an empty view.
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Only spaces and tabs separate words, and runs of them make no empty words. The views point into
// text, so text must outlive them.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        size_t start = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
        if (pos > start) words.push_back(text.substr(start, pos - start));
    }
    return words;
}

// "a,b,c" into its parts (empty parts kept).
std::vector<std::string_view> Split(std::string_view text, char separator) {
    // "a,b," gives three parts, the last empty, and "" gives one empty part, so callers that count
    // parts also count empty ones.
    std::vector<std::string_view> parts;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find(separator, pos);
        parts.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) return parts;
        pos = end + 1;
    }
}

// Accepts what ProfileNumber accepts up to max, and fails beyond it.
bool Number(std::string_view text, uint64_t* value, uint64_t max = UINT64_MAX) {
    return ProfileNumber(text, max, value);
}

// The limit is T's maximum, so a uint8_t target refuses 256 instead of wrapping it to 0.
template <class T>
bool NumberAs(std::string_view text, T* value) {
    uint64_t v;
    if (!Number(text, &v, static_cast<uint64_t>(std::numeric_limits<T>::max()))) return false;
    *value = static_cast<T>(v);
    return true;
}

// "00:1f.4" (hexadecimal, as lspci prints it).
bool ParsePciLocation(std::string_view text, PciSpec* spec) {
    // Bus is the text before the first colon, device the text between it and the first dot,
    // function the rest. Each part must be non-empty and wholly hexadecimal: "00:1f.4" gives bus
    // 0, device 31, function 4, while "00:20.0" (device 32) and "00:1f.4x" fail.
    size_t colon = text.find(':'), dot = text.find('.');
    if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) return false;
    uint64_t bus, device, function;
    auto hex = [](std::string_view part, uint64_t* v, uint64_t max) {
        if (part.empty()) return false;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *v, 16);
        return ec == std::errc() && end == part.data() + part.size() && *v <= max;
    };
    if (!hex(text.substr(0, colon), &bus, 0xFF) || !hex(text.substr(colon + 1, dot - colon - 1), &device, 31) ||
        !hex(text.substr(dot + 1), &function, 7))
        return false;
    spec->bus = static_cast<uint8_t>(bus);
    spec->device = static_cast<uint8_t>(device);
    spec->function = static_cast<uint8_t>(function);
    return true;
}

// Fills one Profile from one text. line_ and problem_ describe the current line. keyLines_ and the
// *Lines_ vectors keep line numbers so Finish can point its errors at the line that caused them.
// acpi_ and block_ collect their keys' values and reach the profile only in FinishFirmware.
class Parser {
public:
    Parser(const std::string& source, Profile* profile) : source_(source), p_(*profile) {}

    // Looping while pos <= size also reads a last line that has no newline; a text ending in '\n'
    // yields one extra empty line, which is skipped. Line numbers count blank and comment lines
    // too. The first failing line ends the parse with "source:line: problem".
    bool Run(std::string_view text, std::string* error) {
        int number = 0;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = Trim(text.substr(pos, end - pos));
            pos = end + 1;
            ++number;
            line_ = number;
            // A line is a comment only when '#' is its first non-blank character; a '#' later on
            // stays part of the value.
            if (line.empty() || line[0] == '#') continue;
            if (!Line(line)) {
                if (error) *error = source_ + ":" + std::to_string(number) + ": " + problem_;
                return false;
            }
        }
        return Finish(error);
    }

private:
    bool Fail(std::string text) {
        problem_ = std::move(text);
        return false;
    }

    // The line splits at the first '=', so a value may itself contain '='. Keys allow only
    // lower-case letters, digits, '.' and '_', so "CPU.count" fails as a bad key rather than being
    // skipped as unknown.
    bool Line(std::string_view line) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return Fail("expected 'key = value'");
        std::string key(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
            }))
            return Fail("bad key '" + key + "'");

        // Built once on the first call and shared by every parse.
        static const std::map<std::string, bool (Parser::*)(std::string_view)> handlers = {
            {"name", &Parser::Name},        {"cpu.vendor", &Parser::CpuVendor},
            {"cpu.count", &Parser::CpuCount}, {"cpu.brand", &Parser::CpuBrand},
            {"cpu.signature", &Parser::CpuSignature}, {"cpu.features", &Parser::CpuFeatures},
            {"cpu.mhz", &Parser::CpuMhz},   {"cpuid", &Parser::Cpuid},
            {"msr", &Parser::Msr},          {"memory", &Parser::Memory},
            {"bytes", &Parser::Bytes},      {"pci", &Parser::Pci},
            {"smbus", &Parser::Smbus},      {"smbus.slave", &Parser::SmbusSlave},
            {"smbios", &Parser::Smbios},    {"acpi", &Parser::Acpi},
            {"acpi.oem", &Parser::AcpiOem}, {"acpi.fadt", &Parser::AcpiFadt},
            {"acpi.madt", &Parser::AcpiMadt}, {"acpi.ecdt", &Parser::AcpiEcdt},
            {"acpi.mcfg", &Parser::AcpiMcfg}, {"block", &Parser::Block},
            {"block.model", &Parser::BlockModel}, {"block.version", &Parser::BlockVersion},
            {"block.date", &Parser::BlockDate}, {"block.extra", &Parser::BlockExtra},
            {"hid", &Parser::Hid},          {"isp", &Parser::Isp},
            {"serial", &Parser::Serial},
            {"hal", &Parser::Hal},          {"vendorlib", &Parser::VendorLib},
            {"vga", &Parser::Vga},
            {"launcher", &Parser::Launcher},
        };
        // Keys that IsIdentityKey accepts need no handler: further down they are stored, unquoted,
        // in p_.identity.
        const bool identity = IsIdentityKey(key);
        auto it = handlers.find(key);
        // A later build's key is skipped however often it is given.
        if (!identity && it == handlers.end()) {
            Warn("unknown key '" + key + "' skipped");
            return true;
        }
        // A repeatable key appends one spec per line. Every other key, identity keys included,
        // fails on its second line through seen_.
        static const std::set<std::string> repeatable = {"cpuid", "msr", "memory", "bytes", "pci", "smbus",
                                                         "smbus.slave", "hid", "serial", "hal", "vendorlib", "vga",
                                                         "isp"};
        if (!repeatable.count(key) && !seen_.insert(key).second) return Fail("'" + key + "' given twice");

        // For a repeatable key only the latest line is kept; Finish uses this table for keys such
        // as "smbios", "block" and "acpi".
        keyLines_[key] = line_;
        if (identity) {
            p_.identity[key] = std::string(Unquote(value));
            return true;
        }
        return (this->*(it->second))(value);
    }

    // Warnings never stop the parse; they carry the current line number like errors do.
    void Warn(const std::string& text) { p_.warnings.push_back(source_ + ":" + std::to_string(line_) + ": " + text); }

    bool Hal(std::string_view value) {
        HalServerSpec spec;
        std::string problem;
        if (!ParseHalStatement(value, &spec, &problem)) return Fail(problem);
        p_.halServers.push_back(std::move(spec));
        return true;
    }

    bool VendorLib(std::string_view value) {
        std::string line, problem;
        if (!ParseVendorStatement(value, &line, &problem)) return Fail(problem);
        // Each vendorlib line adds one line to vendorDescription, in file order.
        p_.vendorDescription += line + "\n";
        return true;
    }

    bool Launcher(std::string_view value) {
        std::string problem;
        if (!ParseLauncherStatement(value, &p_.launcher, &problem)) return Fail(problem);
        return true;
    }

    bool Name(std::string_view value) {
        if (value.empty()) return Fail("name is empty");
        p_.name = std::string(value);
        return true;
    }

    bool CpuVendor(std::string_view value) {
        // Exactly 12 characters, because SetVendorRegs reads characters 0-11 into three registers.
        if (value.size() != 12) return Fail("cpu.vendor must be 12 characters");
        p_.cpu.vendor = std::string(value);
        return true;
    }

    bool CpuCount(std::string_view value) {
        uint64_t n;
        if (!Number(value, &n) || n < 1 || n > 256) return Fail("cpu.count must be a number from 1 to 256");
        p_.cpu.count = static_cast<uint32_t>(n);
        return true;
    }

    bool CpuBrand(std::string_view value) {
        // At most 47 characters, so BuildMachine's 48-byte brand buffer always keeps a terminating
        // zero.
        if (value.size() > 47) return Fail("cpu.brand is longer than 47 characters");
        p_.cpu.brand = std::string(value);
        return true;
    }

    bool CpuSignature(std::string_view value) {
        if (!NumberAs(value, &p_.cpu.signature)) return Fail("bad number '" + std::string(value) + "'");
        return true;
    }

    bool CpuFeatures(std::string_view value) {
        auto words = Words(value);
        if (words.size() != 2 || !NumberAs(words[0], &p_.cpu.featuresEdx) || !NumberAs(words[1], &p_.cpu.featuresEcx))
            return Fail("expected 'cpu.features = EDX ECX'");
        return true;
    }

    bool CpuMhz(std::string_view value) {
        uint64_t n;
        if (!Number(value, &n) || n < 1 || n > 100000) return Fail("cpu.mhz must be a number from 1 to 100000");
        p_.cpu.mhz = static_cast<uint32_t>(n);
        return true;
    }

    // "0x4.1 A B C D" splits at the dot into leaf 4 and subleaf 1. Without a dot the subleaf keeps
    // CpuidSpec's default. Each of the four registers must fit in its field.
    bool Cpuid(std::string_view value) {
        auto words = Words(value);
        CpuidSpec spec;
        if (words.size() != 5) return Fail("expected 'cpuid = LEAF[.SUBLEAF] EAX EBX ECX EDX'");
        std::string_view leaf = words[0];
        size_t dot = leaf.find('.');
        if (dot != std::string_view::npos) {
            if (!NumberAs(leaf.substr(dot + 1), &spec.subleaf)) return Fail("bad subleaf in '" + std::string(leaf) + "'");
            leaf = leaf.substr(0, dot);
        }
        if (!NumberAs(leaf, &spec.leaf)) return Fail("bad leaf '" + std::string(leaf) + "'");
        for (int i = 0; i < 4; ++i)
            if (!NumberAs(words[1 + i], &spec.regs[i])) return Fail("bad register value '" + std::string(words[1 + i]) + "'");
        p_.cpuid.push_back(spec);
        return true;
    }

    // The processor number can't be checked here because cpu.count may come on a later line, so
    // the line and number go to msrCpuLines_ for Finish. Without cpu= the spec keeps MsrSpec's
    // default processor.
    bool Msr(std::string_view value) {
        auto words = Words(value);
        MsrSpec spec;
        if (words.size() < 2 || words.size() > 3 || !NumberAs(words[0], &spec.index) || !Number(words[1], &spec.value))
            return Fail("expected 'msr = INDEX VALUE [cpu=N]'");
        if (words.size() == 3) {
            if (!words[2].starts_with("cpu=") || !NumberAs(words[2].substr(4), &spec.cpu))
                return Fail("expected 'cpu=N', not '" + std::string(words[2]) + "'");
            msrCpuLines_.emplace_back(line_, spec.cpu);
        }
        p_.msrs.push_back(spec);
        return true;
    }

    bool Memory(std::string_view value) {
        auto words = Words(value);
        MemorySpec spec;
        if (words.size() != 3 || (words[0] != "ram" && words[0] != "rom") || !Number(words[1], &spec.base) ||
            !Number(words[2], &spec.size))
            return Fail("expected 'memory = ram|rom BASE SIZE'");
        // Comparing base + (size - 1) avoids overflow at the top of the address space: base
        // 0xFFFFFFFFFFFFF000 with size 0x1000 is accepted, while size 0x1001 wraps and fails.
        if (spec.size == 0 || spec.base + (spec.size - 1) < spec.base) return Fail("memory region is empty or wraps");
        // Inclusive ends: regions that touch, one ending at N - 1 and the next starting at N, are
        // allowed.
        for (const MemorySpec& other : p_.memory)
            if (spec.base <= other.base + (other.size - 1) && other.base <= spec.base + (spec.size - 1))
                return Fail("memory region overlaps an earlier one");
        spec.kind = words[0] == "ram" ? MemoryKind::Ram : MemoryKind::Rom;
        p_.memory.push_back(spec);
        return true;
    }

    // Each data word is one or two hexadecimal digits without a prefix, so "0x1" and "0ff" fail.
    // Whether the bytes lie in memory is checked in Finish, since memory lines may come later;
    // bytesLines_ keeps the line for that error.
    bool Bytes(std::string_view value) {
        auto words = Words(value);
        BytesSpec spec;
        if (words.size() < 2 || !Number(words[0], &spec.address)) return Fail("expected 'bytes = ADDRESS HH HH ...'");
        for (size_t i = 1; i < words.size(); ++i) {
            uint8_t byte;
            auto [end, ec] = std::from_chars(words[i].data(), words[i].data() + words[i].size(), byte, 16);
            if (ec != std::errc() || end != words[i].data() + words[i].size() || words[i].size() > 2)
                return Fail("bad byte '" + std::string(words[i]) + "'");
            spec.bytes.push_back(byte);
        }
        bytesLines_.push_back(line_);
        p_.bytes.push_back(std::move(spec));
        return true;
    }

    // A location may be declared only once, and vendor= and device= are required. Unknown
    // attribute names only warn, so a profile can carry attributes this parser doesn't know.
    bool Pci(std::string_view value) {
        auto words = Words(value);
        PciSpec spec;
        if (words.empty() || !ParsePciLocation(words[0], &spec))
            return Fail("bad PCI location '" + (words.empty() ? std::string() : std::string(words[0])) +
                        "' (expected BB:DD.F)");
        for (const PciSpec& other : p_.pci)
            if (other.bus == spec.bus && other.device == spec.device && other.function == spec.function)
                return Fail("PCI function " + std::string(words[0]) + " given twice");
        bool vendor = false, device = false;
        for (size_t i = 1; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view name = word.substr(0, eq), v = word.substr(eq + 1);
            std::string bad = "bad value for " + std::string(name) + ": '" + std::string(v) + "'";
            if (name == "vendor") {
                if (!NumberAs(v, &spec.vendor)) return Fail(bad);
                vendor = true;
            } else if (name == "device") {
                if (!NumberAs(v, &spec.deviceId)) return Fail(bad);
                device = true;
            } else if (name == "class") {
                // The class code is read as a 64-bit number limited to 24 bits, because SetIds
                // shifts it above the revision byte; class=0x030000 ends up as 0x030000xx at
                // offset 0x08.
                if (!Number(v, &scratch_, 0xFFFFFF)) return Fail(bad);
                spec.classCode = static_cast<uint32_t>(scratch_);
            } else if (name == "rev") {
                if (!NumberAs(v, &spec.revision)) return Fail(bad);
            } else if (name == "header") {
                if (!NumberAs(v, &spec.header)) return Fail(bad);
            } else if (name == "irq") {
                if (!NumberAs(v, &spec.irq)) return Fail(bad);
            } else if (name == "space") {
                // Only the 256-byte conventional space or the 4096-byte extended space is
                // accepted.
                if (!NumberAs(v, &spec.space) || (spec.space != 256 && spec.space != 4096)) return Fail(bad);
            } else if (name == "subsystem") {
                size_t colon = v.find(':');
                uint16_t sv, sd;
                if (colon == std::string_view::npos || !NumberAs(v.substr(0, colon), &sv) ||
                    !NumberAs(v.substr(colon + 1), &sd))
                    return Fail(bad + " (expected VENDOR:DEVICE)");
                spec.subsystem = std::make_pair(sv, sd);
            } else if (name.size() == 4 && name.starts_with("bar") && name[3] >= '0' && name[3] <= '5') {
                if (!Bar(name[3] - '0', v, &spec)) return false;
            } else if (name.starts_with("cfg") || name.starts_with("mask")) {
                if (!Register(name, v, &spec)) return false;
            } else {
                Warn("unknown PCI attribute '" + std::string(name) + "' skipped");
            }
        }
        if (!vendor || !device) return Fail("PCI function " + std::string(words[0]) + " needs vendor= and device=");
        // Checked after all attributes, so space= counts wherever it appears on the line. With
        // space=256, cfg32.0xFC fits (252 + 4 = 256) but mask8.0x100 fails.
        for (const auto* list : {&spec.values, &spec.masks})
            for (const ConfigValue& reg : *list)
                if (uint32_t{reg.offset} + reg.width > spec.space)
                    return Fail("register " + std::to_string(reg.offset) + " lies beyond the configuration space");
        p_.pci.push_back(std::move(spec));
        return true;
    }

    // smbus = FAMILY at=BB:DD.F [lpc=BB:DD.F] [disable=f2|fd] [hidden=0|1]
    //         [decode=pci|pm2c|pm00] [base=N] [bases=OFFSET,OFFSET...]
    bool Smbus(std::string_view value) {
        // The first word must name a chipset family that IsSmbusChipset knows; then come
        // name=value attributes.
        auto words = Words(value);
        SmbusControllerSpec spec;
        if (words.empty() || !IsSmbusChipset(std::string(words[0])))
            return Fail("unknown SMBus controller '" + (words.empty() ? std::string() : std::string(words[0])) + "'");
        spec.family = std::string(words[0]);
        bool at = false;
        for (size_t i = 1; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view name = word.substr(0, eq), v = word.substr(eq + 1);
            std::string bad = "bad value for " + std::string(name) + ": '" + std::string(v) + "'";
            PciSpec where;
            if (name == "at" || name == "lpc") {
                if (!ParsePciLocation(v, &where)) return Fail(bad + " (expected BB:DD.F)");
                sim::PciLocation location{where.bus, where.device, where.function};
                if (name == "at") {
                    spec.at = location;
                    at = true;
                } else {
                    spec.lpc = location;
                }
            } else if (name == "disable") {
                if (v != "f2" && v != "fd") return Fail(bad + " (expected f2 or fd)");
                spec.disable = std::string(v);
            } else if (name == "hidden") {
                if (v != "0" && v != "1") return Fail(bad + " (expected 0 or 1)");
                spec.hidden = v == "1";
            } else if (name == "decode") {
                if (v != "pci" && v != "pm2c" && v != "pm00") return Fail(bad + " (expected pci, pm2c or pm00)");
                spec.decode = std::string(v);
            } else if (name == "base") {
                // base= is limited to 16 bits.
                uint16_t base;
                if (!NumberAs(v, &base)) return Fail(bad);
                spec.base = base;
            } else if (name == "bases") {
                // Comma-separated offsets, each fitting a byte and a multiple of 4: "0x20,0x24"
                // gives two entries. A trailing comma ends the loop, while an empty list
                // ("bases=") fails.
                std::string_view rest = v;
                while (!rest.empty()) {
                    size_t comma = rest.find(',');
                    uint8_t offset;
                    if (!NumberAs(rest.substr(0, comma), &offset) || offset % 4 != 0) return Fail(bad);
                    spec.bases.push_back(offset);
                    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                }
                if (spec.bases.empty()) return Fail(bad);
            } else {
                Warn("unknown SMBus controller attribute '" + std::string(name) + "' skipped");
            }
        }
        // The checks below run after all attributes, so the attributes may come in any order.
        if (!at) return Fail("SMBus controller " + spec.family + " needs at=");
        // An amd controller without decode= gets "pm00", which also makes the next check pass for
        // it.
        if (spec.family == "amd" && spec.decode.empty()) spec.decode = "pm00";
        if (spec.family != "amd" && (!spec.decode.empty() || spec.base))
            return Fail("decode= and base= belong to the amd controller");
        if (!spec.bases.empty() && spec.family != "nvidia") return Fail("bases= belongs to the nvidia controller");
        // disable= needs an intel controller with lpc=, and hidden=1 needs disable=.
        if (!spec.disable.empty() && (spec.family != "intel" || !spec.lpc))
            return Fail("disable= needs the intel controller with lpc=");
        if (spec.hidden && spec.disable.empty()) return Fail("hidden=1 needs disable=");
        // Leaving intel aside, sis must have lpc= and every other family must not.
        if ((spec.family == "sis") != spec.lpc.has_value() && !(spec.family == "intel"))
            return Fail("lpc= belongs to the intel and sis controllers, and sis needs it");
        for (const SmbusControllerSpec& other : p_.smbus)
            if (other.at == spec.at) return Fail("two SMBus controllers at one PCI function");
        // Finish checks that at= and lpc= are declared by pci lines, which may come later; this
        // line number is used for that error.
        smbusLines_.push_back(line_);
        p_.smbus.push_back(std::move(spec));
        return true;
    }

    // smbus.slave = ADDRESS registers [block=N] [announce=N] [reg.OFFSET=VALUE ...]
    //             | ADDRESS silent | ADDRESS holding [hold=MS]
    //             | ADDRESS ledmcu [version=N] [layout=N,N,N,N,N,N] [empty=0|1] [flash=N|fail|hang]
    //             | ADDRESS corsair | corsair-cmr | kingston | vcolor
    bool SmbusSlave(std::string_view value) {
        // The address uses the 8-bit form with bit 0 clear: 0xA0 is accepted, 0xA1 fails. Which
        // attributes are accepted depends on the kind in the second word; the others only warn.
        auto words = Words(value);
        SmbusSlaveSpec spec;
        if (words.size() < 2 || !NumberAs(words[0], &spec.address))
            return Fail("expected 'smbus.slave = ADDRESS registers|silent|holding ...'");
        if (spec.address & 1) return Fail("SMBus address " + std::string(words[0]) + " is not an 8-bit address (bit 0 set)");
        using Kind = SmbusSlaveSpec::Kind;
        static const std::map<std::string_view, Kind> kinds = {
            {"registers", Kind::Registers}, {"silent", Kind::Silent},          {"holding", Kind::Holding},
            {"ledmcu", Kind::LedMcu},       {"corsair", Kind::Corsair},        {"corsair-cmr", Kind::CorsairCmr},
            {"kingston", Kind::Kingston},   {"vcolor", Kind::Vcolor},
        };
        auto kind = kinds.find(words[1]);
        if (kind == kinds.end())
            return Fail("unknown SMBus device '" + std::string(words[1]) +
                        "' (expected registers, silent, holding, ledmcu, corsair, corsair-cmr, kingston or vcolor)");
        spec.kind = kind->second;
        for (size_t i = 2; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view name = word.substr(0, eq), v = word.substr(eq + 1);
            std::string bad = "bad value for " + std::string(name) + ": '" + std::string(v) + "'";
            const bool registers = spec.kind == SmbusSlaveSpec::Kind::Registers;
            if (registers && name == "block") {
                if (!NumberAs(v, &spec.blockLength)) return Fail(bad);
            } else if (registers && name == "announce") {
                uint8_t count;
                if (!NumberAs(v, &count)) return Fail(bad);
                spec.announce = count;
            } else if (registers && name.starts_with("reg.")) {
                uint8_t reg, byte;
                if (!NumberAs(name.substr(4), &reg)) return Fail("bad register '" + std::string(name) + "'");
                if (!NumberAs(v, &byte)) return Fail(bad);
                spec.registers.emplace_back(reg, byte);
            } else if (spec.kind == SmbusSlaveSpec::Kind::Holding && name == "hold") {
                if (!NumberAs(v, &spec.holdMs)) return Fail(bad);
            } else if (spec.kind == SmbusSlaveSpec::Kind::LedMcu && name == "version") {
                if (!NumberAs(v, &spec.version)) return Fail(bad);
            } else if (spec.kind == SmbusSlaveSpec::Kind::LedMcu && name == "layout") {
                // Exactly as many comma parts as the layout has entries; empty parts count too,
                // since Split keeps them.
                auto counts = Split(v, ',');
                if (counts.size() != spec.layout.size()) return Fail(bad);
                for (size_t c = 0; c < counts.size(); ++c)
                    if (!NumberAs(counts[c], &spec.layout[c])) return Fail(bad);
            } else if (spec.kind == SmbusSlaveSpec::Kind::LedMcu && name == "empty") {
                if (v != "0" && v != "1") return Fail(bad);
                spec.empty = v == "1";
            } else if (spec.kind == SmbusSlaveSpec::Kind::LedMcu && name == "flash") {
                // "fail", "hang" or a version number; when no number is given, BuildMachine
                // programs the device's own version.
                uint16_t version;
                if (v == "fail") {
                    spec.flash = LedMcuFlash::Fails;
                } else if (v == "hang") {
                    spec.flash = LedMcuFlash::Hangs;
                } else if (NumberAs(v, &version)) {
                    spec.flash = LedMcuFlash::Programs;
                    spec.flashVersion = version;
                } else {
                    return Fail(bad);
                }
            } else {
                Warn("unknown SMBus device attribute '" + std::string(name) + "' skipped");
            }
        }
        // One device per address on the bus.
        for (const SmbusSlaveSpec& other : p_.smbusSlaves)
            if (other.address == spec.address) return Fail("two SMBus devices at " + std::string(words[0]));
        p_.smbusSlaves.push_back(std::move(spec));
        return true;
    }

    // hid = VVVV:PPPP MODEL [path=TEXT] [report=N]
    bool Hid(std::string_view value) {
        // The ids are hexadecimal without a prefix, as in "1234:abcd". The model name is checked
        // first. Attributes the model takes are collected and checked together after the loop by
        // building the model with them.
        auto words = Words(value);
        HidSpec spec;
        const size_t colon = words.empty() ? std::string_view::npos : words[0].find(':');
        auto hex16 = [](std::string_view part, uint16_t* v) {
            auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *v, 16);
            return !part.empty() && ec == std::errc() && end == part.data() + part.size();
        };
        if (words.size() < 2 || colon == std::string_view::npos || !hex16(words[0].substr(0, colon), &spec.device.vendorId) ||
            !hex16(words[0].substr(colon + 1), &spec.device.productId))
            return Fail("expected 'hid = VVVV:PPPP MODEL ...' (ids in hexadecimal)");
        spec.model = std::string(words[1]);
        if (!MakeHidModel(spec.model)) return Fail("unknown HID device model '" + spec.model + "'");
        bool sizeGiven = false;
        for (size_t i = 2; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view name = word.substr(0, eq), v = word.substr(eq + 1);
            if (name == "path") {
                if (v.empty()) return Fail("path is empty");
                spec.device.path = std::string(v);
            } else if (name == "report") {
                uint64_t size;
                if (!Number(v, &size) || size < 1 || size > 4097) return Fail("report must be a number from 1 to 4097");
                spec.device.reportSize = static_cast<size_t>(size);
                sizeGiven = true;
            } else if (HidModelTakes(spec.model, name)) {
                spec.attributes[std::string(name)] = std::string(v);
            } else {
                Warn("unknown HID device attribute '" + std::string(name) + "' skipped");
            }
        }
        // Without model attributes the name check above is enough; with them, the model is built
        // once more so that a bad value fails on this line.
        if (!spec.attributes.empty()) {
            std::string error;
            if (!MakeHidModel(spec.model, spec.attributes, &error)) return Fail(error);
        }
        // A report= value wins; otherwise the model's own size is used when it gives one
        // (nonzero), else HidDeviceSpec's default stays.
        if (!sizeGiven && HidModelReportSize(spec.model) != 0) spec.device.reportSize = HidModelReportSize(spec.model);
        // Paths must be unique only when given; devices without a path may repeat.
        for (const HidSpec& other : p_.hid)
            if (!spec.device.path.empty() && other.device.path == spec.device.path)
                return Fail("two HID devices at path " + spec.device.path);
        p_.hid.push_back(std::move(spec));
        return true;
    }

    // isp = VVVV:PPPP loader=PPPP|generic ... (sim/isp/Ispprofile.h)
    bool Isp(std::string_view value) {
        IspSpec spec;
        std::string problem;
        if (!ParseIspSpec(Words(value), &spec, &problem)) return Fail(problem);
        // At most one boot loader for each vendor and product pair.
        for (const IspSpec& other : p_.isp)
            if (other.usb.vendorId == spec.usb.vendorId && other.usb.productId == spec.usb.productId)
                return Fail("two boot loaders behind one USB identity");
        p_.isp.push_back(std::move(spec));
        return true;
    }

    // serial = NAME KIND [ATTR=VALUE ...] ["DESCRIPTION"]
    bool Serial(std::string_view value) {
        // The quoted description is cut off before Words runs, so blanks inside it survive. It
        // must be the last thing on the line and contain no other quote.
        SerialSpec spec;
        const size_t quote = value.find('"');
        if (quote != std::string_view::npos) {
            std::string_view description = Trim(value.substr(quote));
            if (description.size() < 2 || description.back() != '"' ||
                description.substr(1, description.size() - 2).find('"') != std::string_view::npos)
                return Fail("the description must be one text in double quotes at the end of the line");
            spec.description = std::string(Unquote(description));
            value = value.substr(0, quote);
        }
        auto words = Words(value);
        if (words.size() < 2) return Fail("expected 'serial = NAME kovra|mute ... \"DESCRIPTION\"'");
        const std::string_view name = words[0];
        uint64_t number = 0;
        // COM1 to COM9999; a leading zero such as "COM01" fails on the '0' check even though the
        // number would parse.
        if (!name.starts_with("COM") || name.size() < 4 || name[3] == '0' || !Number(name.substr(3), &number) ||
            number > 9999)
            return Fail("bad serial port name '" + std::string(name) + "' (expected COM1 to COM9999)");
        spec.name = std::string(name);
        if (words[1] == "kovra")
            spec.kind = SerialSpec::Kind::Kovra;
        else if (words[1] == "mute")
            spec.kind = SerialSpec::Kind::Mute;
        else
            return Fail("unknown serial device '" + std::string(words[1]) + "' (expected kovra or mute)");
        for (size_t i = 2; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view attribute = word.substr(0, eq), v = word.substr(eq + 1);
            // baud= is accepted only for a mute device, and it must be nonzero; everything else
            // only warns.
            if (spec.kind == SerialSpec::Kind::Mute && attribute == "baud") {
                if (!NumberAs(v, &spec.baud) || spec.baud == 0)
                    return Fail("bad value for baud: '" + std::string(v) + "'");
            } else {
                Warn("unknown serial device attribute '" + std::string(attribute) + "' skipped");
            }
        }
        for (const SerialSpec& other : p_.serial)
            if (other.name == spec.name) return Fail("two serial devices on " + spec.name);
        p_.serial.push_back(std::move(spec));
        return true;
    }

    // vga = ID pci=BB:DD.F ... (sim/vga/Vgacards.h)
    bool Vga(std::string_view value) {
        VgaSpec spec;
        std::string problem;
        if (!ParseVgaSpec(Words(value), &spec, &problem)) return Fail(problem);
        // Card ids and PCI locations must both be unique among vga lines; a pci line at the same
        // location is allowed and replaces the card's function in BuildMachine.
        for (const VgaSpec& other : p_.vga) {
            if (other.id == spec.id) return Fail("graphics card " + spec.id + " given twice");
            if (other.bus == spec.bus && other.device == spec.device && other.function == spec.function)
                return Fail("two graphics cards at one PCI function");
        }
        p_.vga.push_back(std::move(spec));
        return true;
    }

    // A text in double quotes keeps its blanks.
    static std::string_view Unquote(std::string_view value) {
        // Strips only a matching pair of quotes at both ends; a lone or unbalanced quote stays in
        // the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
        return value;
    }

    // ADDRESS [SECOND]
    bool Addresses(std::string_view value, const char* form, uint64_t* first, std::optional<uint64_t>* second) {
        // One or two numbers; the optional second one is stored only when given, so callers can
        // tell it apart from 0.
        auto words = Words(value);
        if (words.empty() || words.size() > 2 || !Number(words[0], first)) return Fail(std::string("expected '") + form + "'");
        if (words.size() == 2) {
            uint64_t v;
            if (!Number(words[1], &v)) return Fail(std::string("expected '") + form + "'");
            *second = v;
        }
        return true;
    }

    bool Smbios(std::string_view value) {
        SmbiosSpec spec;
        if (!Addresses(value, "smbios = ENTRY [TABLE]", &spec.entry, &spec.table)) return false;
        p_.firmware.smbios = spec;
        return true;
    }

    bool Acpi(std::string_view value) {
        if (!Addresses(value, "acpi = RSDP [TABLES]", &acpi_.rsdp, &acpi_.tables)) return false;
        // The root pointer must be 16-byte aligned: 0xF0000 passes, 0xF0008 fails.
        if (acpi_.rsdp % 16 != 0) return Fail("the ACPI root pointer must lie on a 16-byte boundary");
        acpiGiven_ = true;
        return true;
    }

    bool AcpiOem(std::string_view value) {
        auto words = Words(value);
        // IDs are limited to 6 and 8 characters.
        if (words.size() != 2 || words[0].size() > 6 || words[1].size() > 8)
            return Fail("expected 'acpi.oem = ID TABLEID' (up to 6 and 8 characters)");
        acpi_.oemId = std::string(words[0]);
        acpi_.oemTableId = std::string(words[1]);
        return true;
    }

    // NAME=VALUE words; `take` answers false for a bad value, leaving the problem set.
    bool Attributes(std::string_view value, const std::function<bool(std::string_view, std::string_view, bool*)>& take) {
        // For each name=value word, take returns false for a bad value. If take already called
        // Fail, problem_ is set and its message is kept; otherwise a general "bad value" message
        // is made. A name take leaves unknown (known set false) is warned about and skipped.
        for (std::string_view word : Words(value)) {
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0) return Fail("expected 'name=value', not '" + std::string(word) + "'");
            std::string_view name = word.substr(0, eq), v = word.substr(eq + 1);
            bool known = true;
            if (!take(name, v, &known)) return problem_.empty() ? Fail("bad value for " + std::string(name) + ": '" + std::string(v) + "'") : false;
            if (!known) Warn("unknown attribute '" + std::string(name) + "' skipped");
        }
        return true;
    }

    // Values collect in acpi_, and FinishFirmware copies them to the profile only when an acpi
    // line was given, so acpi.fadt may come before or after it.
    bool AcpiFadt(std::string_view value) {
        AcpiSpec& a = acpi_;
        return Attributes(value, [&](std::string_view name, std::string_view v, bool* known) {
            if (name == "pm1a") return NumberAs(v, &a.pm1aEvent);
            if (name == "pmtmr") return NumberAs(v, &a.pmTimer);
            if (name == "smicmd") return NumberAs(v, &a.smiCommand);
            if (name == "sci") return NumberAs(v, &a.sci);
            if (name == "enable") return NumberAs(v, &a.acpiEnable);
            if (name == "disable") return NumberAs(v, &a.acpiDisable);
            if (name == "s4bios") return NumberAs(v, &a.s4bios);
            if (name == "pstate") return NumberAs(v, &a.pstate);
            if (name == "tmr32") {
                if (v != "0" && v != "1") return false;
                a.pmTimer32 = v == "1";
                return true;
            }
            if (name == "pointers") {
                if (v == "32") a.pointers = FadtPointers::Only32;
                else if (v == "64") a.pointers = FadtPointers::Only64;
                else if (v == "both") a.pointers = FadtPointers::Both;
                else return false;
                return true;
            }
            *known = false;
            return true;
        });
    }

    bool AcpiMadt(std::string_view value) {
        AcpiSpec& a = acpi_;
        return Attributes(value, [&](std::string_view name, std::string_view v, bool* known) {
            if (name == "lapic") return NumberAs(v, &a.localApic);
            // "ADDRESS/GSIBASE", for example 0xFEC00000/0; each ioapic word adds one entry, in
            // order.
            if (name == "ioapic") {
                size_t slash = v.find('/');
                IoApicSpec io;
                if (slash == std::string_view::npos || !NumberAs(v.substr(0, slash), &io.address) ||
                    !NumberAs(v.substr(slash + 1), &io.gsiBase))
                    return Fail("bad value for ioapic: '" + std::string(v) + "' (expected ADDRESS/GSIBASE)");
                a.ioApics.push_back(io);
                return true;
            }
            *known = false;
            return true;
        });
    }

    bool AcpiEcdt(std::string_view value) {
        auto words = Words(value);
        uint16_t command, data;
        if (words.size() != 2 || !NumberAs(words[0], &command) || !NumberAs(words[1], &data))
            return Fail("expected 'acpi.ecdt = COMMAND DATA'");
        acpi_.ec = std::make_pair(command, data);
        return true;
    }

    bool AcpiMcfg(std::string_view value) {
        uint64_t base;
        if (!Number(value, &base)) return Fail("expected 'acpi.mcfg = BASE'");
        acpi_.mcfg = base;
        return true;
    }

    // block_ reaches the profile only in FinishFirmware, like acpi_.
    bool Block(std::string_view value) {
        if (!Number(value, &block_.address)) return Fail("expected 'block = ADDRESS'");
        blockGiven_ = true;
        return true;
    }

    bool BlockModel(std::string_view value) {
        std::string model(Unquote(value));
        // The limit applies to the text after Latin1 conversion.
        if (Latin1(model).size() > 32) return Fail("block.model is longer than 32 characters");
        block_.model = model;
        return true;
    }

    static bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    // P1.20, P2.10A
    bool BlockVersion(std::string_view value) {
        const std::string bad = "expected 'block.version = LETTER MAJOR.MINOR [SUFFIX]' like P2.10A, not '" +
                                std::string(value) + "'";
        if (value.size() < 4 || !Letter(value[0])) return Fail(bad);
        std::string_view rest = value.substr(1);
        char suffix = 0;
        if (Letter(rest.back())) {
            suffix = rest.back();
            rest.remove_suffix(1);
        }
        size_t dot = rest.find('.');
        uint8_t major, minor;
        if (dot == std::string_view::npos || !NumberAs(rest.substr(0, dot), &major) ||
            !NumberAs(rest.substr(dot + 1), &minor) || rest.substr(dot + 1).starts_with("0x"))
            return Fail(bad);
        block_.letter = value[0];
        block_.major = major;
        block_.minor = minor;
        block_.suffix = suffix;
        return true;
    }

    bool BlockDate(std::string_view value) {
        // Splits at the first and last '/', so "Y/M/D" has exactly two separators in use. Month
        // must be 1-12 and day 1-31.
        size_t first = value.find('/'), second = value.rfind('/');
        uint16_t year;
        uint8_t month, day;
        if (first == std::string_view::npos || first == second || !NumberAs(value.substr(0, first), &year) ||
            !NumberAs(value.substr(first + 1, second - first - 1), &month) || !NumberAs(value.substr(second + 1), &day) ||
            month < 1 || month > 12 || day < 1 || day > 31)
            return Fail("expected 'block.date = YYYY/MM/DD'");
        block_.year = year;
        block_.month = month;
        block_.day = day;
        return true;
    }

    bool BlockExtra(std::string_view value) {
        auto words = Words(value);
        if (words.size() != 2 || !NumberAs(words[0], &block_.extra[0]) || !NumberAs(words[1], &block_.extra[1]))
            return Fail("expected 'block.extra = N N'");
        return true;
    }

    // io:BASE/SIZE, mem:BASE/SIZE, mem64:BASE/SIZE
    bool Bar(int index, std::string_view v, PciSpec* spec) {
        std::string bad = "bad BAR '" + std::string(v) + "' (expected io|mem|mem64:BASE/SIZE)";
        size_t colon = v.find(':'), slash = v.find('/');
        if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return Fail(bad);
        std::string_view kind = v.substr(0, colon);
        PciBarSpec bar;
        if (kind == "io")
            bar.kind = BarKind::Io;
        else if (kind == "mem")
            bar.kind = BarKind::Mem32;
        else if (kind == "mem64")
            bar.kind = BarKind::Mem64;
        else
            return Fail(bad);
        if (!Number(v.substr(colon + 1, slash - colon - 1), &bar.base) || !Number(v.substr(slash + 1), &bar.size))
            return Fail(bad);
        if (bar.size == 0 || (bar.size & (bar.size - 1)) != 0) return Fail("BAR size must be a power of two");
        if (bar.base % bar.size != 0) return Fail("BAR base must be aligned to its size");
        uint64_t limit = bar.kind == BarKind::Io ? 0x10000 : bar.kind == BarKind::Mem32 ? 0x100000000 : 0;
        if (limit && (bar.size > limit || bar.base > limit - bar.size)) return Fail("BAR does not fit its address space");
        if (bar.kind == BarKind::Io && bar.size < 4) return Fail("an I/O BAR decodes at least 4 ports");
        if (bar.kind != BarKind::Io && bar.size < 16) return Fail("a memory BAR decodes at least 16 bytes");
        if (bar.kind == BarKind::Mem64 && index == 5) return Fail("bar5 cannot hold a 64-bit BAR");
        // A 64-bit BAR takes two slots: this index is taken when it is already set or when the
        // previous slot holds a 64-bit BAR, and a new 64-bit BAR also needs the next slot free.
        // Index 5 is refused above, so index + 1 stays in range.
        if (spec->bars[index] || (index > 0 && spec->bars[index - 1] && spec->bars[index - 1]->kind == BarKind::Mem64) ||
            (bar.kind == BarKind::Mem64 && spec->bars[index + 1]))
            return Fail("BAR " + std::to_string(index) + " is already taken");
        spec->bars[index] = bar;
        return true;
    }

    // cfg8.0x40=0x01, mask16.0x04=0x0547
    bool Register(std::string_view name, std::string_view v, PciSpec* spec) {
        // "cfg16.0x04=0x0547" gives width 2, offset 4, value 0x0547, and "mask8..." goes to the
        // masks. The offset must be a multiple of the width, and the value must fit it.
        bool mask = name.starts_with("mask");
        std::string_view rest = name.substr(mask ? 4 : 3);
        size_t dot = rest.find('.');
        std::string bad = "bad register attribute '" + std::string(name) + "' (expected cfg8|16|32.OFFSET or mask8|16|32.OFFSET)";
        if (dot == std::string_view::npos) return Fail(bad);
        std::string_view bits = rest.substr(0, dot);
        ConfigValue reg;
        if (bits == "8")
            reg.width = 1;
        else if (bits == "16")
            reg.width = 2;
        else if (bits == "32")
            reg.width = 4;
        else
            return Fail(bad);
        if (!NumberAs(rest.substr(dot + 1), &reg.offset)) return Fail(bad);
        if (reg.offset % reg.width != 0) return Fail("register offset must be aligned to its width");
        uint64_t value;
        // Width 4 uses an explicit limit because shifting a 32-bit 1u by 32 is undefined in C++;
        // widths 1 and 2 give 0xFF and 0xFFFF.
        if (!Number(v, &value, reg.width == 4 ? 0xFFFFFFFF : (1u << (8 * reg.width)) - 1))
            return Fail("bad value for " + std::string(name) + ": '" + std::string(v) + "'");
        reg.value = static_cast<uint32_t>(value);
        (mask ? spec->masks : spec->values).push_back(reg);
        return true;
    }

    // Checks that need the whole file.
    bool Finish(std::string* error) {
        // Errors here name the line kept for the key that caused them, not the last line of the
        // file.
        auto fail = [&](int line, const std::string& text) {
            if (error) *error = source_ + ":" + std::to_string(line) + ": " + text;
            return false;
        };
        // Checked against the final cpu.count, or the profile's default when it is not given.
        for (const auto& [line, cpu] : msrCpuLines_)
            if (cpu >= p_.cpu.count) return fail(line, "cpu=" + std::to_string(cpu) + " but the machine has " +
                                                           std::to_string(p_.cpu.count) + " processors");
        if (!FinishFirmware(fail)) return false;
        // Every byte is checked on its own, so a bytes line may run across two adjacent regions.
        for (size_t i = 0; i < p_.bytes.size(); ++i) {
            const BytesSpec& spec = p_.bytes[i];
            for (size_t at = 0; at < spec.bytes.size(); ++at) {
                uint64_t address = spec.address + at;
                bool inside = std::any_of(p_.memory.begin(), p_.memory.end(), [&](const MemorySpec& m) {
                    return address >= m.base && address - m.base < m.size;
                });
                if (!inside) return fail(bytesLines_[i], "bytes lie outside the memory regions");
            }
        }
        // Both at= and lpc= must be declared by pci lines; the error shows the location as
        // "00:1f.4".
        for (size_t i = 0; i < p_.smbus.size(); ++i) {
            const SmbusControllerSpec& spec = p_.smbus[i];
            std::vector<sim::PciLocation> needed = {spec.at};
            if (spec.lpc) needed.push_back(*spec.lpc);
            for (const sim::PciLocation& at : needed) {
                bool declared = std::any_of(p_.pci.begin(), p_.pci.end(), [&](const PciSpec& s) {
                    return s.bus == at.bus && s.device == at.device && s.function == at.function;
                });
                char where[16];
                std::snprintf(where, sizeof where, "%02x:%02x.%x", at.bus, at.device, at.function);
                if (!declared) return fail(smbusLines_[i], std::string("no pci line declares ") + where);
            }
            // For an amd controller, any memory region overlapping 0xFED80300-0xFED803FF fails.
            if (spec.family == "amd")
                for (const MemorySpec& m : p_.memory)
                    if (m.base <= kAmdPmLast && kAmdPmFirst <= m.base + (m.size - 1))
                        return fail(smbusLines_[i], "a memory region covers the AMD PM registers at 0xFED80300");
        }
        return true;
    }

    // Jumps from region to region: for regions [0, 0x1000) and [0x1000, 0x2000), a range at 0xF00
    // of size 0x200 is found in the first region, continues at 0x1000, is found in the second and
    // ends at 0x2000, so it counts as covered. Any gap fails.
    bool InMemory(uint64_t address, uint64_t size) const {
        for (uint64_t at = address; at < address + size;) {
            auto it = std::find_if(p_.memory.begin(), p_.memory.end(), [&](const MemorySpec& m) {
                return at >= m.base && at - m.base < m.size;
            });
            if (it == p_.memory.end()) return false;
            at = it->base + it->size;
        }
        return true;
    }

    // ACPI and block detail keys need their base key. The SMBIOS entry and block must fit wholly
    // in the legacy BIOS window. Every blob the firmware image would place must then lie inside
    // memory regions and not overlap any earlier blob; each other than the firmware data block
    // must also lie below 4 GiB.
    template <class FailFn>
    bool FinishFirmware(FailFn& fail) {
        for (const char* key : {"acpi.oem", "acpi.fadt", "acpi.madt", "acpi.ecdt", "acpi.mcfg"})
            if (!acpiGiven_ && keyLines_.count(key)) return fail(keyLines_[key], std::string("'") + key + "' needs 'acpi = RSDP'");
        for (const char* key : {"block.model", "block.version", "block.date", "block.extra"})
            if (!blockGiven_ && keyLines_.count(key)) return fail(keyLines_[key], std::string("'") + key + "' needs 'block = ADDRESS'");
        if (acpiGiven_) p_.firmware.acpi = acpi_;
        if (blockGiven_) p_.firmware.block = block_;

        auto legacy = [](uint64_t address, uint64_t size) {
            // The whole structure of `size` bytes must fit: its start may be at most the window's
            // end minus size.
            return address >= kLegacyBiosBase && address <= kLegacyBiosBase + kLegacyBiosSize - size;
        };
        if (p_.firmware.smbios && !legacy(p_.firmware.smbios->entry, kSmbiosEntrySize))
            return fail(keyLines_["smbios"], "the SMBIOS entry point must lie in 0xE0000-0xFFFFF");
        if (p_.firmware.block && !legacy(p_.firmware.block->address, kMakerBlockSize))
            return fail(keyLines_["block"], "the firmware data block must lie in 0xE0000-0xFFFFF");

        // The image is built here only to check placement; BuildMachine builds it again and relies
        // on these checks.
        const FirmwareImage image = BuildFirmware(p_);
        for (size_t i = 0; i < image.memory.size(); ++i) {
            const FirmwareBlob& blob = image.memory[i];
            // The error line is chosen from the blob's name: SMBIOS blobs point at "smbios", the
            // data block at "block", all others at "acpi".
            const int line = keyLines_[blob.what.starts_with("SMBIOS") ? "smbios"
                                       : blob.what == "firmware data block" ? "block"
                                                                             : "acpi"];
            const uint64_t end = blob.address + blob.bytes.size();
            // end < address catches a blob whose end wraps past 2^64.
            if (end < blob.address || (blob.what != "firmware data block" && end > 0x100000000ull))
                return fail(line, "the " + blob.what + " must lie below 4 GiB");
            if (!InMemory(blob.address, blob.bytes.size()))
                return fail(line, "the " + blob.what + " lies outside the memory regions");
            for (size_t j = 0; j < i; ++j) {
                const FirmwareBlob& other = image.memory[j];
                if (blob.address < other.address + other.bytes.size() && other.address < end)
                    return fail(line, "the " + blob.what + " overlaps the " + other.what);
            }
        }
        return true;
    }

    // A reference, valid only while ParseProfile's caller keeps the source string alive; the
    // parser lives only during that call.
    const std::string& source_;
    Profile& p_;
    std::map<std::string, int> keyLines_;
    AcpiSpec acpi_;
    bool acpiGiven_ = false;
    BlockSpec block_;
    bool blockGiven_ = false;
    int line_ = 0;
    std::string problem_;
    std::set<std::string> seen_;
    std::vector<std::pair<int, uint32_t>> msrCpuLines_;
    std::vector<int> bytesLines_;
    std::vector<int> smbusLines_;
    // Receives class= as a 64-bit number before it is narrowed into the spec.
    uint64_t scratch_ = 0;
};

// Packs 12 characters, low byte first, into EBX (characters 0-3), EDX (4-7) and ECX (8-11), which
// are regs[1], regs[3] and regs[2]. EAX is left to the caller.
void SetVendorRegs(const std::string& vendor, std::array<uint32_t, 4>& regs) {
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(vendor[at + i])} << (8 * i);
        return v;
    };
    regs[1] = word(0);
    regs[3] = word(4);
    regs[2] = word(8);
}

// The SMBus devices a profile line makes that keep no state across runs.
std::shared_ptr<SmbusDevice> MakeSmbusDevice(const SmbusSlaveSpec& s) {
    using Kind = SmbusSlaveSpec::Kind;
    // Registers and LedMcu give null because BuildMachine builds those itself and registers them
    // as stateful.
    switch (s.kind) {
    case Kind::Silent: return std::make_shared<SmbusSilentDevice>();
    case Kind::Holding: return std::make_shared<SmbusHoldingDevice>(s.holdMs);
    case Kind::Corsair: return std::make_shared<SmbusCorsairModule>();
    case Kind::CorsairCmr: return std::make_shared<SmbusCorsairCmrModule>();
    case Kind::Kingston: return std::make_shared<SmbusKingstonModule>();
    case Kind::Vcolor: return std::make_shared<SmbusVcolorModule>();
    case Kind::Registers:
    case Kind::LedMcu: break;
    }
    return nullptr;
}

}  // namespace

// The profile is reset first; after a failure it holds whatever was parsed up to the failing line.
bool ParseProfile(std::string_view text, const std::string& source, Profile* profile, std::string* error) {
    *profile = Profile{};
    return Parser(source, profile).Run(text, error);
}

// The whole file is read in binary, so CR stays in the text and Trim removes it. Messages name the
// file by the part after its last '/'; a path without '/' gives npos + 1 = 0, the whole path.
bool LoadProfileFile(const std::string& path, Profile* profile, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot open the profile";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string name = path.substr(path.find_last_of('/') + 1);
    return ParseProfile(text.str(), name, profile, error);
}

// Expects a profile that passed ParseProfile's checks; results of the machine's building calls are
// not checked.
std::unique_ptr<Machine> BuildMachine(const Profile& p) {
    auto machine = std::make_unique<Machine>(p.cpu.count);
    // MHz times 1000 gives ticks per millisecond: 3000 MHz makes 3,000,000 ticks per ms.
    machine->SetTscTicksPerMs(uint64_t{p.cpu.mhz} * 1000);

    for (const MemorySpec& m : p.memory) machine->AddMemory(m.base, m.size, m.kind);
    // Firmware goes in after the regions it needs exist, and bytes lines come after it, so a bytes
    // line can overwrite firmware bytes.
    InstallFirmware(*machine, BuildFirmware(p), nullptr);  // the parser checked that it fits
    for (const BytesSpec& b : p.bytes) machine->LoadMemory(b.address, b.bytes.data(), b.bytes.size());

    // CPUID: vendor, signature with each processor's APIC id, brand; raw lines last.
    uint32_t maxBasic = 1, maxExtended = p.cpu.brand.empty() ? 0x80000000 : 0x80000004;
    for (const CpuidSpec& c : p.cpuid) {
        if (c.leaf < 0x80000000)
            maxBasic = std::max(maxBasic, c.leaf);
        else
            maxExtended = std::max(maxExtended, c.leaf);
    }
    std::array<uint32_t, 4> regs{maxBasic, 0, 0, 0};
    SetVendorRegs(p.cpu.vendor, regs);
    machine->SetCpuid(kAllCpus, 0, kAnySubleaf, regs);
    regs = {maxExtended, 0, 0, 0};
    // The extended leaf carries the vendor registers only for "AuthenticAMD"; for any other vendor
    // they stay zero.
    if (p.cpu.vendor == "AuthenticAMD") SetVendorRegs(p.cpu.vendor, regs);
    machine->SetCpuid(kAllCpus, 0x80000000, kAnySubleaf, regs);
    // Leaf 1 is set per processor: EBX bits 31-24 hold the processor number and bits 23-16 the
    // processor count, both capped at 255, and bits 15-8 hold 8. ECX takes featuresEcx and EDX
    // featuresEdx, although the profile lists EDX first.
    for (uint32_t cpu = 0; cpu < p.cpu.count; ++cpu) {
        uint32_t logical = std::min<uint32_t>(p.cpu.count, 255);
        machine->SetCpuid(cpu, 1, kAnySubleaf,
                          {p.cpu.signature, (std::min<uint32_t>(cpu, 255) << 24) | (logical << 16) | (8 << 8),
                           p.cpu.featuresEcx, p.cpu.featuresEdx});
    }
    if (!p.cpu.brand.empty()) {
        // The zero-padded 48-byte buffer spreads over leaves 0x80000002-0x80000004, 16 bytes each,
        // as four low-byte-first words in EAX to EDX. A 20-character brand fills the first leaf
        // and 4 bytes of the second.
        char brand[48] = {};
        std::copy(p.cpu.brand.begin(), p.cpu.brand.end(), brand);
        for (uint32_t leaf = 0; leaf < 3; ++leaf) {
            std::array<uint32_t, 4> words{};
            for (int i = 0; i < 4; ++i)
                for (int b = 0; b < 4; ++b)
                    words[i] |= uint32_t{static_cast<uint8_t>(brand[leaf * 16 + i * 4 + b])} << (8 * b);
            machine->SetCpuid(kAllCpus, 0x80000002 + leaf, kAnySubleaf, words);
        }
    }
    // Raw lines go last, so a raw line with the same leaf and subleaf replaces the generated entry
    // on every processor.
    for (const CpuidSpec& c : p.cpuid) machine->SetCpuid(kAllCpus, c.leaf, c.subleaf, c.regs);
    for (const MsrSpec& m : p.msrs) machine->SetMsr(m.cpu, m.index, m.value);

    // Graphics cards first: a pci line at the same location replaces the card's function.
    for (const VgaSpec& card : p.vga) {
        // Each card becomes a bare display-class function with the card's device and subsystem
        // ids; a pci line at the same location replaces it below.
        auto function = std::make_shared<BasicPciFunction>();
        function->SetIds(0x1002, card.deviceId, 0x030000, 0xC1);  // a display controller
        function->SetSubsystem(card.subsystemVendor, card.subsystemId);
        machine->AddPciFunction(card.bus, card.device, card.function, function);
    }
    for (const PciSpec& s : p.pci) {
        auto function = std::make_shared<BasicPciFunction>(s.space);
        function->SetIds(s.vendor, s.deviceId, s.classCode, s.revision);
        // Header type bit 7 is set on function 0 when another function of the same bus and device
        // is declared: with 00:1f.0 and 00:1f.3, function 0 gets header | 0x80.
        bool multi = std::any_of(p.pci.begin(), p.pci.end(), [&](const PciSpec& o) {
            return o.bus == s.bus && o.device == s.device && o.function != 0;
        });
        function->Set(0x0E, 1, s.header | (s.function == 0 && multi ? 0x80 : 0));
        if (s.subsystem) function->SetSubsystem(s.subsystem->first, s.subsystem->second);
        // An irq also sets the interrupt pin to 1; without irq= both registers stay 0.
        if (s.irq) {
            function->Set(0x3C, 1, s.irq);
            function->Set(0x3D, 1, 1);  // INTA#
        }
        for (unsigned i = 0; i < 6; ++i)
            if (s.bars[i]) function->SetBar(i, s.bars[i]->kind, s.bars[i]->base, s.bars[i]->size);
        // Raw cfg and mask values come after the ids and BARs, so they override anything set above
        // at the same offsets.
        for (const ConfigValue& v : s.values) function->Set(v.offset, v.width, v.value);
        for (const ConfigValue& m : s.masks) function->SetWriteMask(m.offset, m.width, m.value);
        machine->AddPciFunction(s.bus, s.device, s.function, function);
    }
    // Only the first ledmcu device becomes boardMcu; the companion ports get it, or null when
    // there is none.
    std::shared_ptr<SmbusLedMcu> boardMcu;  // the one the flash tools program
    // The bus exists only when the profile has controllers or devices; otherwise Smbus() stays
    // null.
    if (!p.smbus.empty() || !p.smbusSlaves.empty()) {
        auto bus = std::make_shared<SmbusBus>(machine.get());
        machine->SetSmbus(bus);
        for (const SmbusSlaveSpec& s : p.smbusSlaves) {
            std::shared_ptr<SmbusDevice> device;
            // Register files and LED controllers keep state under "smbus-XX", from the address:
            // address 0xA0 gives "smbus-a0".
            if (s.kind == SmbusSlaveSpec::Kind::Registers) {
                auto file = std::make_shared<SmbusRegisterFile>(s.blockLength);
                file->SetAnnounce(s.announce);
                for (const auto& [reg, value] : s.registers) file->Set(reg, value);
                char name[16];
                std::snprintf(name, sizeof name, "smbus-%02x", s.address);
                machine->AddStateful(name, file);
                device = file;
            } else if (s.kind == SmbusSlaveSpec::Kind::LedMcu) {
                auto mcu = std::make_shared<SmbusLedMcu>(s.version, s.layout);
                mcu->SetEmpty(s.empty);
                mcu->SetFlash(s.flash, s.flashVersion.value_or(s.version));
                if (!boardMcu) boardMcu = mcu;
                char name[16];
                std::snprintf(name, sizeof name, "smbus-%02x", s.address);
                machine->AddStateful(name, mcu);
                device = mcu;
            } else {
                device = MakeSmbusDevice(s);
            }
            // Devices are attached before the controllers are installed below, so they sit on the
            // bus the controllers get.
            bus->Attach(s.address, device);
        }
        // The profile was checked when parsed: every controller finds its functions.
        for (const SmbusControllerSpec& s : p.smbus) InstallSmbusController(*machine, bus, s, nullptr);
    }
    // The companion ports are attached on every machine, with or without a launcher line or an LED
    // controller.
    machine->AttachPorts(kCompanionPortBase, kCompanionPortCount, std::make_shared<CompanionPorts>(p.launcher, boardMcu));
    // A device with a boot loader keeps its hid line's model as its application.
    auto loaderFor = [&p](const HidDeviceSpec& d) -> const IspSpec* {
        for (const IspSpec& s : p.isp)
            if (s.usb.vendorId == d.vendorId && s.usb.productId == d.productId) return &s;
        return nullptr;
    };
    // The loader takes the hid line's model as its application (null when there is none) and keeps
    // state under IspStateName.
    auto installLoader = [&machine](IspSpec spec, std::shared_ptr<HidModel> application) {
        auto chip = std::make_shared<IspChip>(spec.chip);
        auto loader = IspUsbLoader::Install(*machine->Hid(), spec.usb, chip, std::move(application));
        machine->AddStateful(IspStateName(spec.usb), loader);
    };
    // Stateful HID models are named by their hid line's index ("hid-0", "hid-1"), so reordering
    // hid lines changes which saved file each one loads. A device whose ids match an isp line is
    // installed through its boot loader, with the hid line's path, instead of as a plain device.
    for (size_t i = 0; i < p.hid.size(); ++i) {
        const HidSpec& s = p.hid[i];
        std::shared_ptr<HidModel> model = MakeHidModel(s.model, s.attributes, nullptr);
        // Controllers that keep settings keep them in the state folder, one file per hid line.
        if (auto stateful = std::dynamic_pointer_cast<Stateful>(model))
            machine->AddStateful("hid-" + std::to_string(i), stateful);
        if (const IspSpec* isp = loaderFor(s.device)) {
            IspSpec spec = *isp;
            spec.usb.path = s.device.path;
            installLoader(spec, std::move(model));
            continue;
        }
        machine->Hid()->Add(std::make_shared<HidDevice>(s.device, std::move(model)));
    }
    // An isp line without a matching hid line still gets a loader, with no application.
    for (const IspSpec& s : p.isp) {
        bool hasApplication = std::any_of(p.hid.begin(), p.hid.end(), [&s](const HidSpec& h) {
            return h.device.vendorId == s.usb.vendorId && h.device.productId == s.usb.productId;
        });
        if (!hasApplication) installLoader(s, nullptr);
    }
    // The serial lines are set only when the profile names a port; a Kovra controller keeps state
    // as "serial-" plus the port name, for example "serial-COM1".
    if (!p.serial.empty()) {
        auto lines = std::make_shared<SerialLines>();
        for (const SerialSpec& s : p.serial) {
            std::shared_ptr<SerialDevice> device;
            if (s.kind == SerialSpec::Kind::Kovra) {
                auto controller = std::make_shared<KovraController>();
                machine->AddStateful("serial-" + s.name, controller);
                device = controller;
            } else {
                device = std::make_shared<MuteSerialDevice>(s.baud);
            }
            // A port without a pseudo-terminal (none left) is missing from the machine.
            lines->Add(s.name, s.description, device);
        }
        machine->SetSerialLines(lines);
    }
    return machine;
}

}  // namespace sim
