/*
 * Turns a machine profile's vga words into a VgaSpec, writes the specs out as the text description
 * the display library reads, and parses that library's mcu statement back into a placed
 * microcontroller device. ParseVgaSpec and ParseMcuStatement share McuOption, so version, counts,
 * id and active fill the same state fields in both. DisplayDescription writes those fields back as
 * mcu options, plus a state file path from McuStateFile, so the device ParseMcuStatement builds
 * starts from the state the profile described. McuLine and McuAddress supply the default line and
 * address from the Overdrive version and the kind.
 */
#include "sim/vga/Vgacards.h"

#include "sim/Profilenumber.h"

#include "sim/isp/I2cloader.h"
#include "sim/isp/Ispprofile.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// "A,B,C,D,E": five bytes.
bool Counts(std::string_view text, std::array<uint8_t, Nu51State::kChannels>* counts) {
    // Fields are parsed left to right and each is stored as soon as it parses, so a later bad
    // field returns false with the earlier counts already changed; "8,0,4,0,2" gives the counts 8,
    // 0, 4, 0 and 2.
    size_t at = 0;
    for (size_t c = 0; c < counts->size(); ++c) {
        size_t comma = text.find(',', at);
        bool last = c + 1 == counts->size();
        // A comma must follow every field except the last, and none may follow the last: "1,2,3,4"
        // fails at the fourth field for lacking one, and "1,2,3,4,5,6" fails at the fifth for
        // having one.
        if ((comma == std::string_view::npos) != last) return false;
        uint64_t n = 0;
        if (!ProfileNumber(text.substr(at, last ? std::string_view::npos : comma - at), 0xFF, &n)) return false;
        (*counts)[c] = static_cast<uint8_t>(n);
        // On the last field comma is npos and at wraps around, but the loop ends before at is read
        // again.
        at = comma + 1;
    }
    return true;
}

// "KIND.NUMBER": the version register's two bytes.
bool Version(std::string_view text, Nu51State* state) {
    // Needs a dot, and both sides must parse to at most 0xFF; nothing is written unless both do,
    // so "2.5" gives kind 2 and version 5.
    size_t dot = text.find('.');
    uint64_t kind = 0, number = 0;
    if (dot == std::string_view::npos || !ProfileNumber(text.substr(0, dot), 0xFF, &kind) ||
        !ProfileNumber(text.substr(dot + 1), 0xFF, &number))
        return false;
    state->kind = static_cast<uint8_t>(kind);
    state->version = static_cast<uint8_t>(number);
    return true;
}

// Options both the profile line and the library statement take.
bool McuOption(std::string_view name, std::string_view value, Nu51State* nu51, Nu121State* nu121, bool* known) {
    // known is set before matching, so a matched name with a bad value still reports known; only
    // the fall-through clears it, which lets callers tell an unknown name from a bad value.
    uint64_t n = 0;
    *known = true;
    // Both states are filled whatever the kind, so counts= on a nu121 card is accepted even though
    // that card's device never uses the nu51 state.
    if (name == "version") return Version(value, nu51);
    if (name == "counts") return Counts(value, &nu51->counts);
    // The comma expression assigns only after ProfileNumber succeeds, so a bad value leaves the
    // field unchanged.
    if (name == "id") return ProfileNumber(value, 0xFFFFFFFFu, &n) && (nu121->id = static_cast<uint32_t>(n), true);
    if (name == "active") return ProfileNumber(value, 0x3FF, &n) && (nu121->active = static_cast<uint16_t>(n), true);
    *known = false;
    return false;
}

std::string CountsText(const Nu51State& state) {
    // Joins the counts in decimal with commas, the layout Counts splits: {8,0,4,0,2} gives
    // "8,0,4,0,2".
    std::string out;
    for (uint8_t count : state.counts) out += (out.empty() ? "" : ",") + std::to_string(count);
    return out;
}

}  // namespace

int McuLine(int overdrive) { return overdrive == 8 ? 1 : 4; }

// The command-packet kind and the boot-loader chip share 0x6C; None and Nu51 both give 0xD4.
uint8_t McuAddress(McuKind kind) { return kind == McuKind::Nu121 || kind == McuKind::Isp ? 0x6C : 0xD4; }

// The first word names the card and may hold none of '=', '"' or '#'. Every later word is
// name=value with a non-empty name, and a repeated name overwrites the earlier value. pci= is the
// one word that must appear.
bool ParseVgaSpec(const std::vector<std::string_view>& words, VgaSpec* spec, std::string* problem) {
    if (words.empty()) return *problem = "expected 'vga = ID pci=BB:DD.F ...'", false;
    spec->id = std::string(words[0]);
    if (spec->id.find_first_of("=\"#") != std::string::npos) return *problem = "bad card name '" + spec->id + "'", false;
    bool located = false;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return *problem = "expected 'name=value', not '" + std::string(word) + "'", false;
        std::string_view name = word.substr(0, eq), value = word.substr(eq + 1);
        std::string bad = "bad value for " + std::string(name) + ": '" + std::string(value) + "'";
        uint64_t n = 0;
        bool known = false;
        if (name == "pci") {
            unsigned bus = 0, device = 0, function = 0;
            char tail = 0;
            // The trailing %c catches text after the function: "01:00.0" converts three fields,
            // while "01:00.0z" converts four and is refused. The fields are hex, so "1f" is device
            // 31.
            if (std::sscanf(std::string(value).c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 ||
                bus > 0xFF || device > 0x1F || function > 7)
                return *problem = bad + " (expected BB:DD.F)", false;
            spec->bus = static_cast<uint8_t>(bus);
            spec->device = static_cast<uint8_t>(device);
            spec->function = static_cast<uint8_t>(function);
            located = true;
        } else if (name == "device") {
            if (!ProfileNumber(value, 0xFFFF, &n)) return *problem = bad, false;
            spec->deviceId = static_cast<uint16_t>(n);
        } else if (name == "subsystem") {
            size_t colon = value.find(':');
            uint64_t vendor = 0, id = 0;
            if (colon == std::string_view::npos || !ProfileNumber(value.substr(0, colon), 0xFFFF, &vendor) ||
                !ProfileNumber(value.substr(colon + 1), 0xFFFF, &id))
                return *problem = bad + " (expected VENDOR:DEVICE)", false;
            spec->subsystemVendor = static_cast<uint16_t>(vendor);
            spec->subsystemId = static_cast<uint16_t>(id);
        } else if (name == "od") {
            // ProfileNumber caps the value at 8, and only 7 and 8 are kept.
            if (!ProfileNumber(value, 8, &n) || (n != 7 && n != 8)) return *problem = bad + " (expected 7 or 8)", false;
            spec->overdrive = static_cast<int>(n);
        } else if (name == "mcu") {
            if (value == "none")
                spec->mcu = McuKind::None;
            else if (value == "nu51")
                spec->mcu = McuKind::Nu51;
            else if (value == "nu121")
                spec->mcu = McuKind::Nu121;
            else if (value == "isp")
                spec->mcu = McuKind::Isp;
            else
                return *problem = bad + " (expected none, nu51 or nu121)", false;
        } else if (IsIspChipOption(name)) {
            // The option is checked against a scratch chip, then kept word for word in ispOptions,
            // which DisplayDescription repeats on the mcu line.
            IspChipSpec chip;
            if (!ParseIspChipOption(name, value, &chip, &known)) return *problem = bad, false;
            spec->ispOptions.push_back(std::string(word));
        } else if (!McuOption(name, value, &spec->nu51, &spec->nu121, &known)) {
            // known, set by McuOption, chooses between the bad-value message and the unknown-name
            // message.
            return *problem = known ? bad : "unknown graphics-card attribute '" + std::string(name) + "'", false;
        }
    }
    if (!located) return *problem = "graphics card " + spec->id + " needs pci=", false;
    return true;
}

std::string McuStateFile(const std::string& stateFolder, const std::string& card) {
    // With the folder "/tmp/s" and the card "gpu0" this gives "/tmp/s/vga-gpu0.state".
    return stateFolder + "/vga-" + card + ".state";
}

// Each card gives a card line and an adapter line. Unless its kind is None, it also gives an mcu
// line in the form ParseMcuStatement reads, carrying the card's initial microcontroller state.
std::string DisplayDescription(const std::vector<VgaSpec>& cards, const std::string& stateFolder) {
    std::string out = "# The graphics cards of the machine profile.\n";
    char line[256];
    for (const VgaSpec& card : cards) {
        // The subsystem goes out as one eight-digit number with the device id before the vendor:
        // the default 0x1849:0x5041 prints as 0x50411849.
        std::snprintf(line, sizeof line, "card %s pci=%02x:%02x.%x vendor=0x1002 device=0x%04X subsystem=0x%04X%04X od=%d\n",
                      card.id.c_str(), card.bus, card.device, card.function, card.deviceId, card.subsystemId,
                      card.subsystemVendor, card.overdrive);
        out += line;
        out += "adapter " + card.id + "\n";
        if (card.mcu == McuKind::None) continue;
        out += "mcu " + card.id + (card.mcu == McuKind::Nu51 ? " nu51" : card.mcu == McuKind::Isp ? " isp" : " nu121");
        if (card.mcu == McuKind::Isp) {
            for (const std::string& option : card.ispOptions) out += " " + option;
        } else if (card.mcu == McuKind::Nu51) {
            out += " version=" + std::to_string(card.nu51.kind) + "." + std::to_string(card.nu51.version);
            out += " counts=" + CountsText(card.nu51);
        } else {
            // id and active are written in decimal; the default active of 0x1C9 prints as 457.
            out += " id=" + std::to_string(card.nu121.id) + " active=" + std::to_string(card.nu121.active);
        }
        // Paths with blanks stay one word.
        if (!stateFolder.empty()) out += " \"state=" + McuStateFile(stateFolder, card.id) + "\"";
        out += "\n";
    }
    return out;
}

// words[1] is the card and words[2] the kind. The default line comes from the card's Overdrive
// version and the address from the kind; a line= option overrides the line.
bool ParseMcuStatement(const std::vector<std::string>& words, int overdrive, McuPlacement* placement,
                       std::string* error) {
    if (words.size() < 3) return *error = "mcu needs a card and a kind (nu51 or nu121)", false;
    McuKind kind = words[2] == "nu51"    ? McuKind::Nu51
                   : words[2] == "nu121" ? McuKind::Nu121
                   : words[2] == "isp"   ? McuKind::Isp
                                         : McuKind::None;
    // The boot-loader chip starts from the default chip, and its options then change it one at a
    // time.
    IspChipSpec isp = DefaultIspChip();
    if (kind == McuKind::None) return *error = "unknown microcontroller '" + words[2] + "'", false;
    Nu51State nu51;
    Nu121State nu121;
    // The card, line and address are set before the options are checked, so after a false return
    // the placement may be partly filled.
    placement->card = words[1];
    placement->line = McuLine(overdrive);
    placement->address = McuAddress(kind);
    std::string stateFile;
    for (size_t i = 3; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        std::string name = eq == std::string::npos ? words[i] : words[i].substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : words[i].substr(eq + 1);
        uint64_t n = 0;
        bool known = false;
        if (eq == std::string::npos) return *error = "bad mcu option '" + words[i] + "'", false;
        if (name == "line") {
            if (!ProfileNumber(value, 0xFF, &n)) return *error = "bad mcu option '" + words[i] + "'", false;
            placement->line = static_cast<int>(n);
        } else if (name == "state") {
            if (value.empty()) return *error = "bad mcu option '" + words[i] + "'", false;
            stateFile = value;
        } else if (kind == McuKind::Isp) {
            // For the boot-loader kind, every option other than line and state goes to the chip
            // parser. For the other kinds those names reach McuOption, which knows only version,
            // counts, id and active.
            if (!ParseIspChipOption(name, value, &isp, &known)) return *error = "bad mcu option '" + words[i] + "'", false;
        } else if (!McuOption(name, value, &nu51, &nu121, &known)) {
            return *error = "bad mcu option '" + words[i] + "'", false;
        }
    }
    // The device is built only after every option has parsed, from the states the options filled
    // in.
    if (kind == McuKind::Isp)
        placement->device = std::make_shared<IspI2cLoader>(std::make_shared<IspChip>(isp));
    else if (kind == McuKind::Nu51)
        placement->device = std::make_shared<Nu51Device>(nu51);
    else
        placement->device = std::make_shared<Nu121Device>(nu121);
    // A damaged file is no error: the device starts as described and its next change replaces the file.
    if (!stateFile.empty()) placement->device->SetStateFile(stateFile);
    return true;
}

}  // namespace sim
