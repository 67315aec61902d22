#pragma once
// The dialog that updates the first-generation board microcontroller: it
// starts the outside flash tool of the MCU's kind, hidden, with the firmware
// file the settings name, and waits for it while a warning blinks. It always
// closes: at once when there is nothing to flash or the tool does not start,
// else when the tool has ended or was stopped at its time limit.
#include <QWidget>
#include <string>
#include <vector>

#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/main/Startupservices.h"

class TFirmwareUpdateForm final : public QWidget {
public:
    TFirmwareUpdateForm(QWidget* owner, TStartupServices services);
    ~TFirmwareUpdateForm() override;

    // Shows the dialog and returns once it has closed.
    void ShowModal();

    void FormShow();
    // Arms Timer1, which starts the tool and waits for it in one bounded run.
    bool RunFlashTool(const std::vector<std::string>& argv);
    void Timer1Timer();
    void Label3Click() { Close(); }

    bool IsClosed() const { return closed_; }
    bool Started() const { return started_; }
    // The flash tool's path and argument for an MCU kind (1 to 3), from `exeDir`.
    static std::vector<std::string> FlashToolRun(const std::string& exeDir, int kind, const std::string& file);

    kit::TThemedImage* Image1;
    kit::TKitLabel* lblSpeed;
    kit::TKitLabel* AdvSmoothLabel1;
    kit::TThemedImage* Image2;
    kit::TKitLabel* Label1;
    kit::TKitLabel* Label2;
    kit::TKitLabel* Label3;
    kit::TOneShotTimer Timer1{100};

private:
    void Close();

    TStartupServices services_;
    std::vector<std::string> argv_;
    bool started_ = false;
    bool closed_ = false;
};
