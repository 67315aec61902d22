#pragma once
// Programs started when the user logs on: XDG autostart entries, run with the
// user's own rights (never elevated). The folder is $TALV_AUTOSTART_DIR, else,
// on the simulated machine, StateDir()/autostart, else
// $XDG_CONFIG_HOME/autostart (~/.config/autostart).
#include <string>
#include <vector>

namespace platform {

struct AutostartEntry {
    std::string program;
    std::vector<std::string> arguments;
};

std::string AutostartDir();
// The entry's file: `name` made a safe file name, plus ".desktop".
std::string AutostartPath(const std::string& name);
// Writes (or replaces) the entry `name`.
bool AddAutostart(const std::string& name, const AutostartEntry& entry);
// False only when the entry stays in place; a missing entry is no error, also
// in a folder that may not be changed.
bool RemoveAutostart(const std::string& name);
bool ReadAutostart(const std::string& name, AutostartEntry* entry);

// The Exec= form of one argument (desktop-entry quoting and escaping).
std::string QuoteExecArgument(const std::string& argument);

}  // namespace platform
