#pragma once
// Logs a device's refusals once per run of failures: the first refusal of a
// write is logged, its repeats are not until that write is taken again. The
// worker threads write every few milliseconds, so a device that keeps
// refusing would otherwise fill the log. Not locked: the owner's lock or its
// thread guards it.
#include <string>
#include <string_view>

class FailureLog {
public:
    // `tag` is the log line's tag: the class that writes.
    explicit FailureLog(const char* tag) : tag_(tag) {}

    // `what` names the write; its refusal is logged as "<what> not taken".
    void Check(bool ok, std::string_view what);

private:
    const char* tag_;
    std::string last_;  // the refusal last logged; empty once it was taken
};
