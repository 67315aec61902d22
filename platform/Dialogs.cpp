/*
 * Routes message dialogs to one process-wide service held in an atomic pointer, so installing a
 * service and showing a dialog may happen on different threads. With no service installed, the
 * request is printed to stderr and answered as though its first button were pressed.
 * DialogRecorder keeps every request under its own mutex and answers with a value the caller can
 * set.
 */
#include "platform/Dialogs.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

std::atomic<DialogService*> installed{nullptr};

// Returns "Message" for None and for any value the switch does not list.
const char* IconName(DialogIcon icon) {
    switch (icon) {
    case DialogIcon::Information:
        return "Information";
    case DialogIcon::Warning:
        return "Warning";
    case DialogIcon::Error:
        return "Error";
    case DialogIcon::Question:
        return "Question";
    case DialogIcon::None:
        break;
    }
    return "Message";
}

// No window system below the windowed program: say it on stderr and take the
// first button.
int ShowOnStderr(const DialogRequest& request) {
    std::fprintf(stderr, "[%s] %s: %s\n", IconName(request.icon), request.caption.c_str(), request.text.c_str());
    // Yes/No boxes answer Yes; every other button set, OK/Cancel included, answers OK.
    return request.buttons == kButtonsYesNo ? kAnswerYes : kAnswerOk;
}

}  // namespace

int ShowDialog(const DialogRequest& request) {
    // The pointer is loaded once, so a service swapped in concurrently cannot change between the
    // null test and the call.
    DialogService* service = installed.load();
    return service != nullptr ? service->Show(request) : ShowOnStderr(request);
}

void SetDialogService(DialogService* service) { installed.store(service); }

int DialogRecorder::Show(const DialogRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    shown_.push_back(request);
    return answer_;
}

std::vector<DialogRequest> DialogRecorder::Shown() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns a copy made under the lock, so callers can inspect it while other threads keep
    // recording.
    return shown_;
}

void DialogRecorder::SetAnswer(int answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = answer;
}

}  // namespace platform
