/*
 * UH memory driver: a process singleton that owns an MsIoLibrary over four entries, passing
 * InitializeSMB the library's own module handle and accepting CheckSPD answer 2. SetEffect
 * converts the colour to opaque ARGB, keeps it for LastColour and sends the mode's SetTALVEffect
 * arguments, all under lock_.
 */
#include "devices/outside/Uhmem.h"

#include "devices/outside/Outsidecommon.h"
#include "devices/outside/Talveffect.h"

namespace {

constexpr const char* kEntries[] = {"InitializeSMB", "ShutdownSMB", "SetTALVEffect", "CheckSPD"};
enum Entry { InitializeSmb, ShutdownSmb, SetTalvEffectEntry, CheckSpd };
constexpr uint8_t kAccepted[] = {2};

constexpr outside::MsIoTraits kTraits{"UHMem", "MsIo32_UH.dll", true, kEntries, kAccepted, {},
                                      "UH DLL assign address failed", "UH Mem Support!", "UH Mem Not Support!"};

std::mutex instanceLock;
std::unique_ptr<UHMem> instance;

}  // namespace

UHMem* UHMem::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) instance.reset(new UHMem());
    return instance.get();
}

void UHMem::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

UHMem::UHMem() : library_(kTraits) {}

void UHMem::SetEffect(uint8_t mode, int colour) {
    if (!library_.IsSupported()) return;
    std::lock_guard<std::mutex> guard(lock_);
    // For example, 0x123456 becomes 0xFF123456. It is stored even when the mode is 8 or above and
    // nothing is sent.
    colour_ = outside::ToArgb(static_cast<uint32_t>(colour));
    std::optional<outside::TalvEffectCall> call = outside::TalvEffect(mode, colour_);
    if (call) outside::SendTalvEffect(library_.Entry<outside::SetTalvEffectFn>(SetTalvEffectEntry), *call);
}

// When the library is unsupported, SetEffect returns before storing, so this stays 0.
uint32_t UHMem::LastColour() {
    std::lock_guard<std::mutex> guard(lock_);
    return colour_;
}
