/*
 * A process-wide logger that writes to a platform console sink. Every write path returns early
 * unless a sink is open and logging is enabled, so a disabled logger emits nothing. The tagged
 * writers all funnel into PutLine, which prints the message in the requested attribute and then
 * returns to attribute 7. The UTF-16 variants convert to UTF-8 and call the narrow forms. Restart
 * reuses the single object instead of replacing it.
 */
#include "core/Debugconsole.h"

#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Lasterror.h"
#include "platform/Text.h"

namespace {

// The singleton is never deleted.
TDebugConsole* instance = nullptr;

}  // namespace

TDebugConsole* TDebugConsole::GetInstance(bool enable) {
    // Created on first use without a lock: the program entry makes the first call
    // before any other thread exists.
    if (instance == nullptr) instance = new TDebugConsole(enable);
    return instance;
}

void TDebugConsole::Restart(bool enable) {
    TDebugConsole* console = GetInstance(enable);
    // Closing first lets Open act on the new flag. If no instance exists yet, GetInstance creates
    // it with `enable`, and it is then closed and reopened.
    console->Close();
    console->enabled_ = enable;
    console->Open();
}

TDebugConsole::TDebugConsole(bool enable) : enabled_(enable) { Open(); }

TDebugConsole::~TDebugConsole() { Close(); }

void TDebugConsole::Open() {
    if (enabled_) handle_ = platform::OpenConsole();
}

// Only forgets the sink pointer; nothing is called on the sink.
void TDebugConsole::Close() { handle_ = nullptr; }

uint16_t TDebugConsole::SetColour(uint16_t attribute) {
    uint16_t previous = LogColour::Default;
    if (handle_ == nullptr || !enabled_) return previous;
    uint16_t current = 0;
    if (handle_->GetAttribute(&current)) previous = current;
    // An attribute of 0 reports Default as the previous attribute, even when a real one was read.
    if (attribute == 0) previous = LogColour::Default;
    handle_->SetAttribute(attribute);
    return previous;
}

void TDebugConsole::PutTextA(const char* text) {
    // Null text writes nothing; every written text is followed by a newline.
    if (handle_ == nullptr || !enabled_ || text == nullptr) return;
    handle_->Write(text);
    handle_->Write("\n");
}

void TDebugConsole::PutTextW(const std::u16string& text) {
    if (handle_ == nullptr || !enabled_) return;
    handle_->Write(platform::Utf16ToUtf8(text));
    handle_->Write("\n");
}

void TDebugConsole::WriteText(const char* text) { PutTextA(text); }

void TDebugConsole::WriteTextW(const std::u16string& text) { PutTextW(text); }

void TDebugConsole::WriteTextStr(const std::u16string& text) { WriteTextW(text); }

void TDebugConsole::WriteLine(const char* tag, const char* message, uint16_t colour) {
    if (!CanWriteTagged()) return;
    // Null tag or message becomes empty. For WriteLine("SMB", "ok", Green), the output is the tag
    // plus the separator in the current attribute, "ok" in green, then "]\n".
    PutLine(std::string(tag ? tag : "") + platform::kLogTagSeparator, message ? message : "", colour);
}

void TDebugConsole::WriteLineW(const std::u16string& tag, const std::u16string& message, uint16_t colour) {
    if (!CanWriteTagged()) return;
    // The early return skips both conversions when logging is off; WriteLine checks again.
    WriteLine(platform::Utf16ToUtf8(tag).c_str(), platform::Utf16ToUtf8(message).c_str(), colour);
}

void TDebugConsole::WriteLineStr(const std::u16string& tag, const std::u16string& message, uint16_t colour) {
    WriteLineW(tag, message, colour);
}

void TDebugConsole::WriteStamped(const char* message, uint16_t colour, bool withTime) {
    if (!CanWriteTagged()) return;
    if (withTime) {
        platform::LocalTime now = platform::GetClock().Local();
        // A 4-digit year gives 23 characters plus the terminator; snprintf cuts any longer result
        // to fit.
        char stamp[24];
        std::memset(stamp, 0, sizeof stamp);
        std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month, now.day,
                      now.hour, now.minute, now.second, now.milliseconds);
        // Yields "[stamp] [message]".
        PutLine(std::string("[") + stamp + "] [", message ? message : "", colour);
    } else {
        PutLine("[", message ? message : "", colour);
    }
}

void TDebugConsole::WriteLastError(uint16_t colour) {
    // Taken first: any later call could change it.
    uint32_t code = platform::GetLastError();
    if (!CanWriteTagged()) return;
    std::string text = platform::SystemMessage(code);
    PutLine("LastError ... [", text, colour);
}

void TDebugConsole::PutLine(const std::string& head, const std::string& message, uint16_t colour) {
    // Calls handle_ without a null check, so every caller tests CanWriteTagged first.
    handle_->Write(head);
    SetColour(colour);
    handle_->Write(message);
    SetColour(LogColour::Default);
    handle_->Write("]\n");
}
