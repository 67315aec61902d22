// The stand-in lighting-HAL server library (sim/outside/Halstate.h): serves
// the servers the description named by TALV_SIM_HAL lists. A missing or
// damaged description is said once on stderr and every class is then
// refused as not registered, as on a machine without the servers.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Classregistry.h"
#include "sim/outside/Halservers.h"
#include "sim/outside/Halstate.h"

namespace {

class HalLibrary {
public:
    static HalLibrary& Instance() {
        // Lives as long as the library stays loaded: the program holds its objects.
        static HalLibrary library;
        return library;
    }

    platform::HRESULT Create(const platform::Guid& clsid, const platform::Guid& iid, void** object) {
        for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) {
            if (!(it->first == clsid)) continue;
            platform::HRESULT result = it->second->QueryInterface(iid, object);
            if (result == platform::S_OK) it->second->CountCreation();
            return result;
        }
        return platform::REGDB_E_CLASSNOTREG;
    }

private:
    HalLibrary() {
        const char* path = std::getenv(platform::kSimClassVariable);
        if (path == nullptr || *path == '\0') return;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sim::HalSetup setup;
        std::string error;
        if (!in) error = "unreadable";
        if (!error.empty() || !sim::ParseHalSetup(text.str(), &setup, &error)) {
            std::fprintf(stderr, "simulated lighting-HAL servers: %s: %s\n", path, error.c_str());
            return;
        }
        for (const sim::HalServerSpec& spec : setup.servers) Serve(setup.folder, spec);
    }

    void Serve(const std::string& folder, const sim::HalServerSpec& spec) {
        const std::string id = sim::HalIdOf(spec.clsid);
        auto server = std::make_unique<sim::HalServer>(spec.devices, id);
        const std::string gone = sim::HalGoneFile(folder, id);
        server->WatchPresence([gone] { return ::access(gone.c_str(), F_OK) != 0; });
        for (size_t i = 0; i < server->DeviceCount(); ++i) {
            const std::string file = sim::HalStateFile(folder, id, i);
            sim::HalDeviceView kept;
            // A device shows what it showed when the last program left it.
            if (sim::ReadHalState(file, &kept, nullptr)) server->Device(i).Restore(kept);
            server->Device(i).OnChange([file](const sim::HalDeviceView& shown) {
                static std::atomic<bool> said{false};
                if (!sim::WriteHalState(file, shown) && !said.exchange(true))
                    std::fprintf(stderr, "simulated lighting-HAL servers: cannot write %s\n", file.c_str());
            });
        }
        servers_.emplace_back(spec.clsid, std::move(server));
    }

    std::vector<std::pair<platform::Guid, std::unique_ptr<sim::HalServer>>> servers_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::HRESULT TalvSimGetClassObject(
    const platform::Guid* clsid, const platform::Guid* iid, void** object) {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (clsid == nullptr || iid == nullptr) return platform::E_INVALIDARG;
    return HalLibrary::Instance().Create(*clsid, *iid, object);
}
