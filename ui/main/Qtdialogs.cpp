/*
 * Shows a platform dialog request as a modal QMessageBox and translates the pressed standard
 * button back into the platform's answer code. The table of answers both chooses the buttons to
 * show and maps them back.
 */
#include "ui/main/Qtdialogs.h"

#include <QMessageBox>

int TQtDialogService::Show(const platform::DialogRequest& request) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    switch (request.icon) {
        case platform::DialogIcon::Information: box.setIcon(QMessageBox::Information); break;
        case platform::DialogIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case platform::DialogIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case platform::DialogIcon::Question: box.setIcon(QMessageBox::Question); break;
        // No icon is set, so the box shows none.
        case platform::DialogIcon::None: break;
    }
    struct Answer {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<Answer> answers;
    switch (request.buttons) {
        case platform::kButtonsOkCancel:
            answers = {{QMessageBox::Ok, platform::kAnswerOk}, {QMessageBox::Cancel, platform::kAnswerCancel}};
            break;
        case platform::kButtonsYesNo:
            answers = {{QMessageBox::Yes, platform::kAnswerYes}, {QMessageBox::No, platform::kAnswerNo}};
            break;
        // Any other button set shows a lone Ok, so the box always has at least one button.
        default:
            answers = {{QMessageBox::Ok, platform::kAnswerOk}};
            break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Answer& a : answers) buttons |= a.button;
    box.setStandardButtons(buttons);
    // exec runs the box's own nested event loop and returns the standard button pressed.
    const int pressed = box.exec();
    for (const Answer& a : answers)
        if (pressed == a.button) return a.answer;
    // A result that matches none of the buttons counts as the last one: Cancel, No or the lone Ok.
    return answers.back().answer;
}
