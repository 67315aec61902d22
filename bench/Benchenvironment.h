#pragma once
// What every benchmark over the simulated machine needs for its whole run: a
// private state, runtime and object folder, a program folder without
// "SMBUS.ini", virtual time, and the shipped machine profiles.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The resident memory of `pid` in kB; 0 when unreadable.
inline long RssKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The first child of `pid` (the program `talvsim run` started).
inline int ChildOf(int pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    children >> child;
    return child;
}

// User and system CPU time of process `pid` in milliseconds; -1 when unreadable.
inline double CpuMsOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
