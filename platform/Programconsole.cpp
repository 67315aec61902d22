/*
 * Drives the program's console. TerminalProgramConsole writes text and escape sequences to an
 * output descriptor and switches the input terminal between a saved mode and raw mode;
 * MemoryProgramConsole only records each call so tests can read it back. The saved terminal mode
 * lives in one process-wide slot shared by every terminal console. RestoreSavedMode empties that
 * slot as it restores, so unlocking, a normal exit and SIGTERM or SIGABRT together restore it at
 * most once per lock. Ignoring the close signals is counted process-wide, so nested locks need as
 * many unlocks. With keep-on enabled, a broken pipe switches the output to line-by-line writes
 * into the caller's log.
 */
#include "platform/Programconsole.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/Console.h"

namespace platform {

namespace {

// The terminal mode to put back at exit while some console holds the input
// locked. Plain data, so the exit handler and the signal handler may use it.
struct SavedMode {
    // Holds the input descriptor whose mode is saved, or -1 when none is. It is atomic because the
    // exit handler and the signal handler read it as well.
    std::atomic<int> fd{-1};
    termios mode{};
};
SavedMode g_saved;

void RestoreSavedMode() {
    // The exchange empties the slot before restoring, so whichever of unlock, exit or signal comes
    // first restores the mode and any later call does nothing.
    int fd = g_saved.fd.exchange(-1);
    if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved.mode);
}

// The signal stays blocked while this handler runs, so the re-raised signal is delivered once the
// handler returns and takes its default action, and the process ends by the same signal.
void OnTermination(int signal) {
    RestoreSavedMode();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The handlers are installed on the first input lock only, and only once per process however many
// consoles lock.
void InstallExitHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(RestoreSavedMode);
        for (int s : {SIGTERM, SIGABRT}) {
            struct sigaction action {};
            action.sa_handler = OnTermination;
            sigemptyset(&action.sa_mask);
            struct sigaction old {};
            // Someone else's handler stays.
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(s, &action, nullptr);
        }
    });
}

// The signals a closing or interrupted terminal sends.
constexpr int kCloseSignals[] = {SIGINT, SIGQUIT, SIGHUP};

// Nesting depth of close locks in the process, and the handlers kCloseSignals had before the first
// lock, in the same order as that array.
struct CloseLock {
    int depth = 0;
    struct sigaction old[3]{};
};
CloseLock g_closeLock;
std::mutex g_closeMutex;

ProgramConsole* g_console = nullptr;

}  // namespace

TerminalProgramConsole::TerminalProgramConsole(int outFd, int inFd)
    : out_(outFd), in_(inFd), outTty_(isatty(outFd) == 1), inTty_(isatty(inFd) == 1), attribute_(kDefaultAttribute) {
    // The mode is saved only when no locked console holds the slot, so a console made while
    // another has the input locked cannot replace the mode that has to come back.
    if (inTty_ && g_saved.fd.load() < 0) tcgetattr(in_, &g_saved.mode);
}

TerminalProgramConsole::~TerminalProgramConsole() {
    SetInputLocked(false);
    SetCloseLocked(false);
    std::lock_guard<std::mutex> guard(lock_);
    // The last line, even without its line end, still reaches the log.
    if (callerGone_) ToCallerLog(lines_.TakeRest() + "\n");
}

void TerminalProgramConsole::KeepOnWhenCallerGone(int logFd, std::string tag) {
    std::lock_guard<std::mutex> guard(lock_);
    keepOn_ = true;
    logFd_ = logFd;
    logTag_ = std::move(tag);
    // A write into a pipe nobody reads then fails instead of ending the program.
    ::signal(SIGPIPE, SIG_IGN);
}

void TerminalProgramConsole::KeepOnFromEnvironment() {
    const char* value = std::getenv(kConsoleLogVariable);
    if (!value) return;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    if (end == value) return;
    const bool valid = fd >= 0 && fcntl(static_cast<int>(fd), F_GETFD) >= 0;
    // For example "3 flash" gives descriptor 3 and tag "flash", and "3" alone gives an empty tag.
    // A number that is not an open descriptor, such as "-1", still turns keep-on on, but its lines
    // are dropped. A value with no digits leaves keep-on off.
    KeepOnWhenCallerGone(valid ? static_cast<int>(fd) : -1, *end == ' ' ? std::string(end + 1) : std::string());
}

void TerminalProgramConsole::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    // Short writes loop until everything is out. A zero write or any other error drops the rest of
    // the text.
    while (!text.empty() && !callerGone_) {
        const ssize_t n = ::write(out_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Without keep-on, EPIPE falls through to the return below and the rest is dropped.
        if (n < 0 && errno == EPIPE && keepOn_) {
            callerGone_ = true;
            break;
        }
        if (n <= 0) return;
        // What the caller got still counts towards the line it is part of.
        if (keepOn_) lines_.Feed(text.substr(0, static_cast<size_t>(n)), [](const std::string&) {});
        text.remove_prefix(static_cast<size_t>(n));
    }
    // Also receives what was left of this very call when the pipe broke. For example, if "abc"
    // reached the caller and "def\n" then failed, the log gets the line "abcdef".
    if (callerGone_) ToCallerLog(text);
}

void TerminalProgramConsole::ToCallerLog(std::string_view text) {
    // Each complete line is tagged and written to the log. With no log descriptor the text is
    // still split into lines, but nothing is written.
    lines_.Feed(text, [this](const std::string& line) {
        if (logFd_ < 0) return;
        // One write a line: the caller's other children may write there too.
        const std::string whole = logTag_ + kLogTagSeparator + line + "]\n";
        [[maybe_unused]] const ssize_t n = ::write(logFd_, whole.data(), whole.size());
    });
}

// The scope ends before Write because Write takes lock_ itself, and std::mutex cannot be locked
// twice by one thread.
void TerminalProgramConsole::SetAttribute(uint16_t attribute) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        attribute_ = attribute;
    }
    if (outTty_) Write(TerminalConsole::AnsiFor(attribute));
}

// Reports the last value set, never reading it back from the terminal, so the result is always
// true.
bool TerminalProgramConsole::GetAttribute(uint16_t* attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    *attribute = attribute_;
    return true;
}

void TerminalProgramConsole::SetCursorVisible(bool visible) {
    if (outTty_) Write(visible ? kShowCursor : kHideCursor);
}

// Raw mode clears echo, canonical line input, signal keys and extended input processing. It also
// clears XON/XOFF flow control and CR-to-NL translation. Every read waits for at least one byte.
void TerminalProgramConsole::SetInputLocked(bool locked) {
    if (!inTty_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (locked) {
        termios current{};
        if (tcgetattr(in_, &current) != 0) return;
        // The first lock takes the mode in force right now as the mode to restore, and it replaces
        // whatever the constructor saved.
        if (g_saved.fd.load() < 0) {
            g_saved.mode = current;
            InstallExitHandlers();
            g_saved.fd.store(in_);
        }
        termios raw = current;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(in_, TCSANOW, &raw);
    } else if (g_saved.fd.load() == in_) {
        RestoreSavedMode();
    }
}

void TerminalProgramConsole::SetCloseLocked(bool locked) {
    std::lock_guard<std::mutex> guard(g_closeMutex);
    if (locked) {
        // Only the first lock saves and ignores the handlers, and only the matching last unlock
        // restores them. An unlock with no lock held is ignored.
        if (g_closeLock.depth++ > 0) return;
        for (size_t i = 0; i < std::size(kCloseSignals); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(kCloseSignals[i], &ignore, &g_closeLock.old[i]);
        }
    } else if (g_closeLock.depth > 0 && --g_closeLock.depth == 0) {
        for (size_t i = 0; i < std::size(kCloseSignals); ++i) sigaction(kCloseSignals[i], &g_closeLock.old[i], nullptr);
    }
}

void TerminalProgramConsole::SetWindowHidden(bool) {}

void TerminalProgramConsole::Clear() {
    if (outTty_) Write(kClearSequence);
}

void MemoryProgramConsole::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    pieces_.push_back({std::string(text), attribute_});
}

void MemoryProgramConsole::SetAttribute(uint16_t attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    attribute_ = attribute;
}

bool MemoryProgramConsole::GetAttribute(uint16_t* attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    *attribute = attribute_;
    return true;
}

void MemoryProgramConsole::SetCursorVisible(bool visible) {
    std::lock_guard<std::mutex> guard(lock_);
    cursorVisible_ = visible;
}

void MemoryProgramConsole::SetInputLocked(bool locked) {
    std::lock_guard<std::mutex> guard(lock_);
    inputLocked_ = locked;
}

void MemoryProgramConsole::SetCloseLocked(bool locked) {
    std::lock_guard<std::mutex> guard(lock_);
    closeLocked_ = locked;
}

void MemoryProgramConsole::SetWindowHidden(bool hidden) {
    std::lock_guard<std::mutex> guard(lock_);
    hidden_ = hidden;
}

void MemoryProgramConsole::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    pieces_.clear();
    ++clears_;
}

std::vector<MemoryProgramConsole::Piece> MemoryProgramConsole::Pieces() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pieces_;
}

std::string MemoryProgramConsole::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (const Piece& piece : pieces_) out += piece.text;
    return out;
}

// Marks a change relative to the previous piece, starting from kDefaultAttribute. Pieces ("a", D),
// ("b", 12), ("c", 12), ("d", D), where D is kDefaultAttribute, give "a{12}bc{D}d" with D written
// as its number.
std::string MemoryProgramConsole::Marked() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    uint16_t shown = kDefaultAttribute;
    for (const Piece& piece : pieces_) {
        if (piece.attribute != shown) out += "{" + std::to_string(piece.attribute) + "}";
        shown = piece.attribute;
        out += piece.text;
    }
    return out;
}

// Unlike Clear, this drops the text without counting a clear.
void MemoryProgramConsole::Forget() {
    std::lock_guard<std::mutex> guard(lock_);
    pieces_.clear();
}

bool MemoryProgramConsole::CursorVisible() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cursorVisible_;
}

bool MemoryProgramConsole::InputLocked() const {
    std::lock_guard<std::mutex> guard(lock_);
    return inputLocked_;
}

bool MemoryProgramConsole::CloseLocked() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closeLocked_;
}

bool MemoryProgramConsole::WindowHidden() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hidden_;
}

int MemoryProgramConsole::Clears() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clears_;
}

// The terminal console is built only on the first call that finds no installed console. Its
// environment check runs once, during that static initialisation.
ProgramConsole& GetProgramConsole() {
    if (g_console) return *g_console;
    static TerminalProgramConsole terminal;
    [[maybe_unused]] static const bool keptOn = (terminal.KeepOnFromEnvironment(), true);
    return terminal;
}

void SetProgramConsole(ProgramConsole* console) { g_console = console; }

}  // namespace platform
