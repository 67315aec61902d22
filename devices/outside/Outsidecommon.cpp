/*
 * Writes tagged log lines through the process debug console and fills a table of a library's entry
 * points by name.
 */
#include "devices/outside/Outsidecommon.h"

#include "core/Debugconsole.h"

namespace outside {

void Log(const char* tag, const std::string& text, uint16_t colour) {
    TDebugConsole::GetInstance(false)->WriteLine(tag, text.c_str(), colour);
}

bool LookUp(platform::ModuleHandle module, const char* const* names, size_t count, platform::ProcAddress* table) {
    bool all = true;
    // Every name is looked up even after one is missing, so the table ends with each address found
    // and nullptr for the rest.
    for (size_t i = 0; i < count; ++i) {
        table[i] = platform::GetProcAddress(module, names[i]);
        all = all && table[i] != nullptr;
    }
    return all;
}

}  // namespace outside
