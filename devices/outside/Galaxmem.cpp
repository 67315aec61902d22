/*
 * Drives the memory's LEDs through an outside::MsIoLibrary configured by kTraits, with one
 * process-wide instance created lazily under a mutex. Both effect calls store the converted colour
 * before checking the mode, so LastColour reports the latest request even when nothing was sent.
 * SetEffect forwards only modes 2, 4 and 7 through the shared TALV call. SetGalaxEffect takes its
 * arguments from a per-mode table.
 */
#include "devices/outside/Galaxmem.h"

#include <optional>

#include "devices/outside/Outsidecommon.h"
#include "devices/outside/Talveffect.h"

namespace {

constexpr const char* kEntries[] = {"InitializeSMB",  "ShutdownSMB", "SetTALVEffect",
                                    "SetGalaxEffect", "RGBSMBCMD",   "CheckSPD"};
enum Entry { InitializeSmb, ShutdownSmb, SetTalvEffectEntry, SetGalaxEffectEntry, RgbSmbCmd, CheckSpd };
constexpr uint8_t kAccepted[] = {4, 8};

constexpr outside::MsIoTraits kTraits{"GalaxMem",        "MsIo32_Galax.dll", true, kEntries, kAccepted, {},
                                      "Galax DLL assign address failed", "Galax Mem Support!",
                                      "Galax Mem Not Support!"};

using SetGalaxEffectFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// SetGalaxEffect's two values per mode, and whether the colour goes along.
struct GalaxRow {
    uint32_t first, second;
    bool colour;
};
// Indexed by mode 0 to 10. For example, mode 2 sends 2, 200, 0 and the colour, while mode 5 sends
// 5, 20, 0 and 0.
constexpr GalaxRow kGalaxRows[] = {
    {0, 0, false},  {0, 0, true},    {200, 0, true}, {100, 0, true}, {100, 0, true}, {20, 0, false},
    {12, 0, false}, {12, 0, false}, {12, 0, false}, {16, 0, false}, {8, 0, false},
};

std::mutex instanceLock;
std::unique_ptr<GalaxMem> instance;

}  // namespace

GalaxMem* GalaxMem::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) instance.reset(new GalaxMem());
    return instance.get();
}

void GalaxMem::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

GalaxMem::GalaxMem() : library_(kTraits) {}

void GalaxMem::SetEffect(uint8_t mode, int colour) {
    if (!library_.IsSupported()) return;
    std::lock_guard<std::mutex> guard(lock_);
    colour_ = outside::ToArgb(static_cast<uint32_t>(colour));
    if (mode != 2 && mode != 4 && mode != 7) return;
    std::optional<outside::TalvEffectCall> call = outside::TalvEffect(mode, colour_);
    // TalvEffect can still return no call for an accepted mode, and then nothing is sent.
    if (call) outside::SendTalvEffect(library_.Entry<outside::SetTalvEffectFn>(SetTalvEffectEntry), *call);
}

void GalaxMem::SetGalaxEffect(uint8_t mode, int colour) {
    if (!library_.IsSupported()) return;
    std::lock_guard<std::mutex> guard(lock_);
    colour_ = outside::ToArgb(static_cast<uint32_t>(colour));
    // The table has 11 rows, so modes 11 and up are dropped after the colour was recorded.
    if (mode >= std::size(kGalaxRows)) return;
    const GalaxRow& row = kGalaxRows[mode];
    library_.Entry<SetGalaxEffectFn>(SetGalaxEffectEntry)(mode, row.first, row.second, row.colour ? colour_ : 0);
}

uint32_t GalaxMem::LastColour() {
    std::lock_guard<std::mutex> guard(lock_);
    return colour_;
}
