#pragma once
// TConsole: the programmer's console window (platform/Programconsole.h) and
// the two line writers every programming step prints with. The operations
// work on the process's console whether or not the singleton exists.
#include <cstdint>
#include <string>
#include <string_view>

// Text attributes the programmer uses.
constexpr uint16_t kIspWhite = 7;
constexpr uint16_t kIspLightGreen = 10;
constexpr uint16_t kIspLightRed = 12;
constexpr uint16_t kIspYellow = 14;
constexpr uint16_t kIspBrightWhite = 15;

class TConsole {
public:
    static TConsole* GetInstance();
    static void FreeInstance();
    virtual ~TConsole();
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;

    // false: Ctrl+C, Ctrl+\ and closing the terminal do not end the program.
    static void SetCloseEnabled(bool enabled);
    static void SetCursorVisible(bool visible);
    // The attribute in force before (7 when it cannot be read or `attribute` is 0).
    static uint16_t SetTextColor(uint16_t attribute);
    // true: the input mode saved at start; false: raw input (no echo, no
    // line editing, no signal keys).
    static void SetInputMode(bool restore);
    static void SetWindowHidden(bool hidden);
    // The terminal's own clear sequence.
    static void Clear();

private:
    TConsole();
};

// Text to the console in the attribute in force.
void ConsoleWrite(std::string_view text);
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "LABEL (25 wide)         [ #### (20 wide)  57% ]" ending in "\r", or "\n" at 100 %;
// attribute -1 prints the line without colour and without the bar.
void ShowProgress(int percent, const std::string& label, int attribute);
// "LABEL (25 wide)         [ TEXT ]\n" with the text in `attribute`.
void ShowResult(const std::string& label, const std::string& text, uint16_t attribute);
