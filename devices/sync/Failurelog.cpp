/*
 * Keeps a set of refused write keys: a refusal is logged only when its key enters the set, and a
 * taken write removes it.
 */
#include "devices/sync/Failurelog.h"

#include "core/Debugconsole.h"

void FailureLog::Check(bool ok, std::string_view key) {
    if (ok) {
        if (auto found = failing_.find(key); found != failing_.end()) failing_.erase(found);
        return;
    }
    if (!failing_.emplace(key).second) return;
    TDebugConsole::GetInstance()->WriteLine(tag_, std::string(key) + " not taken", LogColour::Red);
}

std::string FailureLog::Key(std::string_view kind, size_t index, std::string_view write) {
    // The index is zero-based here: kind "Card", index 1 and write "colour" give "Card 2 colour".
    return std::string(kind) + " " + std::to_string(index + 1) + " " + std::string(write);
}
