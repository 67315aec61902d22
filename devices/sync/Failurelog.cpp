#include "devices/sync/Failurelog.h"

#include "core/Debugconsole.h"

void FailureLog::Check(bool ok, std::string_view what) {
    if (ok) {
        if (last_ == what) last_.clear();
        return;
    }
    if (last_ == what) return;
    last_ = what;
    TDebugConsole::GetInstance()->WriteLine(tag_, last_ + " not taken", LogColour::Red);
}
