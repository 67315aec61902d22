#include "ui/pages/Basepanel.h"

#include "core/Config.h"
#include "core/Modelconf.h"
#include "core/Themeconf.h"

namespace {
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

kit::TThemedImage* TBasePanel::NewOwnedPicture(QWidget* parent) {
    auto* picture = new kit::TThemedImage(parent != nullptr ? parent : this);
    m_Pictures.push_back(picture);
    return picture;
}

void TBasePanel::ReleaseOwnedPictures() {
    for (kit::TThemedImage* picture : m_Pictures) delete picture;
    m_Pictures.clear();
}
