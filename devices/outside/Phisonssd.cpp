/*
 * Phison SSD lighting driver. Construction loads Phison.dll, looks up twelve entries and calls
 * scan_driver, and each step runs only if the one before it succeeded; support is the combined
 * result. SetEffect turns an effect number into one library call, taking the effect's value for
 * the clamped level from its table and converting the colour to BGR order. Library calls go one at
 * a time under lock_.
 */
#include "devices/outside/Phisonssd.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/Debugconsole.h"
#include "devices/outside/Outsidecommon.h"
#include "platform/Lasterror.h"

namespace {

constexpr const char* kTag = "PHISONLed";
constexpr const char* kEntries[] = {"set_off",   "scan_driver", "reset",       "set_static_color",
                                    "set_breathing", "set_blink", "set_color_cycle", "set_random",
                                    "set_wave",  "set_rainbow", "set_two_blink", "get_fw_version"};
// The enumerators follow kEntries, so each one is the index of its entry in entries_.
enum Entry {
    SetOff, ScanDriverEntry, Reset, SetStaticColor, SetBreathing, SetBlink, SetColorCycle, SetRandom, SetWave,
    SetRainbow, SetTwoBlink, GetFwVersion
};

using VoidFn = void (*)();
using ScanFn = int32_t (*)();
using ColourFn = void (*)(uint32_t);
using ColourValueFn = void (*)(uint32_t, uint32_t);
using ColourTwoFn = void (*)(uint32_t, uint32_t, uint32_t);
using ValueFn = void (*)(uint32_t);
using TwoFn = void (*)(uint32_t, uint32_t);
using TwoBlinkFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
using VersionFn = void (*)(uint8_t*);

// The value each effect takes at levels 0 to 4.
constexpr uint8_t kBreathing[] = {1, 5, 9, 15, 21};  // also wave and rainbow
constexpr uint8_t kBlink[] = {1, 17, 33, 49, 65};
constexpr uint8_t kColorCycle[] = {5, 21, 37, 53, 69};
constexpr uint8_t kRandom[] = {12, 21, 30, 39, 48};
// Two-blink sends the A value three times and then the B value.
constexpr uint8_t kTwoBlinkA[] = {4, 8, 18, 22, 32};
constexpr uint8_t kTwoBlinkB[] = {16, 32, 48, 64, 80};

// Trailing CR and LF are removed so the system message fits one log line; "abc\r\n" becomes "abc".
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::mutex instanceLock;
std::unique_ptr<PHISONLed> instance;

}  // namespace

PHISONLed* PHISONLed::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) instance.reset(new PHISONLed());
    return instance.get();
}

void PHISONLed::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    instance.reset();
}

// Because && short-circuits, a failed load skips the lookup and the scan, and status_ then keeps
// its -1.
PHISONLed::PHISONLed() { supported_ = LoadDll() && LoadFunctions() && ScanDriver(); }

bool PHISONLed::LoadDll() {
    module_ = platform::LoadProgramLibrary("Phison.dll");
    if (module_ != nullptr) {
        outside::Log(kTag, "Load Library successful!", LogColour::Green);
        return true;
    }
    // The error code is read before any logging, so a later call cannot change it.
    uint32_t error = platform::GetLastError();
    outside::Log(kTag, "Load Library Unsuccessful!", LogColour::Red);
    outside::Log(kTag, "ResultMessageStr = " + WithoutLineEnd(platform::SystemMessage(error)), LogColour::Red);
    return false;
}

bool PHISONLed::LoadFunctions() {
    // The null check lets this public method report failure if it is called after LoadDll has
    // failed.
    if (module_ != nullptr && outside::LookUp(module_, kEntries, kEntryCount, entries_.data())) {
        outside::Log(kTag, "Load function successful!", LogColour::Green);
        return true;
    }
    outside::Log(kTag, "Load function Unsuccessful!", LogColour::Red);
    return false;
}

bool PHISONLed::ScanDriver() {
    // This guard covers a call made before LoadFunctions has found the entry.
    if (entries_[ScanDriverEntry] == nullptr) return false;
    status_ = reinterpret_cast<ScanFn>(entries_[ScanDriverEntry])();
    outside::Log(kTag, "InitialDriverStatus = " + std::to_string(status_), LogColour::Green);
    // Zero and any positive status count as success; only a negative status fails.
    if (status_ < 0) {
        outside::Log(kTag, "Scan Driver (Initial SDK) not finished!", LogColour::Red);
        return false;
    }
    outside::Log(kTag, "Scan Driver (Initial SDK) Success!", LogColour::Green);
    return true;
}

void PHISONLed::SetEffect(uint8_t effect, uint8_t level, int colour) {
    if (!supported_) return;
    // A stored speed past the tables (a damaged settings file) counts as the fastest.
    const size_t l = std::min(level, kMaxLevel);
    // For example, 0x00112233 becomes 0x00332211.
    const uint32_t bgr = outside::ToBgr(static_cast<uint32_t>(colour));
    auto entry = [this](Entry e) { return entries_[e]; };
    std::lock_guard<std::mutex> guard(lock_);
    switch (effect) {
    case 0: reinterpret_cast<VoidFn>(entry(SetOff))(); break;
    case 1: reinterpret_cast<ColourValueFn>(entry(SetBreathing))(bgr, kBreathing[l]); break;
    case 2: reinterpret_cast<VoidFn>(entry(Reset))(); break;
    case 3: reinterpret_cast<ColourFn>(entry(SetStaticColor))(bgr); break;
    // For example, effect 4 at level 7 is clamped to level 4, so set_blink gets the BGR colour
    // with 65 and 65.
    case 4: reinterpret_cast<ColourTwoFn>(entry(SetBlink))(bgr, kBlink[l], kBlink[l]); break;
    case 5: reinterpret_cast<ColourValueFn>(entry(SetColorCycle))(bgr, kColorCycle[l]); break;
    case 6: reinterpret_cast<ValueFn>(entry(SetRandom))(kRandom[l]); break;
    case 7: reinterpret_cast<ValueFn>(entry(SetWave))(kBreathing[l]); break;
    // The rainbow call always takes 1 as its second value.
    case 8: reinterpret_cast<TwoFn>(entry(SetRainbow))(kBreathing[l], 1); break;
    case 9:
        reinterpret_cast<TwoBlinkFn>(entry(SetTwoBlink))(bgr, kTwoBlinkA[l], kTwoBlinkA[l], kTwoBlinkA[l],
                                                          kTwoBlinkB[l]);
        break;
    // Effect 11 lights nothing; it prints the firmware major number in hex on stdout, so 16 prints
    // "FIRMWAREMajor=10". The output is flushed so a reader sees the line at once.
    case 11: {
        uint8_t major = 0;
        reinterpret_cast<VersionFn>(entry(GetFwVersion))(&major);
        std::printf("FIRMWAREMajor=%x\n", major);
        std::fflush(stdout);
        break;
    }
    default: break;  // 10 and 12 on: no call
    }
}
