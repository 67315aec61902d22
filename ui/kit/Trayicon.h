#pragma once
// The main window's tray icon: a hint, a menu of tagged items, a double click.
// The icon shows through a tray host: the desktop's tray through Qt in the
// program, a recorder in tests. A desktop without a tray (no status-notifier
// host) shows nothing, and the icon says so by staying hidden.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/Events.h"

class QMenu;
class QSystemTrayIcon;

namespace kit {

struct TTrayItem {
    std::string caption;
    int tag = 0;
    bool separator = false;
};

// The activation a host reports: a double click on the icon, or the tag of
// the menu item picked.
constexpr int kTrayDoubleClick = -1;

class TTrayHost {
public:
    virtual ~TTrayHost() = default;
    // Whether the desktop shows tray icons now.
    virtual bool Available() = 0;
    virtual void Show(const std::string& hint, const std::vector<TTrayItem>& menu,
                      std::function<void(int)> activated) = 0;
    virtual void Hide() = 0;
};

// The desktop's tray (Qt's system tray icon and its context menu).
class TQtTrayHost final : public TTrayHost {
public:
    TQtTrayHost();
    ~TQtTrayHost() override;
    bool Available() override;
    void Show(const std::string& hint, const std::vector<TTrayItem>& menu,
              std::function<void(int)> activated) override;
    void Hide() override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
};

// Tests: a tray that exists or not, showing what it was given; Activate plays
// the user.
class TTrayHostRecorder final : public TTrayHost {
public:
    explicit TTrayHostRecorder(bool available = true) : available_(available) {}
    bool Available() override { return available_; }
    void Show(const std::string& hint, const std::vector<TTrayItem>& menu,
              std::function<void(int)> activated) override;
    void Hide() override;

    void SetAvailable(bool available) { available_ = available; }
    bool Shown() const;
    std::string Hint() const;
    std::vector<TTrayItem> Menu() const;
    // A double click (kTrayDoubleClick) or a pick of the item with that tag;
    // false while nothing is shown.
    bool Activate(int what);

private:
    bool available_;
    mutable std::mutex lock_;
    bool shown_ = false;
    std::string hint_;
    std::vector<TTrayItem> menu_;
    std::function<void(int)> activated_;
};

// The process's tray host: the Qt one unless a test installed another.
TTrayHost& TrayHost();
// Installs `host` (not owned); nullptr restores the Qt one.
void SetTrayHost(TTrayHost* host);

class TTrayIcon {
public:
    TTrayIcon() = default;
    ~TTrayIcon();
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    void AddItem(const std::string& caption, int tag);
    void AddSeparator(int tag);
    void SetCaption(int tag, const std::string& caption);
    std::vector<TTrayItem> Items() const { return items_; }
    void SetHint(const std::string& hint) { hint_ = hint; }
    const std::string& Hint() const { return hint_; }

    // Shows or hides the icon; false when it was to be shown on a desktop
    // without a tray (it stays hidden).
    bool SetVisible(bool visible);
    bool Visible() const { return visible_; }

    Event<> OnDblClick;
    // The tag of the menu item picked.
    Event<int> OnItemClick;

private:
    std::vector<TTrayItem> items_;
    std::string hint_;
    bool visible_ = false;
};

}  // namespace kit
