#pragma once
// Pieces the tests of the drivers over outside software share: the program
// folder the drivers load from, the stand-in library the test configures, and
// the log lines of one tag.
#include <string>
#include <tuple>
#include <vector>

#include "platform/Console.h"
#include "platform/Paths.h"
#include "sim/outside/Vendorlibrary.h"
#include "support/Testsupport.h"

namespace outsidetest {

inline std::string ProgramDir() { return TALV_PROGRAM_DIR; }
inline std::string Variant(const std::string& name) { return std::string(TALV_VENDORLIBS_VARIANTS) + "/" + name; }

// The program file lies in `folder` while the object lives.
class ScopedProgramFolder {
public:
    explicit ScopedProgramFolder(const std::string& folder) { platform::SetModuleFileNameOverride(folder + "/VantorixRGB"); }
    ~ScopedProgramFolder() { platform::SetModuleFileNameOverride(""); }
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;
};

struct LogLine {
    std::string text;
    uint16_t colour;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) { *out << "(\"" << line.text << "\", " << line.colour << ")"; }

inline std::vector<LogLine> Lines(const std::string& tag) {
    std::vector<LogLine> out;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag) out.push_back({line.text, line.colour});
    return out;
}

// The stand-in library `file` of `folder`, loaded by the test beside the driver
// (one shared copy) and told `description`.
class StandIn {
public:
    StandIn(const std::string& folder, const std::string& file, const std::string& description = "")
        : library_(folder + "/" + file) {
        if (library_.Control() != nullptr) {
            std::string error;
            ok_ = library_.Control()->Load(description, &error);
            error_ = error;
        }
    }
    bool Ready() const { return library_.Control() != nullptr && ok_; }
    const std::string& Error() const { return error_; }
    sim::VendorControl& Control() { return *library_.Control(); }
    platform::ModuleHandle Module() const { return library_.Module(); }
    sim::VendorDevice Device(int index = 0) {
        auto devices = Control().Devices();
        auto found = devices.find(index);
        return found == devices.end() ? sim::VendorDevice{} : found->second;
    }
    // The arguments of every journaled call of `entry`.
    std::vector<std::vector<int64_t>> Calls(const std::string& entry) {
        std::vector<std::vector<int64_t>> out;
        for (const auto& call : Control().Journal())
            if (call.entry == entry) out.push_back(call.args);
        return out;
    }

private:
    sim::VendorLibrary library_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace outsidetest
