/*
 * Writes and reads the two text formats a program under talvsim shares with it: the setup
 * description (HalSetupText, ParseHalSetup) and one state file per device (HalStateText,
 * ParseHalState). The parsers fill a local value and copy it out only on success, so the caller's
 * value is left untouched on failure. WriteHalState puts a state file in place through a temporary
 * file and a rename.
 */
#include "sim/outside/Halstate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// An all-blank line trims to empty rather than to a substring taken at npos.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool Unsigned(const std::string& text, int base, uint64_t max, uint64_t* value) {
    // Signs are refused because strtoull would accept '-' and wrap the value around.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // errno catches overflow, *end catches trailing text, and max bounds the field: with
    // UINT32_MAX, "4294967296" fails.
    if (errno != 0 || end == nullptr || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

}  // namespace

std::string HalSetupText(const HalSetup& setup) {
    std::string text = "# The lighting-HAL servers of the machine profile.\nfolder = " + setup.folder + "\n";
    for (const HalServerSpec& server : setup.servers) text += "hal = " + HalStatement(server) + "\n";
    return text;
}

bool ParseHalSetup(const std::string& text, HalSetup* setup, std::string* error) {
    HalSetup parsed;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Comments are cut before trimming; line numbers count blank and comment lines too, so an
        // error points at the right text line.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        size_t equals = line.find('=');
        std::string key = equals == std::string::npos ? line : Trim(line.substr(0, equals));
        std::string value = equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
        std::string problem;
        if (equals == std::string::npos) {
            problem = "expected 'KEY = VALUE'";
        } else if (key == "folder") {
            if (value.empty()) problem = "empty folder";
            // A repeated folder line replaces the earlier one, while hal lines accumulate in
            // order, duplicates included.
            parsed.folder = value;
        } else if (key == "hal") {
            HalServerSpec spec;
            if (ParseHalStatement(value, &spec, &problem)) parsed.servers.push_back(std::move(spec));
        } else {
            problem = "unknown key '" + key + "'";
        }
        if (!problem.empty()) {
            *error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    // A text with no folder line at all is refused here, after every line has parsed.
    if (parsed.folder.empty()) {
        *error = "no folder";
        return false;
    }
    *setup = std::move(parsed);
    return true;
}

// With folder "/s", id "ssd" and index 0 the result is "/s/hal-ssd-0.state".
std::string HalStateFile(const std::string& folder, const std::string& id, size_t index) {
    return folder + "/hal-" + id + "-" + std::to_string(index) + ".state";
}

std::string HalGoneFile(const std::string& folder, const std::string& id) { return folder + "/hal-" + id + ".gone"; }

std::string HalStateText(const HalDeviceView& shown) {
    std::string colours;
    char hex[16];
    for (uint32_t colour : shown.colours) {
        // At least six hex digits: 0xFF is written "0000ff"; a value above 0xFFFFFF takes up to
        // eight, which the buffer holds.
        std::snprintf(hex, sizeof hex, "%06x", colour);
        colours += (colours.empty() ? "" : ",") + std::string(hex);
    }
    return "how=" + shown.how + "\ncode=" + std::to_string(shown.code) + "\ncolours=" + colours +
           "\narg1=" + std::to_string(shown.arg1) + "\narg2=" + std::to_string(shown.arg2) +
           "\nstep=" + std::to_string(shown.step) + "\n";
}

bool ParseHalState(const std::string& text, HalDeviceView* shown) {
    HalDeviceView parsed;
    std::istringstream in(text);
    std::string line;
    // One flag per field; a file that lacks any of the six keys is refused.
    bool seen[6] = {};
    while (std::getline(in, line)) {
        // Keys and values are not trimmed, so "code = 1" gives the unknown key "code " and fails.
        if (line.empty()) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        uint64_t n = 0;
        if (key == "how") {
            if (value != "none" && value != "colors" && value != "effect") return false;
            parsed.how = value;
            seen[0] = true;
        } else if (key == "code" || key == "arg1" || key == "arg2") {
            if (!Unsigned(value, 10, UINT32_MAX, &n)) return false;
            (key == "code" ? parsed.code : key == "arg1" ? parsed.arg1 : parsed.arg2) = static_cast<uint32_t>(n);
            seen[key == "code" ? 1 : key == "arg1" ? 2 : 3] = true;
        } else if (key == "step") {
            if (!Unsigned(value, 10, UINT64_MAX, &n)) return false;
            parsed.step = n;
            seen[4] = true;
        } else if (key == "colours") {
            std::istringstream items(value);
            std::string item;
            // An empty colours value yields no items and an empty list; an empty item, as in
            // "ff,,00", fails.
            while (std::getline(items, item, ',')) {
                if (!Unsigned(item, 16, 0xFFFFFFFFu, &n)) return false;
                parsed.colours.push_back(static_cast<uint32_t>(n));
            }
            seen[5] = true;
        } else {
            return false;
        }
    }
    for (bool field : seen)
        if (!field) return false;
    *shown = std::move(parsed);
    return true;
}

bool ReadHalState(const std::string& path, HalDeviceView* shown, std::string* error) {
    // error may be null; the whole file is read before it is parsed.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseHalState(text.str(), shown)) {
        if (error) *error = path + " is damaged";
        return false;
    }
    return true;
}

bool WriteHalState(const std::string& path, const HalDeviceView& shown) {
    // Each process writes its own temporary file, so two programs never mix theirs.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << HalStateText(shown);
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    // On a failed rename the temporary file is removed, and the state file stays as it was.
    if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

}  // namespace sim
