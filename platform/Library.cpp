/*
 * Loads shared libraries with dlopen and looks up their symbols by name. A process-wide override
 * can replace the folders searched for bare names. LoadLibrary copies that override under
 * searchLock and tries the folders with the lock released. LoadProgramLibrary skips any search: it
 * builds the path from ProgramFolder, checks it with stat, and sets the last error on each failing
 * path.
 */
#include "platform/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Lasterror.h"
#include "platform/Paths.h"

#include <mutex>

namespace platform {

namespace {

std::mutex searchLock;
std::optional<std::vector<std::string>> searchOverride;

// RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call. RTLD_LOCAL
// keeps the library's symbols from resolving other libraries' references.
ModuleHandle Open(const std::string& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

ModuleHandle LoadLibrary(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    std::string file(name);
    if (file.find('/') != std::string::npos) return Open(file);

    std::optional<std::vector<std::string>> folders;
    {
        std::lock_guard<std::mutex> guard(searchLock);
        // Copied, so the lock is not held across dlopen, which may run the library's initialisers.
        folders = searchOverride;
    }
    // dlopen with a bare name searches LD_LIBRARY_PATH, the run path and the
    // system folders, never the current folder.
    if (!folders) return Open(file);
    for (const std::string& folder : *folders) {
        // Empty entries are skipped rather than taken as the current folder.
        if (folder.empty()) continue;
        if (ModuleHandle module = Open(folder + "/" + file)) return module;
    }
    return nullptr;
}

ProcAddress GetProcAddress(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    void* address = dlsym(module, name);
    // POSIX guarantees that a function's address survives this conversion.
    return reinterpret_cast<ProcAddress>(address);
}

bool FreeLibrary(ModuleHandle module) { return module != nullptr && dlclose(module) == 0; }

void SetLibrarySearchPath(std::optional<std::vector<std::string>> folders) {
    std::lock_guard<std::mutex> guard(searchLock);
    searchOverride = std::move(folders);
}

std::string ProgramFolder() {
    std::string module = GetModuleFileName();
    size_t cut = module.find_last_of('/');
    // For "/opt/app/bin/tool" this gives "/opt/app/bin". A name with no slash gives empty, which
    // LoadProgramLibrary reports as 2.
    return cut == std::string::npos ? std::string() : module.substr(0, cut);
}

ModuleHandle LoadProgramLibrary(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0' || std::string(fileName).find_first_of("/\\") != std::string::npos) {
        SetLastError(87);
        return nullptr;
    }
    std::string folder = ProgramFolder();
    if (folder.empty()) {
        SetLastError(2);
        return nullptr;
    }
    std::string file = folder + "/" + fileName;
    struct stat info {};
    // Checking with stat first makes a missing file report its own errno code (ENOENT gives 2), so
    // only a present file that dlopen rejects gets 193.
    if (stat(file.c_str(), &info) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    ModuleHandle module = Open(file);
    if (module == nullptr) SetLastError(193);
    return module;
}

}  // namespace platform
