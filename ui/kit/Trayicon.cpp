/*
 * Shows the main window's tray icon through a replaceable tray host. TTrayIcon collects a hint and
 * tagged menu items. On SetVisible it hands them to whatever host TrayHost returns, with a
 * callback that routes a double click to OnDblClick and any other tag to OnItemClick. TQtTrayHost
 * builds a Qt tray icon and menu from them. TTrayHostRecorder only stores them and replays a
 * user's pick through Activate.
 */
#include "ui/kit/Trayicon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kit {

namespace {

// Host installed by SetTrayHost and not owned; null means the Qt host.
TTrayHost* g_host = nullptr;

// The application's icon, or a plain mark when it has none.
QIcon TrayPicture() {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) return icon;
    QPixmap mark(32, 32);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xE0, 0x32, 0x40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(3, 3, 26, 26);
    return QIcon(mark);
}

}  // namespace

TQtTrayHost::TQtTrayHost() = default;
TQtTrayHost::~TQtTrayHost() = default;

bool TQtTrayHost::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TQtTrayHost::Show(const std::string& hint, const std::vector<TTrayItem>& menu,
                       std::function<void(int)> activated) {
    // The tray icon is made once and reused by later Show calls.
    if (!icon_) icon_ = std::make_unique<QSystemTrayIcon>(TrayPicture());
    // A fresh menu on every Show, so items and captions changed since are shown; replacing the
    // pointer releases the previous menu.
    menu_ = std::make_unique<QMenu>();
    for (const TTrayItem& item : menu) {
        if (item.separator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromStdString(item.caption));
        // Each action's handler keeps its own copy of the tag and of the callback.
        const int tag = item.tag;
        QObject::connect(action, &QAction::triggered, [activated, tag] { activated(tag); });
    }
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip(QString::fromStdString(hint));
    // Drops the activation handler of an earlier Show, so a double click is reported once.
    QObject::disconnect(icon_.get(), &QSystemTrayIcon::activated, nullptr, nullptr);
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [activated](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) activated(kTrayDoubleClick);
    });
    icon_->show();
}

void TQtTrayHost::Hide() {
    if (icon_) icon_->hide();
}

void TTrayHostRecorder::Show(const std::string& hint, const std::vector<TTrayItem>& menu,
                             std::function<void(int)> activated) {
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = true;
    hint_ = hint;
    menu_ = menu;
    activated_ = std::move(activated);
}

void TTrayHostRecorder::Hide() {
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = false;
}

bool TTrayHostRecorder::Shown() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
}

std::string TTrayHostRecorder::Hint() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hint_;
}

std::vector<TTrayItem> TTrayHostRecorder::Menu() const {
    std::lock_guard<std::mutex> guard(lock_);
    return menu_;
}

bool TTrayHostRecorder::Activate(int what) {
    std::function<void(int)> activated;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!shown_) return false;
        if (what != kTrayDoubleClick) {
            bool found = false;
            // A separator never matches, even if its tag equals what.
            for (const TTrayItem& item : menu_) found = found || (!item.separator && item.tag == what);
            if (!found) return false;
        }
        // The handler is copied while the lock is held, so a Show or Hide from another thread
        // cannot change it mid-call.
        activated = activated_;
    }
    // The handler may hide the icon: it runs outside the lock.
    if (activated) activated(what);
    return true;
}

TTrayHost& TrayHost() {
    static TQtTrayHost qt;
    // The Qt host is built on first use even when a test host is installed.
    return g_host != nullptr ? *g_host : qt;
}

void SetTrayHost(TTrayHost* host) { g_host = host; }

TTrayIcon::~TTrayIcon() {
    // Destroying a shown icon takes it off the tray.
    if (visible_) TrayHost().Hide();
}

void TTrayIcon::AddItem(const std::string& caption, int tag) { items_.push_back({caption, tag, false}); }

// Separators carry a tag too, but SetCaption and Activate pass over them.
void TTrayIcon::AddSeparator(int tag) { items_.push_back({"", tag, true}); }

void TTrayIcon::SetCaption(int tag, const std::string& caption) {
    for (TTrayItem& item : items_)
        if (item.tag == tag && !item.separator) item.caption = caption;
}

bool TTrayIcon::SetVisible(bool visible) {
    if (!visible) {
        if (visible_) TrayHost().Hide();
        visible_ = false;
        return true;
    }
    // Without a tray nothing is shown and visible_ keeps its earlier value.
    if (!TrayHost().Available()) return false;
    // The callback captures this, so the icon must stay alive while the host may still call it;
    // the destructor hides a shown icon. Calling this again while visible shows the current hint
    // and items.
    TrayHost().Show(hint_, items_, [this](int what) {
        if (what == kTrayDoubleClick)
            OnDblClick();
        else
            OnItemClick(what);
    });
    visible_ = true;
    return true;
}

}  // namespace kit
