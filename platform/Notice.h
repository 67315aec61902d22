#pragma once
// What the layer has to tell the program's log: a backend that cannot start
// (no system bus, no sound server) says why once, and the program goes on
// without it. The layer cannot reach the program's logger, so the program
// installs a sink; until it does, notices go to stderr.
#include <functional>
#include <string>
#include <string_view>

namespace platform {

using NoticeSink = std::function<void(const std::string& source, const std::string& text)>;

// Installs the sink (an empty function goes back to stderr).
void SetNoticeSink(NoticeSink sink);

// Passes the notice on the first time `source` says anything in this process;
// later notices of the same source are dropped. True when it was passed on.
bool NoticeOnce(std::string_view source, std::string_view text);

// Forgets which sources have spoken, as a fresh process would (tests that run
// many cases in one process).
void ForgetNotices();

}  // namespace platform
