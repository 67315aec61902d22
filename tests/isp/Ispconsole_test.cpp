// The programmer's console: progress and result lines compared exactly with
// their colours, the lock and restore cycle, and the terminal backend on a
// pseudo-terminal (raw mode, ignored interrupts, escape sequences, the mode
// put back at every exit).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "isp/Console.h"
#include "isp/Isprig.h"
#include "platform/Programconsole.h"

namespace {

using isptest::ConsoleCapture;

// Builds the head of every result and progress line: the label padded to 25 columns, nine more
// spaces and the opening bracket; "Update APROM" has 12 characters, so 13 pad spaces follow it.
std::string Padded(const std::string& label) { return label + std::string(25 - label.size(), ' ') + "         [ "; }

}  // namespace

// The bar has 20 cells, one per 5 percent rounded down: 57 gives 11 hashes and 9 blanks.
// Percentages are clamped to 0..100, so -5 shows as 0 and 250 as 100. Only 100 ends the line; the
// rest end in a carriage return so the next update overwrites it. Attribute -1 drops the bar and
// the colour marks and prints the percentage alone.
TEST(IspConsoleLines, ProgressLines) {
    struct Case {
        int percent;
        int attribute;
        std::string expected;
    };
    const std::string head = Padded("Update APROM");
    const Case cases[] = {
        {57, 10, head + "{10}" + std::string(11, '#') + std::string(9, ' ') + "  57%{7} ]\r"},
        {100, 10, head + "{10}" + std::string(20, '#') + " 100%{7} ]\n"},
        {0, 10, head + "{10}" + std::string(20, ' ') + "   0%{7} ]\r"},
        {-5, 10, head + "{10}" + std::string(20, ' ') + "   0%{7} ]\r"},
        {250, 10, head + "{10}" + std::string(20, '#') + " 100%{7} ]\n"},
        {4, 12, head + "{12}" + std::string(20, ' ') + "   4%{7} ]\r"},
        {57, -1, head + " 57% ]\r"},
        {100, -1, head + "100% ]\n"},
    };
    for (const Case& c : cases) {
        // A new capture per case, so Marked holds this case's line only, with {n} at each colour
        // change and {7} at the return to the default.
        ConsoleCapture console;
        ShowProgress(c.percent, "Update APROM", c.attribute);
        EXPECT_EQ(console->Marked(), c.expected) << c.percent << " " << c.attribute;
    }
}

// A result line writes its text in the requested attribute, goes back to 7, then closes the
// bracket and ends the line.
TEST(IspConsoleLines, ResultLines) {
    struct Case {
        std::string label, text;
        uint16_t attribute;
        std::string expected;
    };
    const Case cases[] = {
        {"Update APROM", "Fail (0xE2)", 12, Padded("Update APROM") + "{12}Fail (0xE2){7} ]\n"},
        {"Process Time", "1.5 seconds", 14, Padded("Process Time") + "{14}1.5 seconds{7} ]\n"},
        {"Jump to LDROM", "Success", 10, Padded("Jump to LDROM") + "{10}Success{7} ]\n"},
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        ShowResult(c.label, c.text, c.attribute);
        EXPECT_EQ(console->Marked(), c.expected) << c.label;
    }
}

// A 300-character label is cut: the result line keeps 127 characters and loses its padding and
// opening bracket before the coloured text, while the uncoloured progress line keeps 119 and
// nothing after them, not even its percentage.
TEST(IspConsoleLines, LongLabelsAreCutToTheirBuffer) {
    ConsoleCapture console;
    ShowResult(std::string(300, 'x'), "OK", 10);
    EXPECT_EQ(console->Marked(), std::string(127, 'x') + "{10}OK{7} ]\n");
    console->Forget();
    ShowProgress(100, std::string(300, 'y'), -1);
    EXPECT_EQ(console->Text(), std::string(119, 'y'));
}

// Each call returns the attribute in force before it, starting from 7; the 0 asked for is still
// recorded, which is why the next call reports 0.
TEST(IspConsoleState, TextColourReportsTheAttributeBefore) {
    ConsoleCapture console;
    EXPECT_EQ(TConsole::SetTextColor(12), 7);
    EXPECT_EQ(TConsole::SetTextColor(14), 12);
    EXPECT_EQ(TConsole::SetTextColor(0), 7);  // asking for 0 always reports 7
    EXPECT_EQ(TConsole::SetTextColor(10), 0);
}

TEST(IspConsoleState, LockAndRestoreCycle) {
    ConsoleCapture console;
    TConsole::GetInstance();
    TConsole::SetCloseEnabled(false);
    TConsole::SetCursorVisible(false);
    TConsole::SetInputMode(false);
    TConsole::SetWindowHidden(true);
    EXPECT_TRUE(console->CloseLocked());
    EXPECT_FALSE(console->CursorVisible());
    EXPECT_TRUE(console->InputLocked());
    EXPECT_TRUE(console->WindowHidden());
    TConsole::SetCloseEnabled(true);
    TConsole::SetCursorVisible(true);
    TConsole::SetInputMode(true);
    TConsole::FreeInstance();
    EXPECT_FALSE(console->CloseLocked());
    EXPECT_TRUE(console->CursorVisible());
    EXPECT_FALSE(console->InputLocked());
    EXPECT_TRUE(console->WindowHidden());  // the exit leaves visibility alone
    // Text written just before a clear is gone from the capture afterwards, and the clear itself
    // is counted once.
    ConsoleWrite("text");
    TConsole::Clear();
    EXPECT_EQ(console->Clears(), 1);
    EXPECT_EQ(console->Text(), "");
}

namespace {

// A pseudo-terminal: the program's side and the terminal's side.
class Pty {
public:
    // If opening, granting or unlocking fails, slave_ stays -1 and Ok() is false, so each test
    // stops at its assertion; O_NOCTTY keeps the terminal from becoming the test process's
    // controlling terminal.
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool Ok() const { return slave_ >= 0; }
    int Slave() const { return slave_; }
    termios Mode() const {
        termios mode{};
        tcgetattr(slave_, &mode);
        return mode;
    }
    // Everything the program wrote so far.
    std::string Output() {
        std::string out;
        // The program's side is made non-blocking so the loop ends once everything buffered has
        // been read instead of waiting for more; the old flags are put back afterwards.
        int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        char buffer[256];
        ssize_t n = 0;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        fcntl(master_, F_SETFL, flags);
        return out;
    }

private:
    int master_ = -1, slave_ = -1;
};

// A console a child process leaves locked at its end (reachable, so no leak is reported).
platform::TerminalProgramConsole* g_leftLocked = nullptr;

// Compares only the local and input flags; the other fields of the mode are not checked.
bool SameLocalModes(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag;
}

void (*Disposition(int signal))(int) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

TEST(IspTerminalConsole, RawInputWhileLockedAndTheModeComesBack) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    const termios before = pty.Mode();
    // The terminal must start with echo on, or the raw-mode check below would pass without the
    // lock doing anything.
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    {
        platform::TerminalProgramConsole console(pty.Slave(), pty.Slave());
        console.SetInputLocked(true);
        termios raw = pty.Mode();
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
        console.SetInputLocked(false);
        EXPECT_TRUE(SameLocalModes(pty.Mode(), before));
        console.SetInputLocked(true);
    }
    // Destroying a locked console restores the terminal too.
    EXPECT_TRUE(SameLocalModes(pty.Mode(), before));
}

TEST(IspTerminalConsole, InterruptsAndHangUpIgnoredWhileLocked) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    platform::TerminalProgramConsole console(pty.Slave(), pty.Slave());
    const auto before = Disposition(SIGINT);
    // While close is locked, interrupt, quit and hang-up are all ignored: raising SIGINT returns 0
    // and the test goes on, and unlocking brings back the earlier SIGINT handler.
    console.SetCloseLocked(true);
    for (int s : {SIGINT, SIGQUIT, SIGHUP}) EXPECT_EQ(Disposition(s), SIG_IGN) << s;
    EXPECT_EQ(raise(SIGINT), 0);  // still here
    console.SetCloseLocked(false);
    EXPECT_EQ(Disposition(SIGINT), before);
}

TEST(IspTerminalConsole, SequencesOnlyOnATerminal) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    platform::TerminalProgramConsole console(pty.Slave(), pty.Slave());
    console.SetAttribute(12);
    console.Write("x");
    console.SetCursorVisible(false);
    console.Clear();
    console.SetAttribute(7);
    std::string out = pty.Output();
    // On a terminal, attribute 12 becomes bright red, hiding the cursor sends ?25l, a clear homes
    // the cursor and erases screen and scrollback, and attribute 7 resets to the default.
    EXPECT_EQ(out, "\x1b[0;91mx\x1b[?25l\x1b[H\x1b[2J\x1b[3J\x1b[0m");

    // Over a pipe the same calls must give the text alone, with no sequences; the console writes
    // to the pipe's write end and takes the read end as input.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        platform::TerminalProgramConsole piped(pipeFds[1], pipeFds[0]);
        piped.SetAttribute(12);
        piped.Write("plain");
        piped.SetCursorVisible(false);
        piped.Clear();
        piped.SetInputLocked(true);  // no terminal: nothing to do
    }
    // After the console is gone and the write end closed, one read of up to 64 bytes collects
    // everything written; max with 0 keeps a failed read of -1 from becoming a huge length.
    close(pipeFds[1]);
    char buffer[64] = {};
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    close(pipeFds[0]);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0))), "plain");
}

TEST(IspTerminalConsole, ModeRestoredWhenTheProgramEndsLocked) {
    struct Case {
        const char* name;
        bool terminate;  // by SIGTERM, else a normal exit
    };
    for (Case c : {Case{"exit", false}, Case{"terminated", true}}) {
        Pty pty;
        ASSERT_TRUE(pty.Ok());
        const termios before = pty.Mode();
        // The child locks input and then exits or is terminated without destroying its console, so
        // the destructor plays no part in putting the mode back; the parent checks both how the
        // child ended and that the mode is as before.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_leftLocked = new platform::TerminalProgramConsole(pty.Slave(), pty.Slave());
            g_leftLocked->SetInputLocked(true);
            if (c.terminate) raise(SIGTERM);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.terminate) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        }
        EXPECT_TRUE(SameLocalModes(pty.Mode(), before)) << c.name;
    }
}
