#include "platform/Notice.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace platform {

namespace {

std::mutex lock;
NoticeSink& Sink() {
    static auto* sink = new NoticeSink();
    return *sink;
}
std::set<std::string, std::less<>>& Said() {
    static auto* said = new std::set<std::string, std::less<>>();
    return *said;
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
        sink = Sink();
    }
    const std::string from(source), said(text);
    if (sink)
        sink(from, said);
    else
        std::fprintf(stderr, "%s: %s\n", from.c_str(), said.c_str());
    return true;
}

void ForgetNotices() {
    std::lock_guard guard(lock);
    Said().clear();
}

}  // namespace platform
