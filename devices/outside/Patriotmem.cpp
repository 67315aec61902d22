/*
 * Patriot memory driver: a process singleton that owns an MsIoLibrary over the six Patriot
 * entries, accepting CheckSPD answer 1 and logging answers 0 and 2. SetPattern and SetRGB forward
 * to the library under lock_, and do nothing when detection failed.
 */
#include "devices/outside/Patriotmem.h"

namespace {

constexpr const char* kEntries[] = {"InitializeSMB", "ShutdownSMB", "SetPattern", "SetRGB", "RGBI2CMode", "CheckSPD"};
// The enumerators follow kEntries, so each one is the index of its entry; CheckSPD comes last, as
// MsIoLibrary requires.
enum Entry { InitializeSmb, ShutdownSmb, SetPatternEntry, SetRgbEntry, RgbI2cMode, CheckSpd };
constexpr uint8_t kAccepted[] = {1};
constexpr std::pair<uint8_t, const char*> kMessages[] = {{0, "Not DDR4 Dram!"}, {2, "Not Only Patriot Dram!"}};

constexpr outside::MsIoTraits kTraits{"PatriotMem",       "MsIo32.dll",  false, kEntries, kAccepted, kMessages,
                                      "Patriot DLL assign address failed", "Patriot Mem Support!",
                                      "Patriot Mem Not Support!"};

using SetPatternFn = void (*)(uint32_t, uint32_t);
using SetRgbFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);

std::mutex instanceLock;
std::unique_ptr<PatriotMem> instance;

}  // namespace

PatriotMem* PatriotMem::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) instance.reset(new PatriotMem());
    return instance.get();
}

void PatriotMem::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

// The library is loaded and asked during construction, which runs inside GetInstance under
// instanceLock.
PatriotMem::PatriotMem() : library_(kTraits) {}

void PatriotMem::SetPattern(uint8_t pattern, uint8_t value) {
    if (!library_.IsSupported()) return;
    std::lock_guard<std::mutex> guard(lock_);
    library_.Entry<SetPatternFn>(SetPatternEntry)(pattern, value);
}

void PatriotMem::SetRGB(uint8_t index, int colour) {
    if (!library_.IsSupported()) return;
    auto rgb = static_cast<uint32_t>(colour);
    std::lock_guard<std::mutex> guard(lock_);
    // The colour is split into red, green and blue bytes, so 0x00FF8040 sends 255, 128 and 64; the
    // top byte is ignored.
    library_.Entry<SetRgbFn>(SetRgbEntry)(index, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}
