// talvsim_halprobe: a tiny program the talvsim tests run under `talvsim run`:
// it creates the lighting-HAL servers by class id, as the drivers do.
//
//   talvsim_halprobe count KIND           prints the devices the server enumerates
//   talvsim_halprobe describe KIND        prints device 0's description
//   talvsim_halprobe colors KIND C...     shows colours C (hexadecimal) on every device
//   talvsim_halprobe effect KIND CODE STEP C...
//                                         starts effect CODE on every device, moves it to STEP
//   talvsim_halprobe advance KIND CODE STEP
//                                         moves the running effect of every device to STEP
//   talvsim_halprobe plug TALVSIM KIND    has TALVSIM remove KIND, then bring it back;
//                                         prints each device event heard, the devices
//                                         enumerated and what a colour write answered after each
// KIND is one of sim/outside/Outsideprofile.h's kinds. Exit codes: 0 done,
// 2 usage, 4 the server was not there or refused (the failure code is printed).
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Classregistry.h"
#include "platform/Lightinghal.h"
#include "platform/Simclient.h"
#include "platform/Systemevents.h"

extern char** environ;

namespace {

constexpr std::pair<const char*, const char*> kKinds[] = {
    {"memory", platform::kHalMemoryV2Class}, {"ssd", platform::kHalSsdClass},
    {"ssd.alt", platform::kHalSsdAltClass},  {"ssd.v1", platform::kHalSsdV1Class},
    {"exthdd", platform::kHalExtHddClass},   {"mousepad", platform::kHalMousePadClass},
};

int Failed(platform::HRESULT result) {
    std::printf("failed %08x\n", static_cast<unsigned>(result));
    return 4;
}

// The server's devices, each with a reference the caller releases.
std::vector<platform::IHalDevice*> Devices(platform::IHalServer& server) {
    uint32_t count = 0;
    if (server.EnumerateDevices(nullptr, &count) != platform::S_OK || count == 0) return {};
    std::vector<platform::IHalDevice*> devices(count, nullptr);
    if (server.EnumerateDevices(devices.data(), &count) != platform::S_OK) return {};
    devices.resize(count);
    return devices;
}

void ReleaseAll(std::vector<platform::IHalDevice*>& devices) {
    for (platform::IHalDevice* device : devices) device->Release();
    devices.clear();
}

std::vector<uint32_t> Colours(int argc, char** argv, int first) {
    std::vector<uint32_t> colours;
    for (int i = first; i < argc; ++i) colours.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16)));
    return colours;
}

int RunTalvsim(const std::string& talvsim, std::vector<std::string> args) {
    args.insert(args.begin(), {talvsim, "event"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Prints the device events that arrive within a few seconds, until `count` were heard.
void PrintEvents(platform::DeviceEvents& events, size_t count) {
    size_t heard = 0;
    for (int wait = 0; heard < count && wait < 500; ++wait) {
        for (const auto& e : events.Take()) {
            std::printf("device %x %s %s\n", unsigned(e.change), e.deviceClass == platform::DeviceClass::Hid ? "hid" : "usb",
                        e.name.c_str());
            ++heard;
        }
        pollfd fd = {events.Fd(), POLLIN, 0};
        if (heard < count) ::poll(&fd, 1, 10);
    }
}

// What a colour write on the first device enumerated before answers now, and how many devices there are.
void PrintState(platform::IHalServer& server, platform::IHalDevice* earlier) {
    std::vector<platform::IHalDevice*> devices = Devices(server);
    const uint32_t colour = 0x123456;
    std::printf("enumerated %zu write %08x\n", devices.size(),
                static_cast<unsigned>(earlier->ApplyColors(1, &colour, 1)));
    ReleaseAll(devices);
}

int Plug(platform::IHalServer& server, const std::string& talvsim, const std::string& kind) {
    const char* machine = std::getenv("TALV_MACHINE");
    auto events = platform::CreateSimClientDeviceEvents(machine + 4);
    if (events->Fd() < 0) return 4;
    std::vector<platform::IHalDevice*> devices = Devices(server);
    if (devices.empty()) return 4;
    if (RunTalvsim(talvsim, {"remove", kind}) != 0) return 4;
    PrintEvents(*events, 2);
    PrintState(server, devices[0]);
    if (RunTalvsim(talvsim, {"arrive", kind}) != 0) return 4;
    PrintEvents(*events, 2);
    PrintState(server, devices[0]);
    ReleaseAll(devices);
    return 0;
}

int Run(int argc, char** argv) {
    const std::string op = argv[1];
    const std::string kind = op == "plug" ? argv[3] : argv[2];
    const char* clsidText = nullptr;
    for (const auto& [name, id] : kKinds)
        if (kind == name) clsidText = id;
    if (clsidText == nullptr) return 2;
    void* object = nullptr;
    platform::HRESULT result =
        platform::CoCreateInstance(*platform::ParseGuid(clsidText), nullptr, platform::CLSCTX_INPROC_SERVER,
                                   *platform::ParseGuid(platform::kHalServerInterface), &object);
    if (result != platform::S_OK) return Failed(result);
    auto* server = static_cast<platform::IHalServer*>(object);
    int code = 0;
    std::vector<platform::IHalDevice*> devices = Devices(*server);
    if (op == "count" && argc == 3) {
        std::printf("%zu\n", devices.size());
    } else if (op == "describe" && argc == 3 && !devices.empty()) {
        platform::BSTR text = nullptr;
        result = devices[0]->GetDescription(&text);
        if (result != platform::S_OK) code = Failed(result);
        else std::printf("%s", std::string(text, text + platform::SysStringLen(text)).c_str());
        platform::SysFreeString(text);
    } else if (op == "colors" && argc >= 3) {
        std::vector<uint32_t> colours = Colours(argc, argv, 3);
        for (platform::IHalDevice* device : devices)
            if ((result = device->ApplyColors(1, colours.data(), uint32_t(colours.size()))) != platform::S_OK)
                code = Failed(result);
    } else if (op == "effect" && argc >= 5) {
        const uint32_t effect = uint32_t(std::strtoul(argv[3], nullptr, 10));
        const uint64_t step = std::strtoull(argv[4], nullptr, 10);
        std::vector<uint32_t> colours = Colours(argc, argv, 5);
        for (platform::IHalDevice* device : devices) {
            if ((result = device->ApplyEffect(effect, colours.data(), uint32_t(colours.size()), 0, 1)) != platform::S_OK ||
                (result = device->AdvanceEffect(effect, step)) != platform::S_OK)
                code = Failed(result);
        }
    } else if (op == "advance" && argc == 5) {
        for (platform::IHalDevice* device : devices)
            if ((result = device->AdvanceEffect(uint32_t(std::strtoul(argv[3], nullptr, 10)),
                                                std::strtoull(argv[4], nullptr, 10))) != platform::S_OK)
                code = Failed(result);
    } else if (op == "plug" && argc == 4) {
        code = Plug(*server, argv[2], kind);
    } else {
        code = 2;
    }
    ReleaseAll(devices);
    server->Release();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "plug") == 0 && argc < 4)) return 2;
    platform::CoInitialize();
    int code = Run(argc, argv);
    platform::CoUninitialize();
    return code;
}
