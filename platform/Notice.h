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

// The source of a notice this process passed on with the text `text`; empty
// when none did. What repeats a cause a notice gave names it instead, so a
// process says each cause once.
std::string NoticedAs(std::string_view text);
// `line` with the cause at its end (after a ": ") left out where a notice of
// this process gave it: ` (see "SOURCE" above)` stands in its place.
std::string NamingNoticedCause(std::string_view line);

// Forgets which sources spoke, as a fresh process starts: for tests that each
// stand for one run of a program, whatever ran before them in the process.
void ForgetNotices();

}  // namespace platform
