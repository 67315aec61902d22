#include "core/System.h"

#include "platform/Paths.h"

namespace {

// The module file name as the system reads it: at most 259 characters.
constexpr size_t kMaxModulePath = 259;

std::string ModulePath() {
    std::string path = platform::GetModuleFileName();
    if (path.size() > kMaxModulePath) path.resize(kMaxModulePath);
    return path;
}

// Everything before the last separator; empty when there is none.
std::string CutAtLastSeparator(const std::string& path) {
    size_t pos = path.rfind(platform::kPathSeparator);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

}  // namespace

std::string GetExePath() { return ModulePath(); }

std::string GetExeDir() { return CutAtLastSeparator(ModulePath()); }

std::string GetRootDir() { return CutAtLastSeparator(CutAtLastSeparator(ModulePath())); }

std::string GetExeFileName() {
    std::string path = ModulePath();
    size_t pos = path.rfind(platform::kPathSeparator);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetExeBaseName() {
    std::string name = GetExeFileName();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
