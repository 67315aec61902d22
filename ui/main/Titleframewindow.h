#pragma once
// The borderless window of the program showing the title bar, until the full
// main window with its pages takes this place at the entry's factory.
#include <QWidget>

#include "ui/main/Mainwindowseam.h"
#include "ui/pages/Titlepanel.h"

class TTitleFrameWindow final : public QWidget, public IMainWindow {
public:
    TTitleFrameWindow();
    ~TTitleFrameWindow() override;

    void ShowMainWindow() override;
    // Restore brings the window to the front; close and uninstall close it,
    // which ends the message loop.
    bool HandleInstanceMessage(uint32_t message) override;

    TTitlePanel* Title() const { return title_; }

private:
    TTitlePanel* title_;
};
