// VantorixRGB: the windowed LED program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>

#include "ui/main/Mainform.h"
#include "ui/main/Programentry.h"

namespace {

// The main window; with TALV_SCREENSHOT set it also leaves a picture of
// itself in that file once the start-up is done (demos and the end-to-end
// tests, which have no screen to look at).
class TProgramWindow final : public IMainWindow {
public:
    void ShowMainWindow() override {
        form_.ShowMainWindow();
        const char* screenshot = std::getenv("TALV_SCREENSHOT");
        if (!screenshot || !*screenshot || form_.IsTerminated()) return;
        // Written aside and renamed, so a reader never sees half a picture.
        const std::string part = std::string(screenshot) + ".part.png";
        if (form_.grab().save(QString::fromStdString(part))) std::rename(part.c_str(), screenshot);
    }
    bool HandleInstanceMessage(uint32_t message) override { return form_.HandleInstanceMessage(message); }

private:
    TMainForm form_;
};

}  // namespace

int main(int argc, char** argv) {
    return entry::Run(argc, argv, [] { return std::make_unique<TProgramWindow>(); });
}
