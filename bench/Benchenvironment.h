#pragma once
// What every benchmark over the simulated machine needs for its whole run: a
// private state, runtime and object folder, a program folder without
// "SMBUS.ini", virtual time, and the shipped machine profiles.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace bench {

class Environment {
public:
    explicit Environment(const std::string& name) {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        dir_ = made;
        setenv("TALV_STATE_DIR", (dir_ + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
        setenv("TALV_OBJECT_DIR", (dir_ + "/objects").c_str(), 1);
        platform::MakeDirs(dir_ + "/bin");
        platform::SetModuleFileNameOverride(dir_ + "/bin/VantorixRGB");
        platform::SetClock(&clock_);
    }
    ~Environment() {
        platform::SetClock(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    platform::VirtualClock& Clock() { return clock_; }

private:
    std::string dir_;
    platform::VirtualClock clock_;
};

// A profile of data/SimProfiles, as text.
inline std::string ShippedProfile(const char* name) {
    std::ifstream in(std::string(TALV_PROFILE_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace bench
