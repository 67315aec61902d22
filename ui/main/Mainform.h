#pragma once
// The main window: runs the whole start-up when asked to show, and shows
// once its pages stand (companion launcher, component detection and firmware checks, the choice of
// the page set, the first-generation board microcontroller's firmware check,
// device notifications, the delayed Chroma start, hiding and automatic sync),
// owns the title bar and the pages, and closes them in order. Afterwards it
// lives in the tray and follows the system's power and device-change
// broadcasts (ui/main/Systemeventpump.h), all on the UI thread.
//
// Pages come from a page factory and are held by their roles
// (ui/pages/Pageroles.h); the world outside the process (child programs,
// device notifications) comes through TStartupServices. Every wait runs on
// the platform clock.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/vga/Imcuadapter.h"
#include "platform/Systemevents.h"
#include "ui/kit/Timers.h"
#include "ui/kit/Trayicon.h"
#include "ui/main/Mainwindowseam.h"
#include "ui/main/Pagefactory.h"
#include "ui/main/Startupservices.h"
#include "ui/main/Systemeventpump.h"
#include "ui/pages/Pageroles.h"
#include "ui/pages/Titlepanel.h"

class TMCUAdapterBuilder;
class TDetectComponentForm;
class TFirmwareUpdateForm;
class TDeviceChangeQueue;

class TMainForm final : public QWidget, public IMainWindow {
public:
    // The registry key and value that mark the first start since the system started.
    static constexpr const char* kStartKey = "Software\\Talvik\\TalvLumenweave";
    static constexpr const char* kFirstStartValue = "FIRST_START";
    // The tray menu's items by tag.
    enum TrayTag : int { TrayOpen = 0, TraySeparator = 1, TrayExit = 2 };

    explicit TMainForm(TPageFactory pages = TPageFactory::Default(),
                       TStartupServices services = TStartupServices::Default());
    ~TMainForm() override;

    // IMainWindow: runs the start-up once and shows the window when it is built.
    void ShowMainWindow() override;
    bool HandleInstanceMessage(uint32_t message) override;

    void FormCreate();
    void FormShow();

    // The three page sets.
    void Initialize();
    void InitializeNoLedMB();
    void InitializeOnlyTalvDevice();
    // Some PCI function carries the maker's subsystem vendor id 0x1849.
    bool HasMakerPciDevice();

    void TitleTabChanged(int tab);
    void EnableTitleTab(bool enabled, int tab);
    void TitleMinimizeClick();
    void TitleCloseClick();

    // Window states: in the tray (where the desktop has one), back in front,
    // minimised.
    void HideToTray();
    void RestoreFromTray();
    void Minimize();
    void TrayIcon1DblClick();
    // The tray menu: Tag 0 restores, Tag 2 ends the program through the
    // orderly close.
    void TrayMenuClick(int tag);

    // The system's broadcasts (power codes 4, 7, 18; device-interface arrival
    // and removal).
    void WMPowerBroadcast(uint32_t code);
    // A device change is followed after its waits, on timers, each after
    // those before it.
    void WMDeviceChange(const platform::DeviceEvent& event);
    // Whether a device change still waits to be followed.
    bool DeviceChangesPending() const;
    // One hot-pluggable component channel followed to its new state.
    void HotPlugComponent(bool present, uint8_t channel, uint8_t type);
    // Hands the events the sources hold now to the two handlers above (the
    // sources' notifiers call it; so may tests). Null before the start-up
    // has finished and after the close.
    TSystemEventPump* EventPump() const { return m_EventPump.get(); }

    // The orderly close: device notifications given back, then FreeResources.
    void FormCloseQuery();
    // The sync pages stopped (the devices given back), the mini-PC's lights
    // stored, kept and switched off, the sync pages freed, then every other
    // page, the shared board controller, the drawing helper and the driver
    // access, in that order.
    void FreeResources();
    // Same as FreeResources.
    void CloseCleanup();
    // The hub's records written and its stepping stopped, then the drivers
    // over outside libraries and servers let go of them.
    static void ReleaseOutsideDrivers();

    // What the start-up left behind.
    const std::map<int, TBasePanel*>& PageMap() const { return m_PageMap; }
    TBasePanel* Page(int tab) const;
    // The page in front of the others, null without pages.
    TBasePanel* FrontPage() const;
    TTitlePanel* Title() const { return TitlePanel; }
    bool IsUnsupportedPlatform() const { return m_IsUnsupportedPlatform; }
    bool IsComponentReady() const { return m_IsComponentReady; }
    bool HasLedMB() const { return m_HasLedMB; }
    bool AutoRunStart() const { return m_AutoRunStart; }
    bool SyncTabHidden() const { return m_SyncTabHidden; }
    bool IsTerminated() const { return m_Terminated; }
    // The code the program ends with.
    int ExitCode() const { return m_ExitCode; }
    uint32_t FirstStart() const { return m_FirstStart; }
    const std::string& BoardName() const { return m_BoardName; }
    // The tray menu's first item.
    const std::string& SyncMenuCaption() const { return m_SyncMenuCaption; }
    size_t DeviceNotificationCount() const { return m_DevNotifyHandles.size(); }
    bool CompactaRestored() const { return m_CompactaRestored; }

    kit::TTrayIcon TrayIcon1;

    kit::TOneShotTimer Timer2{500};  // Chroma on
    kit::TOneShotTimer Timer3{500};  // hide to the tray on the first automatic start
    kit::TOneShotTimer Timer4{500};  // automatic component sync

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Log(const char* tag, const std::string& message, uint16_t colour) const;
    void RunLauncher();
    void RunFirmwareDialog();
    // A runtime folder the program may not use costs it the single-instance
    // lock: the user hears what is wrong and how to mend it.
    void WarnRuntimeFolder();
    // Message box, then the application ends; nothing more of the start-up runs.
    void FatalStop(const char* text, const char* caption);
    // The same where a box shown before already said the cause: the log and
    // the terminal hear why, and the application ends.
    void StopWithoutBox(const std::string& why);
    // The terminal's one line (after "stopped"); the exit code becomes 1.
    void SayStopped(const std::string& said);
    void Terminate();
    // Runs in the outermost loop: a close kept while a box was up, then the
    // application's end.
    static void EndInOutermostLoop();
    // True (and the application told to end) when a close was asked for meanwhile.
    bool CloseRequested();
    bool BoardLedMcuWork();
    void RegisterDeviceNotifications();

    // Builders' pieces.
    void CommonOpening(const char* entry);
    void PlacePage(TBasePanel* page, int tab, bool resize);
    void SizeWindow(const TBasePanel* firstPage);
    void CoverClientArea(TBasePanel* page);
    void ApplyColorKey();
    bool BuildVgaPage();
    bool BuildUsbPage(bool headerPresent, bool compactaPresent, bool resumeS3);
    void BuildCasePage();
    bool BuildComponentPage();
    void BuildSettingPage();
    void BindTitleTab(TBasePanel* page);
    void BindTrayMenu();
    void StartListening();
    // The steps of following a device change.
    void MakeDeviceChangeQueue();
    void FollowHotPlugComponents();
    void FollowUsbControllers();
    // The second-generation board's USB controller, opened again.
    void FollowBoardController();
    // The USB controller of channel 6 followed after a device change: `present`
    // its presence now, `changed` whether its device count differs.
    void FollowUsbController(bool present, bool changed, const std::function<void()>& initLedProperty,
                             IUsbPage* page, bool syncOnly, bool compacta);
    // Stops the channel's component sync when the sync page runs it.
    void ReleaseCompSync(CompChannel channel);
    // Pages, the shared board controller, the drawing helper, and with the
    // flag the driver access.
    void ReleasePages(bool releaseDriverAccess);
    bool CompactaS3Off() const;
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();

    TPageFactory m_Pages;
    TStartupServices m_Services;

    std::map<int, TBasePanel*> m_PageMap;
    std::vector<int> m_DevNotifyHandles;
    // The device class of each handle above.
    std::vector<platform::DeviceClass> m_DevNotifyClasses;
    std::unique_ptr<TSystemEventPump> m_EventPump;
    std::unique_ptr<TDeviceChangeQueue> m_DeviceChanges;
    bool m_CompactaRestored = false;
    bool m_TrayMissingLogged = false;
    bool m_IsUnsupportedPlatform = false;
    bool m_IsComponentReady = false;
    bool m_HasLedMB = true;
    uint32_t m_FirstStart = 0;
    bool m_AutoRunStart = false;
    std::shared_ptr<TMCUAdapterBuilder> m_McuBuilder;
    std::shared_ptr<const McuAdapterList> m_McuAdapters;
    uint8_t m_McuType = McuTypeNone;
    TBasePanel* m_VgaPanel = nullptr;
    bool m_SyncTabHidden = false;
    std::string m_BoardName;
    std::string m_SyncMenuCaption = "Open Lumenweave Sync";

    bool m_Shown = false;
    bool m_WindowSized = false;  // SizeWindow ran: pages cover its client area
    // A close asked for while the start-up runs waits for a safe point of it.
    bool m_Starting = false;
    bool m_CloseRequested = false;
    // A close arrived inside a box's loop: it runs in the outermost loop.
    bool m_ClosePending = false;
    // A fatal stop's message box is up: a close then ends it at once.
    bool m_Stopping = false;
    bool m_Terminated = false;
    bool m_Cleaned = false;
    // The mini-PC's channel left the sync for the sleep; it goes back at resume.
    bool m_UsbSyncPaused = false;
    // The sync page's SyncCompRestore ran.
    bool m_SyncRestored = false;
    bool m_HubMade = false;
    // What the program ends with: non-zero after a fatal stop.
    int m_ExitCode = 0;
    // The log tag of the child program the start-up waits for now; empty when none runs.
    std::string m_ChildAtWork;

    // The title bar and the pages by role; every page is also in m_PageMap.
    TTitlePanel* TitlePanel = nullptr;
    TBasePanel* m_MotherboardPage = nullptr;  // tab 0, either generation
    bool m_MotherboardIsV2 = false;           // the second-generation page
    TBasePanel* m_OnlySyncPage = nullptr;     // tab 6
    ISyncPage* m_SyncPage = nullptr;          // the motherboard page or the sync-only page
    IUsbPage* m_UsbPage = nullptr;
    IUsbPage* m_HeaderPage = nullptr;         // m_UsbPage when it is the header controllers' page
    IUsbPage* m_CompactaPage = nullptr;       // m_UsbPage when it is the mini-PC's page
    IChromaPage* m_ChromaPage = nullptr;
    IComponentPage* m_ComponentPage = nullptr;
};

// The program's main window while it exists.
extern TMainForm* MainForm;
