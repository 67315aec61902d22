#include "Uitest.h"

#include <QTimer>
#include <cstdlib>

#include "core/Debugconsole.h"
#include "core/picture/Qtpicture.h"
#include "platform/Paths.h"
#include "ui/pages/Gdihelper.h"
#include "ui/themeart/Themeart.h"

// The system's font library keeps a cache it never frees; that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
// Qt paints large pictures on threads of its own pool, which hand work over in
// code ThreadSanitizer does not see; what it reports inside Qt is not ours.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }

namespace uitest {

QApplication& App() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::string CodeAt(const QImage& image, QPoint at) {
    if (image.isNull() || !image.rect().contains(at)) return "";
    std::string component, state;
    int item = -1;
    if (!themeart::DecodeCoded(image.pixel(at) & 0xFFFFFF, &component, &item, &state)) return "";
    return component + "/" + std::to_string(item) + "/" + state;
}

std::string CodeOf(const kit::ShownPicture& shown) {
    return shown.found ? shown.component + "/" + std::to_string(shown.item) + "/" + shown.state : "";
}

namespace {

// A close an earlier test handled with no loop running (the program's own
// loop always runs then) leaves Qt's quit request standing, and every later
// loop would end at once. The application's loop, run once, takes it back;
// it also delivers what earlier tests left posted.
void TakeBackQuitRequest() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

void StartUi(const std::string& programFile) {
    testsupport::LogCapture();
    App();
    TakeBackQuitRequest();
    platform::SetModuleFileNameOverride(programFile);
    InstallQtPictureDecoder();
    TGdiHelper::GetInstance();
}

void StopUi() {
    TGdiHelper::FreeInstance();
    SetPictureDecoder(nullptr);
    platform::SetModuleFileNameOverride("");
}

void UiTest::SetUp() { StartUi(std::string(TALV_UI_TEST_ROOT) + "/bin/VantorixRGB"); }

void UiTest::TearDown() { StopUi(); }

}  // namespace uitest
