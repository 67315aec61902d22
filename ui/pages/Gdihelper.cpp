#include "ui/pages/Gdihelper.h"

#include <QGuiApplication>

namespace {
TGdiHelper* g_helper = nullptr;
unsigned long g_starts = 0;
}  // namespace

TGdiHelper* TGdiHelper::GetInstance() {
    // Drawing images needs the application object's font and image set-up.
    if (g_helper == nullptr && QGuiApplication::instance() != nullptr) g_helper = new TGdiHelper(++g_starts);
    return g_helper;
}

void TGdiHelper::FreeInstance() {
    delete g_helper;
    g_helper = nullptr;
}

bool TGdiHelper::IsStarted() { return g_helper != nullptr; }
