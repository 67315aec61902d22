/*
 * Keeps a lazily created TConsole singleton whose constructor only reaches the platform console,
 * while every static setter goes straight to platform::GetProgramConsole(), so the setters work
 * with or without the instance. Text goes out through ConsoleWrite, and ConsolePrintf formats into
 * a buffer sized by a first measuring pass. ShowProgress and ShowResult build the fixed-width
 * "label [ ... ]" lines, colouring only the bracketed part and going back to white after it.
 */
#include "isp/Console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Programconsole.h"

namespace {
TConsole* g_instance = nullptr;
}

TConsole* TConsole::GetInstance() {
    if (g_instance == nullptr) g_instance = new TConsole();
    return g_instance;
}

void TConsole::FreeInstance() {
    delete g_instance;
    g_instance = nullptr;
}

// The console saves its input mode when it is first reached.
TConsole::TConsole() { platform::GetProgramConsole(); }

TConsole::~TConsole() = default;

void TConsole::SetCloseEnabled(bool enabled) { platform::GetProgramConsole().SetCloseLocked(!enabled); }

void TConsole::SetCursorVisible(bool visible) { platform::GetProgramConsole().SetCursorVisible(visible); }

uint16_t TConsole::SetTextColor(uint16_t attribute) {
    platform::ProgramConsole& console = platform::GetProgramConsole();
    uint16_t previous = kIspWhite;
    // The new attribute is still applied when it is 0; only the returned previous value falls back
    // to white.
    if (!console.GetAttribute(&previous) || attribute == 0) previous = kIspWhite;
    console.SetAttribute(attribute);
    return previous;
}

void TConsole::SetInputMode(bool restore) { platform::GetProgramConsole().SetInputLocked(!restore); }

void TConsole::SetWindowHidden(bool hidden) { platform::GetProgramConsole().SetWindowHidden(hidden); }

void TConsole::Clear() { platform::GetProgramConsole().Clear(); }

void ConsoleWrite(std::string_view text) { platform::GetProgramConsole().Write(text); }

void ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring vsnprintf consumes args, so the second pass needs its own copy; reusing args
    // would be undefined.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty result or a negative (encoding error) length writes nothing.
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        ConsoleWrite(std::string_view(text.data(), static_cast<size_t>(length)));
    }
    va_end(again);
}

void ShowProgress(int percent, const std::string& label, int attribute) {
    percent = std::clamp(percent, 0, 100);
    // One '#' per 5 percent, so 57 gives 11 marks, padded to 20 by "%-20s".
    const std::string bar(static_cast<size_t>(percent / 5), '#');
    // "\r" returns to the line start so the next call overwrites this line; only 100 % keeps the
    // line and moves on.
    const char* end = percent == 100 ? "\n" : "\r";
    if (attribute == -1) {
        char line[120];
        std::snprintf(line, sizeof line, "%-25s         [ %3d%% ]%s", label.c_str(), percent, end);
        ConsoleWrite(line);
        return;
    }
    ConsolePrintf("%-25s         [ ", label.c_str());
    TConsole::SetTextColor(static_cast<uint16_t>(attribute));
    ConsolePrintf("%-20s %3d%%", bar.c_str(), percent);
    TConsole::SetTextColor(kIspWhite);
    ConsolePrintf(" ]%s", end);
}

void ShowResult(const std::string& label, const std::string& text, uint16_t attribute) {
    TConsole::SetTextColor(kIspWhite);
    char head[128];
    std::snprintf(head, sizeof head, "%-25s         [ ", label.c_str());
    ConsoleWrite(head);
    TConsole::SetTextColor(attribute);
    ConsoleWrite(text);
    TConsole::SetTextColor(kIspWhite);
    ConsoleWrite(" ]\n");
}
