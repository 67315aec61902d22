#include "platform/Hardware.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

std::atomic<HardwareBackend*> installed{nullptr};

// Machines named by TALV_MACHINE, one per value seen; kept to the end of the
// process because callers hold their pointers.
std::mutex namedLock;
std::map<std::string, std::unique_ptr<HardwareBackend>>& Named() {
    static auto* named = new std::map<std::string, std::unique_ptr<HardwareBackend>>();
    return *named;
}

std::unique_ptr<HardwareBackend> CreateNamed(const std::string& choice) {
    if (choice.empty() || choice == "host") return CreateHostHardware();
    constexpr std::string_view kSim = "sim:";
    if (choice.size() > kSim.size() && std::string_view(choice).substr(0, kSim.size()) == kSim) {
        return CreateSimClientHardware(choice.substr(kSim.size()));
    }
    return nullptr;
}

}  // namespace

HardwareBackend* GetHardware() {
    if (HardwareBackend* machine = installed.load()) return machine;
    const char* env = std::getenv("TALV_MACHINE");
    const std::string choice = env != nullptr ? env : "";
    std::lock_guard<std::mutex> guard(namedLock);
    auto& named = Named();
    auto& machine = named[choice];
    // A machine that could not be reached is tried again on the next call.
    if (!machine) machine = CreateNamed(choice);
    return machine.get();
}

void SetHardware(HardwareBackend* machine) { installed.store(machine); }

}  // namespace platform
