/*
 * Implements two console sinks and the process-wide routing between them. TerminalConsole writes
 * straight to a descriptor under its mutex, and turns attribute changes into ANSI escapes only
 * when the descriptor is a terminal. CaptureConsole stores each write with the attribute then in
 * force, so tests can read back the raw pieces, the plain text or the tagged lines. OpenConsole
 * answers the routed sink, or else a static terminal on descriptor 2.
 */
#include "platform/Console.h"

#include <unistd.h>

#include <atomic>

namespace platform {

TerminalConsole::TerminalConsole(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}

void TerminalConsole::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    // A short write is followed by another write of the remainder, so each call's text goes out
    // whole and in order.
    while (!text.empty()) {
        ssize_t n = ::write(fd_, text.data(), text.size());
        if (n <= 0) return;  // a lost part of a line is all a failed write costs
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// For example, attribute 0x0C (intense red) gives fg 12, ANSI colour 1 and code 91, so the result
// is "\x1b[0;91m". A zero background adds no code and leaves the terminal's own background.
std::string TerminalConsole::AnsiFor(uint16_t attribute) {
    if (attribute == kDefaultAttribute) return "\x1b[0m";
    // Console attribute bits are blue 1, green 2, red 4, intensity 8 (background
    // the same, shifted by 4); ANSI colour numbers are red 1, green 2, blue 4.
    auto ansiColour = [](unsigned bits) { return ((bits & 1) << 2) | (bits & 2) | ((bits & 4) >> 2); };
    unsigned fg = attribute & 0xF;
    unsigned bg = (attribute >> 4) & 0xF;
    std::string out = "\x1b[0;";
    out += std::to_string((fg & 8 ? 90 : 30) + ansiColour(fg));
    if (bg != 0) out += ";" + std::to_string((bg & 8 ? 100 : 40) + ansiColour(bg));
    out += "m";
    return out;
}

void TerminalConsole::SetAttribute(uint16_t attribute) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        attribute_ = attribute;
    }
    // The lock is released first because Write takes the same non-recursive mutex, and holding it
    // here would deadlock.
    if (tty_) Write(AnsiFor(attribute));
}

bool TerminalConsole::GetAttribute(uint16_t* attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    *attribute = attribute_;
    return true;
}

void CaptureConsole::Write(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    pieces_.push_back({std::string(text), attribute_});
}

void CaptureConsole::SetAttribute(uint16_t attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    attribute_ = attribute;
}

bool CaptureConsole::GetAttribute(uint16_t* attribute) {
    std::lock_guard<std::mutex> guard(lock_);
    *attribute = attribute_;
    return true;
}

std::vector<CaptureConsole::Piece> CaptureConsole::Pieces() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pieces_;
}

std::string CaptureConsole::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string all;
    for (const Piece& piece : pieces_) all += piece.text;
    return all;
}

// Only three pieces in a row count as a line: a head ending in the separator, the text, and a
// piece that is exactly "]\n". For example, "Init ... [", then "OK" at attribute 10, then "]\n"
// give the line {"Init", "OK", 10}. Any other piece is skipped.
std::vector<CaptureConsole::Line> CaptureConsole::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A tagged line is written as "tag ... [", the text in its colour, "]\n".
    static const std::string kOpen = " ... [";
    std::vector<Line> lines;
    for (size_t i = 0; i + 2 < pieces_.size(); ++i) {
        const std::string& head = pieces_[i].text;
        if (head.size() < kOpen.size() || head.compare(head.size() - kOpen.size(), kOpen.size(), kOpen) != 0)
            continue;
        if (pieces_[i + 2].text != "]\n") continue;
        lines.push_back({head.substr(0, head.size() - kOpen.size()), pieces_[i + 1].text, pieces_[i + 1].attribute});
        // This skips past the text and the closing piece, so they are not tested again as a head.
        i += 2;
    }
    return lines;
}

uint16_t CaptureConsole::Attribute() const {
    std::lock_guard<std::mutex> guard(lock_);
    return attribute_;
}

// The attribute in force is kept, so later writes keep their colour.
void CaptureConsole::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    pieces_.clear();
}

namespace {
std::atomic<ConsoleSink*> routed{nullptr};
}

ConsoleSink* OpenConsole() {
    if (ConsoleSink* sink = routed.load()) return sink;
    // The terminal is constructed on the first call that finds no routed sink, so this branch
    // never answers null.
    static TerminalConsole terminal(2);
    return &terminal;
}

void SetConsole(ConsoleSink* sink) { routed.store(sink); }

}  // namespace platform
