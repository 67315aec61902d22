// talv_themeart FOLDER [--coded]: draws the theme into FOLDER. Without
// --coded it is the shipped look (committed in data/Themes/BS); with it, the
// tests' coded theme.
#include <QGuiApplication>
#include <cstdio>
#include <cstring>

#include "ui/themeart/Themeart.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: talv_themeart FOLDER [--coded]\n");
        return 2;
    }
    const bool coded = argc > 2 && std::strcmp(argv[2], "--coded") == 0;
    // Drawing text needs the font database; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (!themeart::WriteTheme(QString::fromLocal8Bit(argv[1]), coded)) {
        std::fprintf(stderr, "talv_themeart: cannot write the theme into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
