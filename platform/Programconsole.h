#pragma once
// The console window of a console program (the firmware programmer): text
// with colours, the cursor, the input mode, the lock against closing and
// interrupting, and clearing. On a host it is the terminal the program runs
// in; tests use the in-memory console and read back what the program did.
//
// Terminal (TerminalProgramConsole):
// - Colours, the cursor and clearing are escape sequences, written only when
//   the output is a terminal; clearing uses the terminal's own sequence.
// - Locking the input puts the terminal in raw mode (no echo, no line
//   editing, no signal keys); unlocking restores the mode saved when the
//   console was made. The saved mode also comes back at every exit: a normal
//   exit, and a termination signal while the input is locked.
// - Locking against closing ignores Ctrl+C, Ctrl+\ and the hang-up a closing
//   terminal window sends; unlocking restores what was in force.
// - A terminal window cannot be hidden from inside: hiding is only recorded.
// Every call that the terminal refuses (no terminal, redirected output) is
// ignored, as console calls on a process without a console are.
//
// A program started with a console of its own (platform/Process.h) writes
// into a pipe its caller reads. The caller may go first (killed, crashed):
// the program must still finish its work, so a broken pipe never ends it,
// and from then on its lines go to the caller's log, which it was handed.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Linesplitter.h"

namespace platform {

// Set for a child of its own console: "FD TAG", the descriptor of its
// caller's log and the tag of its lines there, or "-1" without a log.
constexpr const char* kConsoleLogVariable = "TALV_CONSOLE_LOG";
// The number the caller's log has in such a child.
constexpr int kConsoleLogFd = 3;

class ProgramConsole {
public:
    virtual ~ProgramConsole() = default;
    virtual void Write(std::string_view text) = 0;
    virtual void SetAttribute(uint16_t attribute) = 0;
    // False when the console cannot tell.
    virtual bool GetAttribute(uint16_t* attribute) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    virtual void SetInputLocked(bool locked) = 0;
    virtual void SetCloseLocked(bool locked) = 0;
    virtual void SetWindowHidden(bool hidden) = 0;
    virtual void Clear() = 0;
};

class TerminalProgramConsole final : public ProgramConsole {
public:
    // Output and input descriptors; the input's mode is saved now.
    explicit TerminalProgramConsole(int outFd = 1, int inFd = 0);
    ~TerminalProgramConsole() override;

    void Write(std::string_view text) override;
    void SetAttribute(uint16_t attribute) override;
    bool GetAttribute(uint16_t* attribute) override;
    void SetCursorVisible(bool visible) override;
    void SetInputLocked(bool locked) override;
    void SetCloseLocked(bool locked) override;
    void SetWindowHidden(bool hidden) override;
    void Clear() override;

    // Once a write finds its reader gone, every later line goes to `logFd`
    // as "tag ... [line]" (nowhere when it is -1). Broken pipes stop ending
    // the process from here on.
    void KeepOnWhenCallerGone(int logFd, std::string tag);
    // Reads kConsoleLogVariable: a child of its own console keeps on.
    void KeepOnFromEnvironment();

    static constexpr std::string_view kClearSequence = "\x1b[H\x1b[2J\x1b[3J";
    static constexpr std::string_view kHideCursor = "\x1b[?25l";
    static constexpr std::string_view kShowCursor = "\x1b[?25h";

private:
    void ToCallerLog(std::string_view text);

    int out_, in_;
    bool outTty_, inTty_;
    uint16_t attribute_;
    std::mutex lock_;
    // Where lines go once the caller is gone.
    bool keepOn_ = false, callerGone_ = false;
    int logFd_ = -1;
    std::string logTag_;
    LineSplitter lines_;
};

// Records everything, for tests.
class MemoryProgramConsole final : public ProgramConsole {
public:
    struct Piece {
        std::string text;
        uint16_t attribute;
    };
    void Write(std::string_view text) override;
    void SetAttribute(uint16_t attribute) override;
    bool GetAttribute(uint16_t* attribute) override;
    void SetCursorVisible(bool visible) override;
    void SetInputLocked(bool locked) override;
    void SetCloseLocked(bool locked) override;
    void SetWindowHidden(bool hidden) override;
    void Clear() override;

    std::vector<Piece> Pieces() const;
    std::string Text() const;
    // Text with every change of attribute marked "{N}" (the attribute) where it takes effect.
    std::string Marked() const;
    void Forget();
    bool CursorVisible() const;
    bool InputLocked() const;
    bool CloseLocked() const;
    bool WindowHidden() const;
    int Clears() const;

private:
    mutable std::mutex lock_;
    std::vector<Piece> pieces_;
    uint16_t attribute_ = 7;
    bool cursorVisible_ = true, inputLocked_ = false, closeLocked_ = false, hidden_ = false;
    int clears_ = 0;
};

// The process's program console: the terminal unless a test installed another.
ProgramConsole& GetProgramConsole();
// Installs `console` (not owned); nullptr restores the terminal.
void SetProgramConsole(ProgramConsole* console);

}  // namespace platform
