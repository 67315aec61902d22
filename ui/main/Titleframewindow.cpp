/*
 * A frameless top-level window holding only the title panel and sized to it. Its minimize button
 * minimizes through the window helper and its close button hides the window. It also answers
 * messages passed from another instance: restore, close and uninstall are handled, and any other
 * code returns false to the caller.
 */
#include "ui/main/Titleframewindow.h"

#include <QCoreApplication>

#include "core/Debugconsole.h"
#include "ui/kit/Windowops.h"
#include "ui/pages/Gdihelper.h"

TTitleFrameWindow::TTitleFrameWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
    // Takes a reference on the drawing helper here; the destructor frees it.
    TGdiHelper::GetInstance();
    setWindowTitle("TalvikRGBLed");
    title_ = new TTitlePanel(this);
    title_->move(0, 0);
    title_->ResizeUI();
    title_->OnMinimizeClick = [this](kit::TThemedImage*) { kit::WindowOps().Minimize(this); };
    // Without the tray the close button only hides: a later start brings it back.
    title_->OnCloseClick = [this](kit::TThemedImage*) { hide(); };
    resize(title_->size());
}

TTitleFrameWindow::~TTitleFrameWindow() { TGdiHelper::FreeInstance(); }

void TTitleFrameWindow::ShowMainWindow() { show(); }

bool TTitleFrameWindow::HandleInstanceMessage(uint32_t message) {
    // The code is logged in upper-case hex, so 26 appears as 0x1A.
    TDebugConsole::GetInstance()->WriteLine("ApplicationEvents1Message", "0x" + QString::number(message, 16).toUpper().toStdString(),
                                            LogColour::Yellow);
    switch (message) {
        case MsgRestore:
            kit::WindowOps().Restore(this);
            return true;
        case MsgClose:
        case MsgUninstall:
            // Closing alone does not end the program here; quit ends the event loop as well.
            close();
            QCoreApplication::quit();
            return true;
        default:
            return false;
    }
}
