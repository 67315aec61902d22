// VantorixRGB: the windowed LED program.
#include <memory>

#include "ui/main/Programentry.h"
#include "ui/main/Titleframewindow.h"

int main(int argc, char** argv) {
    return entry::Run(argc, argv, [] { return std::make_unique<TTitleFrameWindow>(); });
}
