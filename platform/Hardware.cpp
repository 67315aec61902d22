#include "platform/Hardware.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

std::atomic<HardwareBackend*> installed{nullptr};
// The machine TALV_MACHINE named, chosen on first use: after that a request
// goes straight to it, without reading the environment again.
std::atomic<HardwareBackend*> chosen{nullptr};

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

HardwareBackend* Choose() {
    std::lock_guard<std::mutex> guard(namedLock);
    if (HardwareBackend* machine = chosen.load()) return machine;
    const char* env = std::getenv("TALV_MACHINE");
    auto& machine = Named()[env != nullptr ? env : ""];
    // A machine that could not be reached is tried again on the next call.
    if (!machine) machine = CreateNamed(env != nullptr ? env : "");
    chosen.store(machine.get());
    return machine.get();
}

}  // namespace

HardwareBackend* GetHardware() {
    if (HardwareBackend* machine = installed.load(std::memory_order_acquire)) return machine;
    if (HardwareBackend* machine = chosen.load(std::memory_order_acquire)) return machine;
    return Choose();
}

void SetHardware(HardwareBackend* machine) {
    std::lock_guard<std::mutex> guard(namedLock);
    installed.store(machine);
    chosen.store(nullptr);
}

}  // namespace platform
