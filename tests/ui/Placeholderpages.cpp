/*
 * Builds a placeholder page at the fixed page size, with the page background and a caption naming
 * the page class it stands for. BuildUI and ReleaseUI check m_Built, so repeated calls do nothing
 * until the other one has run. ResizeUI only restores the fixed size.
 */
#include "Placeholderpages.h"

#include "ui/pages/Formart.h"

namespace {
// The size of the page forms (the page background).
constexpr int kPageWidth = 945;
constexpr int kPageHeight = 617;
}  // namespace

TPlaceholderPage::TPlaceholderPage(QWidget* owner, std::string pageClass)
    : TBasePanel(owner), pageClass_(std::move(pageClass)) {
    setObjectName(QString::fromStdString(pageClass_));
    BuildUI();
}

TPlaceholderPage::~TPlaceholderPage() { ReleaseUI(); }

bool TPlaceholderPage::BuildUI() {
    if (m_Built) return true;
    resize(kPageWidth, kPageHeight);
    background_ = NewOwnedPicture(this);
    formart::ShowPageBackground(background_);
    background_->setGeometry(0, 0, kPageWidth, kPageHeight);
    caption_ = new kit::TKitLabel(QString::fromStdString(pageClass_), this);
    caption_->SetFontColor(0xC0C0C0);
    caption_->setGeometry(40, 40, kPageWidth - 80, 40);
    m_Built = true;
    return true;
}

void TPlaceholderPage::ReleaseUI() {
    if (!m_Built) return;
    // The caption is deleted here by hand, while the background is freed by ReleaseOwnedPictures,
    // so only its pointer is cleared.
    delete caption_;
    caption_ = nullptr;
    ReleaseOwnedPictures();
    background_ = nullptr;
    m_Built = false;
}

bool TPlaceholderPage::ResizeUI() {
    resize(kPageWidth, kPageHeight);
    return true;
}
