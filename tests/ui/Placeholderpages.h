#pragma once
// Placeholder pages for the main window's tests: each stands for a page class,
// implementing that page's role with nothing lit and nothing driven, and shows
// the page background and the name of the class it stands for. The tests'
// recording pages are made from them.
#include <string>
#include <vector>

#include "ui/kit/Panels.h"
#include "ui/pages/Basepanel.h"
#include "ui/pages/Pageroles.h"

class TPlaceholderPage : public TBasePanel {
public:
    TPlaceholderPage(QWidget* owner, std::string pageClass);
    ~TPlaceholderPage() override;

    void SetEnabled(bool enabled) override { m_Enabled = enabled; }
    bool BuildUI() override;
    void ReleaseUI() override;
    bool AfterBuildUI() override { return true; }
    bool ResizeUI() override;

    // The page class this placeholder stands for.
    const std::string& PageClass() const { return pageClass_; }

private:
    std::string pageClass_;
    kit::TThemedImage* background_ = nullptr;
    kit::TKitLabel* caption_ = nullptr;
};

class TPlaceholderSyncPage final : public TPlaceholderPage, public ISyncPage {
public:
    using TPlaceholderPage::TPlaceholderPage;
    void SetMcuAdapters(const std::vector<IMcuAdapter*>&) override {}
    void SetMcuType(McuType) override {}
    void InitCompSyncItems() override {}
    bool IsCompSync(CompChannel) const override { return false; }
    bool IsComponentTabHeld() const override { return false; }
    bool IsSyncing() const override { return false; }
    void StopCompSync(CompChannel) override {}
    void SetCompSyncSupport(bool, CompChannel) override {}
    void SyncCompRestore() override {}
    void AutoSync() override {}
    void ResumeSync() override {}
};

class TPlaceholderVgaPage final : public TPlaceholderPage, public IVgaPage {
public:
    using TPlaceholderPage::TPlaceholderPage;
    void SetMcuAdapters(const std::vector<IMcuAdapter*>&) override {}
    void InitMcuAdapters() override {}
    void BackupAdapters() override {}
};

class TPlaceholderUsbPage final : public TPlaceholderPage, public IUsbPage {
public:
    using TPlaceholderPage::TPlaceholderPage;
    void RefreshDevices() override {}
};

class TPlaceholderComponentPage final : public TPlaceholderPage, public IComponentPage {
public:
    using TPlaceholderPage::TPlaceholderPage;
    void SetChannelSupport(bool, uint8_t) override {}
    void RefreshChannel(uint8_t) override {}
};

// Loads no broadcast library, so the Chroma tab is hidden.
class TPlaceholderChromaPage final : public TPlaceholderPage, public IChromaPage {
public:
    using TPlaceholderPage::TPlaceholderPage;
    void LoadChromaLibrary() override {}
    bool IsChromaLoaded() const override { return false; }
    bool ChromaInit() override { return false; }
    void ChromaSwitchOn() override {}
    void ChromaResume() override {}
};
