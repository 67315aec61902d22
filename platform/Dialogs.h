#pragma once
// Message dialogs. The windowed program installs its own service; without one
// the text goes to stderr and the default button is answered. Tests install a
// DialogRecorder.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class DialogIcon { None, Information, Warning, Error, Question };

// Button set and answers, with the Windows numbers.
constexpr uint32_t kButtonsOk = 0;
constexpr uint32_t kButtonsOkCancel = 1;
constexpr uint32_t kButtonsYesNo = 4;
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;

struct DialogRequest {
    std::string caption;
    std::string text;
    DialogIcon icon = DialogIcon::None;
    uint32_t buttons = kButtonsOk;
    bool systemModal = false;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual int Show(const DialogRequest& request) = 0;
};

// Shows a dialog through the installed service; answers the button pressed.
int ShowDialog(const DialogRequest& request);
// Installs `service` (not owned); nullptr restores the stderr fallback.
void SetDialogService(DialogService* service);

// Records every dialog and answers `answer` (OK unless set).
class DialogRecorder final : public DialogService {
public:
    int Show(const DialogRequest& request) override;
    std::vector<DialogRequest> Shown() const;
    void SetAnswer(int answer);

private:
    mutable std::mutex lock_;
    std::vector<DialogRequest> shown_;
    int answer_ = kAnswerOk;
};

}  // namespace platform
