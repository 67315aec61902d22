/*
 * Keeps a service table as one key=value file per service under the state folder, and the running
 * state as one marker per started service under the runtime folder, or in a map inside this
 * process when there is no runtime folder. Nothing is cached between calls: each table call takes
 * tableLock, reloads the service's file and rewrites whole files. Start reads the driver image,
 * checks it is a kernel driver for the native target and writes the marker. A stop removes the
 * marker and ends a pending delete. FindRunningDriver scans the markers by build name, and reading
 * a marker removes it when it has gone stale.
 */
#include "platform/Services.h"

#include "platform/Atomicfile.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/Atomicfile.h"
#include "platform/Fileio.h"
#include "platform/Lasterror.h"
#include "platform/Osidentity.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace platform {

namespace {

constexpr uint32_t kErrorCallNotImplemented = 120;

// One lock for this process; between processes every file is replaced whole.
std::mutex tableLock;

// Returns false so callers can write "return Fail(x)" or "ok || Fail(x)" in one line.
bool Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

// The name becomes part of a file path, so only 1 to 64 letters, digits, '_', '-' and '.' are
// allowed, with no leading dot: "../x" fails on '/', and ".svc" fails on the dot.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    }) && name[0] != '.';
}

// File names are lowercased, so "TalvDrv" and "talvdrv" share one file and name the same service.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TableDir() { return StateDir() + "/services"; }
std::string RunDir() { return UnderRuntimeDir("services"); }
std::string ConfigPath(const std::string& name) { return TableDir() + "/" + Lower(name) + ".svc"; }
// Empty without a runtime folder: the running state is then the process's own.
std::string RunPath(const std::string& name) {
    const std::string dir = RunDir();
    return dir.empty() ? dir : dir + "/" + Lower(name) + ".run";
}

using Fields = std::map<std::string, std::string>;

// Each line splits at its first '=', so a value may itself hold '='. Lines without '=' are
// skipped, and a later duplicate key wins. False only when the file cannot be opened, which
// callers read as "absent".
bool ReadFields(const std::string& path, Fields* fields) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) (*fields)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

// What the last write of this thread's manager could not do, and why.
thread_local std::string writeFailure;

// The strerror text is kept in writeFailure for ServiceManager::WriteFailure().
bool MadeDirs(const std::string& dir) {
    if (MakeDirs(dir)) return true;
    writeFailure = "the folder \"" + dir + "\" could not be made (" + std::strerror(errno) + ")";
    return false;
}

// Replaced as a whole, so no reader sees half a file.
bool WriteFields(const std::string& dir, const std::string& path, const Fields& fields) {
    if (!MadeDirs(dir)) return false;
    std::string content;
    for (const auto& [key, value] : fields) {
        // A newline in a value would be read back as an extra line, so the whole write is refused.
        if (value.find('\n') != std::string::npos) return false;
        content += key + '=' + value + '\n';
    }
    if (WriteFileAtomic(path, content)) return true;
    writeFailure = "the file \"" + path + "\" could not be written (" + std::strerror(errno) + ")";
    return false;
}

// Missing or unparsable text gives 0: "" gives 0, and "3x" gives 3 because stoul stops at the
// first non-digit.
uint32_t ToNumber(const std::string& text) {
    try {
        return static_cast<uint32_t>(std::stoul(text));
    } catch (...) {
        return 0;
    }
}

std::optional<ServiceConfig> LoadConfig(const std::string& name) {
    Fields fields;
    if (!ReadFields(ConfigPath(name), &fields)) return std::nullopt;
    ServiceConfig config;
    // A file without a name field falls back to the name asked for; otherwise the stored spelling
    // is kept.
    config.name = fields["name"].empty() ? name : fields["name"];
    config.displayName = fields["display"];
    config.type = ToNumber(fields["type"]);
    config.startType = ToNumber(fields["start"]);
    config.errorControl = ToNumber(fields["error"]);
    config.binaryPath = fields["path"];
    config.markedForDelete = fields["deleted"] == "1";
    return config;
}

bool SaveConfig(const ServiceConfig& config) {
    Fields fields{{"name", config.name},
                  {"display", config.displayName},
                  {"type", std::to_string(config.type)},
                  {"start", std::to_string(config.startType)},
                  {"error", std::to_string(config.errorControl)},
                  {"path", config.binaryPath},
                  {"deleted", config.markedForDelete ? "1" : "0"}};
    return WriteFields(TableDir(), ConfigPath(config.name), fields);
}

// Without a runtime folder of this user's own the running state cannot be
// kept where it would outlive the process only until reboot: it is kept in
// this process, so its drivers still run for it (and for no other process).
std::map<std::string, Fields>& ProcessRunning() {
    // Built on first use; keys are lowercased service names, and values are the marker fields.
    static std::map<std::string, Fields> running;
    return running;
}

// Declared ahead because LoadRunning, above its definition, returns through it.
std::optional<DriverImageInfo> ParseRunning(Fields fields);

// The runtime folder outlives a lost state folder (removed, another home):
// its marker then names a service the table no longer has, or a driver file
// that is gone or is no longer the service's. No driver runs for it.
bool StaleMarker(const std::string& name, Fields& fields) {
    const auto config = LoadConfig(name);
    if (!config) return true;
    // A marker with no path compares the config's own path with itself, so it is stale only if
    // that file is missing.
    const std::string& file = fields["path"].empty() ? config->binaryPath : fields["path"];
    return file != config->binaryPath || ::access(file.c_str(), F_OK) != 0;
}

// The service `name`'s marker at `runPath`; a stale one is removed.
std::optional<DriverImageInfo> LoadRunning(const std::string& name, const std::string& runPath) {
    Fields fields;
    if (!ReadFields(runPath, &fields)) return std::nullopt;
    if (StaleMarker(name, fields)) {
        // Reading a stale marker removes it, so IsRunning, Start and FindRunningDriver each clean
        // up on the way.
        std::remove(runPath.c_str());
        return std::nullopt;
    }
    return ParseRunning(std::move(fields));
}

// The running state of the service `name`: its file, or this process's entry.
std::optional<DriverImageInfo> RunningOf(const std::string& name) {
    const std::string path = RunPath(name);
    if (!path.empty()) return LoadRunning(name, path);
    const auto found = ProcessRunning().find(Lower(name));
    return found == ProcessRunning().end() ? std::nullopt : ParseRunning(found->second);
}

bool SaveRunning(const std::string& name, const Fields& fields) {
    const std::string path = RunPath(name);
    if (!path.empty()) return WriteFields(RunDir(), path, fields);
    ProcessRunning()[Lower(name)] = fields;
    return true;
}

void RemoveRunning(const std::string& name) {
    const std::string path = RunPath(name);
    if (!path.empty())
        std::remove(path.c_str());
    else
        ProcessRunning().erase(Lower(name));
}

std::optional<DriverImageInfo> ParseRunning(Fields fields) {
    const uint32_t target = ToNumber(fields["target"]);
    // Both fields are required: the target must be 1 to 4 before the cast to DriverTarget, and the
    // build is what FindRunningDriver matches on.
    if (fields["build"].empty() || target < 1 || target > 4) return std::nullopt;
    return DriverImageInfo{fields["build"], static_cast<DriverTarget>(target), fields["sealed"] == "1"};
}

// The target a kernel driver must be built for on the identity's Windows.
DriverTarget NativeTarget(const OsIdentity& os) {
    // The native architecture wins when the identity has one. Code 9 maps to X64, 6 maps to IA64,
    // and every other code maps to X86.
    const uint16_t arch = os.hasNativeSystemInfo ? os.nativeArchitecture : os.architecture;
    return arch == 9 ? DriverTarget::X64 : arch == 6 ? DriverTarget::IA64 : DriverTarget::X86;
}

}  // namespace

std::unique_ptr<ServiceManager> ServiceManager::Open(uint32_t access) {
    (void)access;
    // The Windows 9x family has no service control manager.
    if (GetOsIdentity().platformId != 2) {
        SetLastError(kErrorCallNotImplemented);
        return nullptr;
    }
    // Cleared here, so WriteFailure reports only failures since this thread's latest Open.
    writeFailure.clear();
    const std::string runDir = RunDir();
    // Both folders are made up front; if either cannot be made, Open fails with access denied.
    if (!MadeDirs(TableDir()) || (!runDir.empty() && !MadeDirs(runDir))) {
        SetLastError(static_cast<uint32_t>(kErrorAccessDenied));
        return nullptr;
    }
    return std::make_unique<ServiceManager>();
}

const std::string& ServiceManager::WriteFailure() { return writeFailure; }

std::unique_ptr<Service> ServiceManager::CreateService(const std::string& name, const std::string& displayName,
                                                       uint32_t access, uint32_t type, uint32_t startType,
                                                       uint32_t errorControl, const std::string& binaryPath) {
    (void)access;
    // The name is checked before the other parameters and before the lock is taken.
    if (!ValidName(name)) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    if (binaryPath.empty() || binaryPath.find('\n') != std::string::npos ||
        displayName.find('\n') != std::string::npos) {
        SetLastError(static_cast<uint32_t>(kErrorInvalidParameter));
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(tableLock);
    // Even a service marked for delete blocks a new one of the same name, with 1072 instead of
    // 1073.
    if (auto existing = LoadConfig(name)) {
        SetLastError(existing->markedForDelete ? kErrorServiceMarkedForDelete : kErrorServiceExists);
        return nullptr;
    }
    ServiceConfig config{name, displayName, type, startType, errorControl, binaryPath, false};
    if (!SaveConfig(config)) {
        SetLastError(static_cast<uint32_t>(kErrorAccessDenied));
        return nullptr;
    }
    return std::make_unique<Service>(name);
}

std::unique_ptr<Service> ServiceManager::OpenService(const std::string& name, uint32_t access) {
    (void)access;
    std::lock_guard<std::mutex> guard(tableLock);
    // An invalid name answers "does not exist", not "invalid name".
    if (!ValidName(name) || !LoadConfig(name)) {
        SetLastError(kErrorServiceDoesNotExist);
        return nullptr;
    }
    return std::make_unique<Service>(name);
}

std::optional<ServiceConfig> ServiceManager::QueryConfig(const std::string& name) {
    if (!ValidName(name)) return std::nullopt;
    std::lock_guard<std::mutex> guard(tableLock);
    return LoadConfig(name);
}

bool ServiceManager::IsRunning(const std::string& name) {
    if (!ValidName(name)) return false;
    std::lock_guard<std::mutex> guard(tableLock);
    return RunningOf(name).has_value();
}

bool Service::Start() {
    std::lock_guard<std::mutex> guard(tableLock);
    const auto config = LoadConfig(name_);
    if (!config) return Fail(kErrorServiceDoesNotExist);
    if (config->markedForDelete) return Fail(kErrorServiceMarkedForDelete);
    // RunningOf removes a stale marker first, so a service whose earlier driver file vanished can
    // start again.
    if (RunningOf(name_)) return Fail(kErrorServiceAlreadyRunning);

    std::ifstream in(config->binaryPath, std::ios::binary);
    if (!in) return Fail(static_cast<uint32_t>(kErrorFileNotFound));
    // One byte more than kMaxSize is read, so a longer file is not cut to exactly the limit before
    // parsing.
    std::vector<uint8_t> image(driverimage::kMaxSize + 1);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    image.resize(static_cast<size_t>(in.gcount()));
    const auto info = ParseDriverImage(image.data(), image.size());
    // A service type other than kernel driver, an unparsable image and a foreign target all answer
    // the same bad-format error.
    if (config->type != kServiceKernelDriver || !info || info->target != NativeTarget(GetOsIdentity()))
        return Fail(kErrorBadExeFormat);

    // The path is stored so StaleMarker can later see whether this is still the service's file.
    Fields running{{"build", info->build},
                   {"target", std::to_string(static_cast<int>(info->target))},
                   {"sealed", info->sealed ? "1" : "0"},
                   {"path", config->binaryPath}};
    if (!SaveRunning(name_, running)) return Fail(static_cast<uint32_t>(kErrorAccessDenied));
    return true;
}

bool Service::Control(uint32_t control) {
    // Only stop is accepted, and this is checked before the lock is taken.
    if (control != kServiceControlStop) return Fail(static_cast<uint32_t>(kErrorInvalidParameter));
    std::lock_guard<std::mutex> guard(tableLock);
    auto config = LoadConfig(name_);
    if (!config) return Fail(kErrorServiceDoesNotExist);
    if (!RunningOf(name_)) return Fail(kErrorServiceNotActive);
    RemoveRunning(name_);
    // A Delete made while the service was running takes effect here.
    if (config->markedForDelete) std::remove(ConfigPath(name_).c_str());
    return true;
}

bool Service::Delete() {
    std::lock_guard<std::mutex> guard(tableLock);
    auto config = LoadConfig(name_);
    if (!config) return Fail(kErrorServiceDoesNotExist);
    if (config->markedForDelete) return Fail(kErrorServiceMarkedForDelete);
    // A running service is only marked, and the stop removes its file; a stopped one is removed
    // now.
    if (RunningOf(name_)) {
        config->markedForDelete = true;
        return SaveConfig(*config) || Fail(static_cast<uint32_t>(kErrorAccessDenied));
    }
    return std::remove(ConfigPath(name_).c_str()) == 0 || Fail(static_cast<uint32_t>(kErrorAccessDenied));
}

bool FindRunningDriver(const std::string& deviceName, DriverImageInfo* info) {
    if (!ValidName(deviceName)) return false;
    std::lock_guard<std::mutex> guard(tableLock);
    const std::string runDir = RunDir();
    // Without a runtime folder, only this process's map is searched, with no stale check.
    if (runDir.empty()) {
        for (const auto& [name, fields] : ProcessRunning()) {
            auto running = ParseRunning(fields);
            if (running && Lower(running->build) == Lower(deviceName)) {
                *info = std::move(*running);
                return true;
            }
        }
        return false;
    }
    DIR* dir = ::opendir(runDir.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // Skips "." and "..", names shorter than "x.run" and files without the ".run" ending; the
        // stem is the service name used for the stale check.
        if (file.size() < 5 || file.compare(file.size() - 4, 4, ".run") != 0) continue;
        auto running = LoadRunning(file.substr(0, file.size() - 4), runDir + "/" + file);
        // The build is compared case-insensitively, and the first match in readdir order wins.
        if (running && Lower(running->build) == Lower(deviceName)) {
            *info = std::move(*running);
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
