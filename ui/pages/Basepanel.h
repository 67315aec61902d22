#pragma once
// The base frame of every page, the title bar and every sub-frame: the three
// configuration singletons a frame draws from, its own enabled flag and the
// pictures it creates at run time, and the building protocol every frame
// follows: construct, BuildUI (from the constructor, or when a page receives
// the objects it is built on); the owner sets the parent, calls ResizeUI,
// places and shows it; the destructor calls ReleaseUI first.
#include <QWidget>
#include <vector>

#include "platform/Dialogs.h"
#include "ui/kit/Themedimage.h"

class TThemeConf;
class TModelConf;
class TConfig;

class TBasePanel : public QWidget {
public:
    static constexpr int kDesignWidth = 320;
    static constexpr int kDesignHeight = 240;

    // Fetches (creating them on first use) the theme, board-model and settings singletons.
    explicit TBasePanel(QWidget* owner);
    ~TBasePanel() override;

    // The frame's own enabled flag: stored, never passed to the window itself,
    // so the frame stays responsive; a frame may pass it on to chosen controls.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool BuildUI() = 0;
    virtual void ReleaseUI() = 0;
    virtual bool AfterBuildUI() = 0;
    virtual bool ResizeUI() = 0;

    // A warning for the user: in the log (with `tag`), on the terminal (for
    // whoever sees no box) and in its box.
    static void Warn(const char* tag, const platform::DialogRequest& request);

    // Frames created afterwards draw from `theme` instead of the process's
    // theme (not owned; nullptr restores it): a preview or a test of another theme.
    static void UseThemeForNewFrames(TThemeConf* theme);

    bool PanelEnabled() const { return m_Enabled; }
    bool IsBuilt() const { return m_Built; }
    TThemeConf* Theme() const { return m_Theme; }
    TModelConf* Model() const { return m_Model; }
    TConfig* Settings() const { return m_Config; }

protected:
    // Whether a setting the frame changed was stored: when not, the log (with
    // `tag`) and a warning box say why, and the frame leaves its control as it was.
    bool SettingStored(const char* tag, bool stored) const;

    // A picture the frame creates at run time; ReleaseOwnedPictures frees it.
    kit::TThemedImage* NewOwnedPicture(QWidget* parent);
    void ReleaseOwnedPictures();
    const std::vector<kit::TThemedImage*>& OwnedPictures() const { return m_Pictures; }

    TThemeConf* m_Theme;
    TModelConf* m_Model;
    TConfig* m_Config;
    bool m_Enabled = true;
    bool m_Built = false;
    bool m_AfterBuilt = false;

private:
    std::vector<kit::TThemedImage*> m_Pictures;
};
