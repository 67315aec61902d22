#pragma once
// Logs a device's refusals once per run of failures: the first refusal of a
// write is logged, its repeats are not until that write is taken again. The
// worker threads write every few milliseconds, so a device that keeps
// refusing would otherwise fill the log. Each write is told apart by its key,
// which names the device and the write ("Card 2 colour"), so two writes or
// two cards refusing together are each logged once. Not locked: the owner's
// lock or its thread guards it.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

class FailureLog {
public:
    // `tag` is the log line's tag: the class that writes.
    explicit FailureLog(const char* tag) : tag_(tag) {}

    // `key` names the device and the write; its refusal is logged as "<key> not taken".
    void Check(bool ok, std::string_view key);

    // The key of a write to one of several devices of a kind: "<kind> <index + 1> <write>".
    static std::string Key(std::string_view kind, size_t index, std::string_view write);

private:
    const char* tag_;
    std::set<std::string, std::less<>> failing_;  // refused and logged, not taken since
};
