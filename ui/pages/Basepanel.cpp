/*
 * Shared plumbing of every frame. It holds the theme, model and settings objects picked at
 * construction, a warning path that writes to the log, the terminal and a dialog, and a list of
 * pictures created at run time that the frame deletes itself.
 */
#include "ui/pages/Basepanel.h"

#include <cstdio>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Modelconf.h"
#include "core/System.h"
#include "core/Themeconf.h"
#include "platform/Dialogs.h"

namespace {
// A process-wide override read only by frames constructed while it is set; frames already built
// keep the theme they took.
TThemeConf* g_themeForNewFrames = nullptr;
}

void TBasePanel::UseThemeForNewFrames(TThemeConf* theme) { g_themeForNewFrames = theme; }

TBasePanel::TBasePanel(QWidget* owner)
    : QWidget(owner),
      m_Theme(g_themeForNewFrames != nullptr ? g_themeForNewFrames : TThemeConf::GetInstance()),
      m_Model(TModelConf::GetInstance()),
      m_Config(TConfig::GetInstance()) {
    resize(kDesignWidth, kDesignHeight);
}

TBasePanel::~TBasePanel() = default;

bool TBasePanel::SettingStored(const char* tag, bool stored) const {
    // A stored setting passes straight through; only a failure builds and shows the warning.
    if (stored) return true;
    platform::DialogRequest request;
    request.caption = "Settings";
    request.icon = platform::DialogIcon::Warning;
    request.text = "The setting could not be stored: " + m_Config->SaveFailure() + ". It is left as it was.";
    Warn(tag, request);
    return false;
}

void TBasePanel::Warn(const char* tag, const platform::DialogRequest& request) {
    TDebugConsole::GetInstance()->WriteLine(tag, request.text, LogColour::Red);
    std::fprintf(stderr, "%s: %s\n", GetExeBaseName().c_str(), request.text.c_str());
    // Flushed so the line is out before the dialog is shown.
    std::fflush(stderr);
    platform::ShowDialog(request);
}

kit::TThemedImage* TBasePanel::NewOwnedPicture(QWidget* parent) {
    // Without a parent the picture sits on the frame itself; either way the frame keeps it in its
    // list.
    auto* picture = new kit::TThemedImage(parent != nullptr ? parent : this);
    m_Pictures.push_back(picture);
    return picture;
}

void TBasePanel::ReleaseOwnedPictures() {
    // Deletes each picture itself rather than waiting for its Qt parent, then empties the list so
    // a second call frees nothing twice.
    for (kit::TThemedImage* picture : m_Pictures) delete picture;
    m_Pictures.clear();
}
