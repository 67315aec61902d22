#pragma once
// What the USB LED controller tests share: a count of tagged log lines.
#include <string>

#include "support/Testsupport.h"

// Put first among a fixture's members: the log is captured before any driver
// creates the process logger.
struct CaptureLog {
    CaptureLog() { testsupport::LogCapture(); }
};

inline int CountLogLines(const std::string& tag, const std::string& text, int colour = -1) {
    int n = 0;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag && line.text == text && (colour < 0 || line.colour == colour)) ++n;
    return n;
}
