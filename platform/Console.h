#pragma once
// The console the debug logger writes to. Text attributes are Windows console
// attributes (low nibble foreground, bit 3 intensity); the host sink shows them
// as ANSI colours on a terminal and drops them otherwise.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint16_t kDefaultAttribute = 7;
// Between a log line's tag and its bracketed text: "tag ... [text]".
constexpr const char* kLogTagSeparator = " ... [";

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    virtual void Write(std::string_view text) = 0;
    // Sets the attribute used by later writes.
    virtual void SetAttribute(uint16_t attribute) = 0;
    // The attribute in force; false when the sink cannot tell.
    virtual bool GetAttribute(uint16_t* attribute) = 0;
    // The descriptor behind the sink, for a child that writes the same log; -1 when none.
    virtual int Fd() const { return -1; }
};

// Writes to stderr; colours as ANSI escapes only when stderr is a terminal.
class TerminalConsole final : public ConsoleSink {
public:
    explicit TerminalConsole(int fd = 2);
    void Write(std::string_view text) override;
    void SetAttribute(uint16_t attribute) override;
    bool GetAttribute(uint16_t* attribute) override;
    bool IsTerminal() const { return tty_; }
    int Fd() const override { return fd_; }
    // The escape sequence that shows `attribute`; empty for the default attribute.
    static std::string AnsiFor(uint16_t attribute);

private:
    int fd_;
    bool tty_;
    uint16_t attribute_ = kDefaultAttribute;
    std::mutex lock_;
};

// Records every write with the attribute in force, for tests that check exact
// log lines, their order and their colours.
class CaptureConsole final : public ConsoleSink {
public:
    struct Piece {
        std::string text;
        uint16_t attribute;
    };
    // One tagged line "tag ... [text]" split back into its parts.
    struct Line {
        std::string tag;
        std::string text;
        uint16_t colour;
    };

    void Write(std::string_view text) override;
    void SetAttribute(uint16_t attribute) override;
    bool GetAttribute(uint16_t* attribute) override;

    std::vector<Piece> Pieces() const;
    // Everything written, without attributes.
    std::string Text() const;
    // The tagged lines, in order; the colour is the attribute of the bracketed text.
    std::vector<Line> Lines() const;
    uint16_t Attribute() const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<Piece> pieces_;
    uint16_t attribute_ = kDefaultAttribute;
};

// The console that an enabled logger opens. Null when the process has none.
ConsoleSink* OpenConsole();
// Routes OpenConsole to `sink` (not owned); nullptr restores the terminal.
void SetConsole(ConsoleSink* sink);

}  // namespace platform
