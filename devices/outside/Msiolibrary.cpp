/*
 * Detects one vendor SMBus library: it loads the file, looks up every entry, calls InitializeSMB
 * and then CheckSPD, and sets support from whether CheckSPD's low byte is in the accepted list.
 * Detection runs once, from the constructor. A step that fails stops it with supported_ false,
 * while the module handle and any entries found stay held for the destructor.
 */
#include "devices/outside/Msiolibrary.h"

#include <algorithm>
#include <string>

#include "core/Debugconsole.h"
#include "devices/outside/Outsidecommon.h"
#include "platform/Lasterror.h"

namespace outside {

MsIoLibrary::MsIoLibrary(const MsIoTraits& traits) { supported_ = Detect(traits); }

bool MsIoLibrary::Detect(const MsIoTraits& traits) {
    module_ = platform::LoadProgramLibrary(traits.file);
    if (module_ == nullptr) {
        Log(traits.tag, "LoadLibrary Failed!" + std::to_string(platform::GetLastError()), LogColour::Red);
        return false;
    }
    // At least three names are needed because [0], [1] and the last entry are all called. More
    // than kMaxEntries would not fit entries_.
    if (traits.entries.size() > kMaxEntries || traits.entries.size() < 3 ||
        !LookUp(module_, traits.entries.data(), traits.entries.size(), entries_.data())) {
        Log(traits.tag, traits.assignFailed, LogColour::Red);
        return false;
    }
    Log(traits.tag, "Initialize entry", LogColour::Red);
    uintptr_t argument = traits.passModule ? reinterpret_cast<uintptr_t>(module_) : 0;
    // Only the low byte of the answer is tested, so 0x100 counts as failure.
    if ((Entry<InitializeSmbFn>(0)(argument) & 0xFF) == 0) {
        Log(traits.tag, "InitializeSMB Fail!", LogColour::Red);
        return false;
    }
    Log(traits.tag, "InitializeSMB OK!", LogColour::Green);
    uint8_t spd = static_cast<uint8_t>(Entry<CheckSpdFn>(traits.entries.size() - 1)() & 0xFF);
    Log(traits.tag, "CheckSPD = " + std::to_string(spd), LogColour::Green);
    for (const auto& [value, message] : traits.messages)
        if (value == spd) Log(traits.tag, message, LogColour::Red);
    bool supported = std::find(traits.accepted.begin(), traits.accepted.end(), spd) != traits.accepted.end();
    if (supported)
        Log(traits.tag, traits.supported, LogColour::Green);
    else
        Log(traits.tag, traits.unsupported, LogColour::Red);
    return supported;
}

MsIoLibrary::~MsIoLibrary() {
    // ShutdownSMB is called whenever its entry was found, including when InitializeSMB failed or
    // CheckSPD rejected the modules.
    if (entries_[1] != nullptr) Entry<ShutdownSmbFn>(1)();
    if (module_ != nullptr) platform::FreeLibrary(module_);
}

}  // namespace outside
