#pragma once
// The one log sink of both programs. Enabled by "/DEBUG"; a disabled logger
// writes nothing at all. The console attribute of each part is the log level.
#include <cstdint>
#include <string>

#include "platform/Console.h"

namespace LogColour {
constexpr uint16_t Default = 7;
constexpr uint16_t Blue = 9;
constexpr uint16_t Green = 10;
constexpr uint16_t Red = 12;
constexpr uint16_t Yellow = 14;
}  // namespace LogColour

class TDebugConsole {
public:
    // The process-wide logger, created by the first call with its flag; later
    // flags are ignored. Never released.
    static TDebugConsole* GetInstance(bool enable = false);
    // Makes the process logger what a first GetInstance(enable) makes, over the
    // console routed now, for a process that starts over (each test). The
    // object stays, so pointers held to it stay valid.
    static void Restart(bool enable);

    explicit TDebugConsole(bool enable);
    virtual ~TDebugConsole();

    void Open();
    void Close();
    uint16_t SetColour(uint16_t attribute);

    void WriteText(const char* text);
    void WriteTextW(const std::u16string& text);
    void WriteTextStr(const std::u16string& text);
    void WriteLine(const char* tag, const char* message, uint16_t colour);
    void WriteLine(const std::string& tag, const std::string& message, uint16_t colour) {
        WriteLine(tag.c_str(), message.c_str(), colour);
    }
    void WriteLineW(const std::u16string& tag, const std::u16string& message, uint16_t colour);
    void WriteLineStr(const std::u16string& tag, const std::u16string& message, uint16_t colour);
    void WriteStamped(const char* message, uint16_t colour, bool withTime);
    void WriteLastError(uint16_t colour);

    bool IsEnabled() const { return enabled_; }
    // The descriptor the log goes to, for a child that writes its lines there
    // itself; -1 when the log is off or is no file.
    int LogFd() const { return CanWriteTagged() ? handle_->Fd() : -1; }

private:
    void PutTextA(const char* text);
    void PutTextW(const std::u16string& text);
    // The head in the current attribute, the message in `colour`, "]" and the line end in 7.
    void PutLine(const std::string& head, const std::string& message, uint16_t colour);
    bool CanWriteTagged() const { return handle_ != nullptr && enabled_; }

    platform::ConsoleSink* handle_ = nullptr;  // null stands for the invalid handle
    bool enabled_;
};
