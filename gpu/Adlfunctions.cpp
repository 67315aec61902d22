/*
 * Resolves every table entry by name from the bound library, one family at a time, copies all
 * entries but the first two into the binding's name map, then reports from that map each missing
 * name and whether the Overdrive 8 and I2C groups are complete.
 */
#include "gpu/Adlfunctions.h"

#include <string_view>

#include "core/Debugconsole.h"
#include "gpu/Adl.h"

const std::array<const char*, kAdlEntryCount> kAdlEntryNames = {
#define TALV_ADL_NAME(name) #name,
    TALV_ADL_ENTRIES(TALV_ADL_NAME)
#undef TALV_ADL_NAME
};

std::array<platform::ProcAddress, kAdlEntryCount> AdlEntryPoints{};

TAdlContextLock& AdlContextLock() {
    // Never destroyed: library calls may come from threads that outlive static destruction.
    static auto* lock = new TAdlContextLock();
    return *lock;
}

namespace {

// The two ADL1 context functions are resolved but never reported: the system
// works through the ADL2 context only.
constexpr size_t kUnreportedEntries = 2;

bool Contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

}  // namespace

bool TADL::AdlLoadFunction() {
    // Without a loaded module nothing is resolved, the table stays null, and this is the only
    // false result.
    if (m_hModule == nullptr) return false;

    size_t first = 0;
    for (size_t family : kAdlFamilySizes) {
        for (size_t i = first; i < first + family; ++i)
            AdlEntryPoints[i] = platform::GetProcAddress(m_hModule, kAdlEntryNames[i]);
        for (size_t i = first; i < first + family; ++i)
            if (i >= kUnreportedEntries) m_ExportedFunctions[kAdlEntryNames[i]] = AdlEntryPoints[i];
        first += family;
    }

    TDebugConsole* console = TDebugConsole::GetInstance(false);
    bool overdrive8Complete = true;
    bool i2cComplete = true;
    for (const auto& [name, entry] : m_ExportedFunctions) {
        if (entry != nullptr) continue;
        console->WriteLine(name.c_str(), "Fail", LogColour::Red);
        // A group is complete only if none of its reported names is missing;
        // ADL2_New_QueryPMLogData_Get counts toward Overdrive 8.
        if (Contains(name, "Overdrive8") || Contains(name, "QueryPMLogData")) overdrive8Complete = false;
        if (Contains(name, "I2C")) i2cComplete = false;
    }
    if (overdrive8Complete) console->WriteLine("AdlLoadFunction", "OD8 APIs ... Support", LogColour::Green);
    if (i2cComplete) console->WriteLine("AdlLoadFunction", "I2C APIs ... Support", LogColour::Green);
    // Missing entries do not fail the binding.
    return true;
}
