#pragma once
// The dialog shown while the start-up detects the attached LED components and
// has the programmer check (and update) the graphics-card and board
// microcontrollers' firmware, then sends the board's USB LED controller its
// raw commands. Its work runs on the UI thread from a 100 ms one-shot timer;
// it closes itself when done.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/Panels.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Timers.h"
#include "ui/main/Startupservices.h"

class TDetectComponentForm final : public QWidget {
public:
    TDetectComponentForm(QWidget* owner, TStartupServices services);
    ~TDetectComponentForm() override;

    // Shows the dialog and returns once it has closed itself, or at once
    // when `cancelled` answers true before its work began. Once `cancelled`
    // answers true during the work, the run under way ends as it would and
    // the dialog closes before the next one: a run is never cut short.
    void ShowModal(const std::function<bool()>& cancelled = {});

    void FormShow();
    void Timer1Timer();
    // The work ran (the hub exists) and the dialog closed itself.
    bool IsClosed() const { return closed_; }

    // The programmer's path and arguments for run 1 to 6, from `rootDir`.
    static std::vector<std::string> ProgrammerRun(const std::string& rootDir, int run);
    // Whether the board gets run 5.
    static bool GetsRun5(const std::string& boardModel);

    kit::TThemedImage* Image1;
    kit::TKitLabel* AdvSmoothLabel1;
    kit::TThemedImage* Image2;
    kit::TOneShotTimer Timer1{100};

private:
    // The pause before the next run, serving messages; false when the work
    // was cancelled meanwhile.
    bool Pause(uint32_t ms);
    // Starts run `run` and waits for it (bounded); false when it did not start.
    bool StartAndWait(int run, platform::ChildRun* result = nullptr);
    // Says on the terminal, in one line, what the board's check found; the
    // runs' whole output is in the log.
    void TellBoardCheck(const platform::ChildRun& run) const;
    void Close();
    // Gives the caption the largest font up to its design size whose text
    // takes at most `room` pixels across.
    void FitCaption(int room);

    static constexpr int kCaptionLeft = 24;
    static constexpr int kCaptionPoints = 19;
    static constexpr int kSmallestCaptionPoints = 8;

    TStartupServices services_;
    std::function<bool()> cancelled_;
    bool closed_ = false;
    std::string lastLine_;  // the last line the run in progress wrote
};
