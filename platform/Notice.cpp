/*
 * One mutex guards the sink, the sources that have spoken and each passed-on text with its source.
 * NoticeOnce records under the lock, then writes outside it. NamingNoticedCause uses those
 * recorded texts to shorten a line whose cause a notice already gave.
 */
#include "platform/Notice.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::mutex lock;
NoticeSink& Sink() {
    // Never destroyed, so a notice given while the process exits still finds it.
    static auto* sink = new NoticeSink();
    return *sink;
}
std::set<std::string, std::less<>>& Said() {
    static auto* said = new std::set<std::string, std::less<>>();
    return *said;
}
// The texts passed on, each with its source.
std::map<std::string, std::string, std::less<>>& Texts() {
    static auto* texts = new std::map<std::string, std::string, std::less<>>();
    return *texts;
}

}  // namespace

void SetNoticeSink(NoticeSink sink) {
    std::lock_guard guard(lock);
    Sink() = std::move(sink);
}

bool NoticeOnce(std::string_view source, std::string_view text) {
    NoticeSink sink;
    {
        std::lock_guard guard(lock);
        if (!Said().emplace(source).second) return false;
        // emplace keeps the first source for a text; a later source with the same text does not
        // replace it.
        Texts().emplace(text, source);
        // Copied so the sink runs outside the lock: a sink that itself gives a notice cannot
        // deadlock.
        sink = Sink();
    }
    const std::string from(source), said(text);
    if (sink)
        sink(from, said);
    else
        std::fprintf(stderr, "%s: %s\n", from.c_str(), said.c_str());
    return true;
}

std::string NoticedAs(std::string_view text) {
    std::lock_guard guard(lock);
    const auto found = Texts().find(text);
    return found == Texts().end() ? std::string() : found->second;
}

std::string NamingNoticedCause(std::string_view line) {
    // Tries each ": " from the left, so the longest cause is tried first: for "a: b: c" it looks
    // up "b: c", then "c".
    for (size_t at = line.find(": "); at != std::string_view::npos; at = line.find(": ", at + 2)) {
        const std::string source = NoticedAs(line.substr(at + 2));
        if (!source.empty()) return std::string(line.substr(0, at)) + " (see \"" + source + "\" above)";
    }
    return std::string(line);
}

void ForgetNotices() {
    std::lock_guard guard(lock);
    Said().clear();
    Texts().clear();
}

}  // namespace platform
