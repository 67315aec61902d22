#pragma once
// The memory makers' SMBus libraries of the "MsIo32.dll" family: loading from
// the program folder, the six-step detection the three memory drivers share,
// and ShutdownSMB with the unload at the end.
#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/Library.h"

namespace outside {

struct MsIoTraits {
    const char* tag;
    const char* file;
    bool passModule;  // InitializeSMB gets the library's own module handle, else 0
    std::span<const char* const> entries;  // all required; [0] InitializeSMB, [1] ShutdownSMB, last CheckSPD
    std::span<const uint8_t> accepted;     // CheckSPD answers that mean "our modules"
    std::span<const std::pair<uint8_t, const char*>> messages;  // other CheckSPD answers worth a line
    const char* assignFailed;
    const char* supported;
    const char* unsupported;
};

class MsIoLibrary {
public:
    static constexpr size_t kMaxEntries = 8;

    explicit MsIoLibrary(const MsIoTraits& traits);
    ~MsIoLibrary();
    MsIoLibrary(const MsIoLibrary&) = delete;
    MsIoLibrary& operator=(const MsIoLibrary&) = delete;

    bool IsSupported() const { return supported_; }
    // The entry at `index` of the traits' list, cast to its signature.
    template <class Fn>
    Fn Entry(size_t index) const {
        return reinterpret_cast<Fn>(entries_[index]);
    }
    platform::ModuleHandle Module() const { return module_; }

private:
    bool Detect(const MsIoTraits& traits);

    platform::ModuleHandle module_ = nullptr;
    std::array<platform::ProcAddress, kMaxEntries> entries_{};
    bool supported_ = false;
};

using InitializeSmbFn = uint32_t (*)(uintptr_t);
using ShutdownSmbFn = void (*)();
using CheckSpdFn = uint32_t (*)();

}  // namespace outside
