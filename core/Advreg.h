#pragma once
// One value under the current user's Run key, mirrored as a logon autostart entry.
#include <string>

class TAdvReg {
public:
    static constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

    virtual ~TAdvReg() = default;
    // False when the value could not be written (the caller reports it).
    bool SetRunValue(const std::string& name, const std::string& path, bool add);
    bool AddRunValue(const std::string& name);
    bool DeleteRunValue(const std::string& name);
    // The autostart entry that stands for the Run value `name`.
    static std::string EntryName(const std::string& name);
};
