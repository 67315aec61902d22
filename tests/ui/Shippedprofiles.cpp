#include "Shippedprofiles.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace shippedprofiles {
namespace {

// Machines without a board LED controller, a graphics card or a USB LED
// controller of the maker: made for the firmware programmer alone.
constexpr std::array<const char*, 1> kStopping = {"isp-none"};

}  // namespace

std::vector<std::string> All() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(TALV_SHIPPED_PROFILES, error))
        if (entry.path().extension() == ".profile") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool StopsTheProgram(const std::string& profile) {
    return std::find(kStopping.begin(), kStopping.end(), profile) != kStopping.end();
}

std::vector<std::string> ProgramRunsOn() {
    std::vector<std::string> names = All();
    names.erase(std::remove_if(names.begin(), names.end(), StopsTheProgram), names.end());
    return names;
}

std::string TestName(const std::string& profile) {
    std::string name = profile;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

}  // namespace shippedprofiles
