#include "devices/outside/Outsidedrivers.h"
#include "ui/main/Mainform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <array>
#include <clocale>
#include <cstdio>
#include <locale>

#include "core/Acpibase.h"
#include "core/Config.h"
#include "core/Cpubase.h"
#include "core/Debugconsole.h"
#include "core/Hidrw.h"
#include "core/Modelconf.h"
#include "core/Readwrite.h"
#include "core/Smbiosbase.h"
#include "core/System.h"
#include "core/Themeconf.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "devices/serial/Kovraledcontrol.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Compactaledctrl.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "devices/usb/Usbledctrl.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "smbus/Smbus.h"
#include "ui/kit/Pendingwrite.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Detectcomponentform.h"
#include "ui/main/Devicechangequeue.h"
#include "ui/main/Firmwareupdateform.h"
#include "ui/main/Modalloop.h"
#include "ui/pages/Formart.h"
#include "ui/pages/Gdihelper.h"
#include "ui/main/Systemeventpump.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr uint16_t kMakerSubsystemVendor = 0x1849;
// The waits of a device change for the devices to settle.
constexpr uint32_t kDeviceSettleMs = 500;
constexpr uint32_t kComponentSettleMs = 2000;
// How often a close kept for the outermost loop looks again while a box is up.
constexpr int kNestedCloseRetryMs = 10;
// Chipset register whose bit 16 the start-up sets on AMD machines.
constexpr uint64_t kAmdLedRegister = 0xFED80300;
constexpr uint32_t kAmdLedBit = 0x00010000;
// The colour that shows through: the window's own colour.
const QColor kColorKey(0xD8, 0xD6, 0xCF);
// Boards of the edition made for Vantorix: the tray opens its own sync program.
constexpr std::array<const char*, 2> kVantorixBoards = {"TZ390 Lumen Vantorix", "TX370 Lumen Vantorix"};

uint32_t RegistryView32() { return static_cast<uint32_t>(platform::kKeyWow64_32Key); }

// The settings file as the project ships it: the build stages a copy of it
// into the program root, and the user's changes go into that copy.
std::string ShippedSettingsFile() {
    return std::string(TALV_SHIPPED_DATA) + "/Conf/" + GetExeBaseName() + ".xml";
}

bool IsVantorixBoard(const std::string& board) {
    for (const char* model : kVantorixBoards)
        if (board == model) return true;
    return false;
}

// The drivers over lighting-HAL servers that forget their devices in sleep,
// by the hub channel they serve; the first one that answers is initialised
// again. Memory on the SMBus needs none: its channel is only applied again.
template <class Driver>
HalLedDriver* Hal() {
    return Driver::GetInstance();
}
struct ResumeDrivers {
    uint8_t channel;
    std::array<HalLedDriver* (*)(), 2> drivers;
};
const ResumeDrivers kResumeDrivers[] = {
    {CompDram, {&Hal<ASUSTypeMemV2>, nullptr}},
    {CompSSD, {&Hal<ASUSTypeSSD>, &Hal<ASUSTypeSSDv1>}},
    {CompExtHdd, {&Hal<EneExtHDD>, nullptr}},
    {CompMousePad, {&Hal<EneMousePad>, nullptr}},
};

// The hot-pluggable components probed again after a device change.
struct HotPlugDriver {
    uint8_t channel;
    HalLedDriver* (*driver)();
};
const HotPlugDriver kHotPlugDrivers[] = {{CompExtHdd, &Hal<EneExtHDD>}, {CompMousePad, &Hal<EneMousePad>}};

// Re-opens a USB controller: its device count before, its presence and its
// device count after. The controller stays held across the re-opening, so a
// synchronisation thread never sees it half done.
struct Redetected {
    int before = 0;
    bool present = false;
    int after = 0;
};
template <class Controller>
Redetected Redetect(Controller* controller) {
    auto hold = controller->Hold();
    Redetected result;
    result.before = controller->GetChannelCount();
    controller->Close();
    result.present = controller->Detect();
    result.after = controller->GetChannelCount();
    return result;
}

// What a close during the start-up waits for, by the log tag of the child
// program under way: a firmware writer is never cut short.
struct FirmwareWriterNotice {
    const char* tag;
    const char* work;
};
constexpr FirmwareWriterNotice kFirmwareWriters[] = {
    {"TALVISP", "the firmware check under way"},
    {"FLASHTOOL", "the firmware update under way"},
};

std::string StartupCloseNotice(const std::string& childAtWork) {
    if (childAtWork.empty()) return "VantorixRGB: closing...\n";
    for (const FirmwareWriterNotice& writer : kFirmwareWriters)
        if (childAtWork == writer.tag)
            return std::string("VantorixRGB: closing once ") + writer.work + " has ended (it is not cut short)...\n";
    return "VantorixRGB: closing once " + childAtWork + " has ended...\n";
}

}  // namespace

TMainForm::TMainForm(TPageFactory pages, TStartupServices services)
    : QWidget(nullptr, Qt::FramelessWindowHint), m_Pages(std::move(pages)), m_Services(std::move(services)) {
    MainForm = this;
    setWindowTitle("TalvikRGBLed");
    // Numbers are written and read with "." whatever the user's locale.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_NUMERIC, "C");
    TReadWrite::GetInstance(false);
    TAcpiBase::GetInstance();
    // The start-up knows which child program it waits for, so a close can say what it waits for.
    if (m_Services.runChild)
        m_Services.runChild = [this, run = m_Services.runChild](const std::vector<std::string>& argv,
                                                               const platform::StartOptions& options, uint32_t limitMs,
                                                               const std::function<void()>& onStep) {
            m_ChildAtWork = options.logTag.empty() ? "a child program" : options.logTag;
            const platform::ChildRun result = run(argv, options, limitMs, onStep);
            m_ChildAtWork.clear();
            return result;
        };
    Timer2.OnTimer = [this](kit::TOneShotTimer*) { Timer2Timer(); };
    Timer3.OnTimer = [this](kit::TOneShotTimer*) { Timer3Timer(); };
    Timer4.OnTimer = [this](kit::TOneShotTimer*) { Timer4Timer(); };
    FormCreate();
}

TMainForm::~TMainForm() {
    m_EventPump.reset();
    m_DeviceChanges.reset();
    if (!m_Cleaned) {
        // Neither close ran (the tray's Exit, a fatal stop, a test): the pages
        // and their threads still go before what they use.
        m_Cleaned = true;
        Timer2.Stop();
        Timer3.Stop();
        Timer4.Stop();
        if (m_SyncPage && !m_SyncRestored) m_SyncPage->SyncCompRestore();
        ReleasePages(false);
    }
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::Log(const char* tag, const std::string& message, uint16_t colour) const {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

void TMainForm::FormCreate() {
    if (!TModelConf::GetInstance()->m_ModelFound) m_HasLedMB = false;
    if (!TThemeConf::GetInstance()->IsLoaded() || !TConfig::GetInstance()->IsLoaded()) {
        m_IsUnsupportedPlatform = true;
        return;
    }
    m_FirstStart = 0;
    ReadRegDword(platform::RegHive::CurrentUser, kStartKey, kFirstStartValue, &m_FirstStart, RegistryView32());
    if (m_FirstStart != 0) return;
    WriteRegDword(platform::RegHive::CurrentUser, kStartKey, kFirstStartValue, 1, RegistryView32());
    if (TConfig::GetInstance()->GetAutoRun() != 0) {
        m_AutoRunStart = true;
        platform::SleepMs(10000);
    }
}

void TMainForm::ShowMainWindow() {
    // The start-up runs before anything shows: the window comes up once its
    // pages stand, and a fatal stop's box stands alone, never in front of an
    // empty window.
    FormShow();
}

void TMainForm::FormShow() {
    if (m_Shown) return;
    m_Shown = true;
    m_Starting = true;
    struct Started {
        bool& starting;
        ~Started() { starting = false; }
    } started{m_Starting};
    // A Linux window has no separate application window on the taskbar to hide.
    if (m_IsUnsupportedPlatform) {
        // The box names the file and the way out, not only the verdict.
        std::string text = "This utility is not for this platform!";
        for (const std::string& problem : {TConfig::GetInstance()->IsLoaded()
                                               ? std::string()
                                               : "The settings file " + TConfig::GetInstance()->SettingsPath() +
                                                     " is missing or damaged: copy the shipped one, " +
                                                     ShippedSettingsFile() + ", over it.",
                                           TThemeConf::GetInstance()->LoadProblem()}) {
            if (problem.empty()) continue;
            Log("TMainForm", problem, LogColour::Red);
            text += "\n\n" + problem;
        }
        FatalStop(text.c_str(), "Error 0xFFFC");
        return;
    }
    RunLauncher();
    // The waits serve messages: a close or a Ctrl+C is heard at once and ends them.
    const auto closeAsked = [this] { return m_CloseRequested; };
    for (int i = 0; i < 5 && WaitServing(1000, closeAsked); ++i) Log("TMainForm ", "Delay 1 Sec", LogColour::Green);
    if (CloseRequested()) return;
    {
        TDetectComponentForm detect(this, m_Services);
        detect.ShowModal([this] { return m_CloseRequested; });
        m_HubMade = detect.IsClosed();
    }
    if (CloseRequested()) return;
    m_IsComponentReady = TCOMPLedCtrl::GetInstance()->Init();
    m_BoardName = TSmbiosBase::GetInstance()->GetBoardModel();

    if (!m_HasLedMB) {
        m_McuBuilder = TMCUAdapterBuilder::GetInstance();
        const bool graphics = m_McuBuilder->IsMcuExist();
        bool usb = TTalvUSBHeaderLedCtrl::GetInstance()->Detect();
        if (!usb) {
            WaitServing(2000, [this] { return m_CloseRequested; });
            usb = TTalvCompactaLedCtrl::GetInstance()->Detect();
        }
        const char* stop = nullptr;
        if (graphics || usb) {
            if (HasMakerPciDevice())
                InitializeNoLedMB();
            else if (graphics)
                InitializeOnlyTalvDevice();
            else
                stop = "There is no Talv graphics card!";
        } else {
            stop = "There is no Talv graphics card and Talv USB LED Header!";
        }
        if (stop) {
            m_McuAdapters.reset();
            m_McuBuilder.reset();
            TMCUAdapterBuilder::FreeInstance();
            TTalvUSBHeaderLedCtrl::FreeInstance();
            TTalvCompactaLedCtrl::FreeInstance();
            FatalStop(stop, "Error 0xFFFB");
            return;
        }
    } else {
        if (!BoardLedMcuWork() || CloseRequested()) return;
        Initialize();
    }

    ApplyColorKey();
    // Built: the window shows now, unless a close asked for meanwhile ends it unseen.
    if (!m_CloseRequested && !m_Terminated) {
        show();
        WarnRuntimeFolder();
    }
    RegisterDeviceNotifications();
    StartListening();
    if (m_HasLedMB && m_ChromaPage && m_ChromaPage->IsChromaLoaded() && m_ChromaPage->ChromaInit() &&
        TConfig::GetInstance()->GetRazerChromaOnOff() != 0) {
        TitlePanel->SelectTab(Chroma);
        Timer2.Start();
    }
    if (m_FirstStart == 0 && TConfig::GetInstance()->GetAutoRun() != 0) Timer3.Start();
    Timer4.Start();
    if (m_CloseRequested) {
        close();
        Terminate();
    }
}

void TMainForm::WarnRuntimeFolder() {
    const std::string why = platform::RuntimeDirProblem();
    if (why.empty()) return;
    const std::string text = "The runtime folder cannot be used: " + why + ".\n\n" + platform::RuntimeDirRemedy() +
                             ", and start the program again. Until then it runs without its single-instance lock: "
                             "a second start runs a second program instead of bringing this window forward.";
    Log("TMainForm", text, LogColour::Yellow);
    platform::DialogRequest request;
    request.caption = "Runtime folder";
    request.text = text;
    request.icon = platform::DialogIcon::Warning;
    request.buttons = platform::kButtonsOk;
    platform::ShowDialog(request);
}

bool TMainForm::CloseRequested() {
    if (!m_CloseRequested) return false;
    Log("TMainForm", "closed during the start-up", LogColour::Yellow);
    Terminate();
    return true;
}

void TMainForm::RunLauncher() {
    const std::vector<std::string> argv{GetExeDir() + platform::NativePath("\\LumenweaveLauncher.exe")};
    Log("CommandLine", argv[0], LogColour::Yellow);
    const platform::ChildRun run =
        m_Services.runChild(argv, OwnConsole("LumenweaveLauncher"), kLauncherLimitMs, ServeMessages);
    if (run.outcome == platform::ChildRun::Outcome::NotStarted) return;
    uint32_t code = run.exitCode;
    if (run.outcome == platform::ChildRun::Outcome::TimedOut) {
        Log("TMainForm", "LumenweaveLauncher did not end in time and was stopped", LogColour::Red);
        code = 255;
    }
    Log("TMainForm", "LumenweaveLauncher ExitCode = " + std::to_string(code), LogColour::Yellow);
    g_LauncherFailed = code != 0;
}

bool TMainForm::BoardLedMcuWork() {
    Log("TMainForm ", "m_TalvikLedMotherboard entry", LogColour::Green);
    {
        TCpuBase cpu;
        // The register also chooses the SMBus port the kernel's driver talks
        // on: changed only as an SMBus transaction would be.
        if (cpu.IsAMD())
            TSMBus::GetInstance()->WithControllerHeld([] {
                uint32_t value = 0;
                // Written back only after a good read: a failed read's all-ones
                // would set every bit of the register.
                if (TReadWrite::GetInstance()->TryReadMem(kAmdLedRegister, 4, &value))
                    TReadWrite::GetInstance()->WriteMemDword(value | kAmdLedBit, kAmdLedRegister);
            });
    }
    if (TTalvUSBLedCtrl::GetInstance()->Detect()) return true;

    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    hub->AllowDimmUpdate(false);
    if (!g_TalvLedControl) g_TalvLedControl = new TTalvLedControl();
    if (g_TalvLedControl->IsSupported()) {
        const uint16_t version = g_TalvLedControl->GetFirmwareVersion();
        const _FIRMWARE_CHK required = *TConfig::GetInstance()->GetFirmwareInfo(version >> 8);
        if (required.Check != 0xFFFF && !required.File.empty() && version < required.Check) RunFirmwareDialog();
    } else {
        // Without its driver no register of the board can be reached: the
        // controller's silence says nothing of its firmware, and the
        // programmer could not reach it either. The driver's box said why.
        if (TReadWrite::GetInstance()->GetHandle() == platform::kInvalidHandleValue) {
            StopWithoutBox(
                "the board's LED controller cannot be reached without the driver, which could not be loaded");
            return false;
        }
        RunFirmwareDialog();
        delete g_TalvLedControl;
        g_TalvLedControl = new TTalvLedControl();
        if (!g_TalvLedControl->IsSupported()) {
            FatalStop("This MCU is empty! \nPlease restart this utility!", "Error 0xFFF0");
            return false;
        }
    }
    if (!g_TalvLedControl->InitLedProperty()) Log("TMainForm", "Board LED layout not read", LogColour::Red);
    hub->AllowDimmUpdate(true);
    return true;
}

void TMainForm::RunFirmwareDialog() {
    TFirmwareUpdateForm dialog(this, m_Services);
    dialog.ShowModal();
}

void TMainForm::SayStopped(const std::string& said) {
    m_Stopping = true;
    m_ExitCode = 1;
    std::fprintf(stderr, "VantorixRGB: stopped%s\n", said.c_str());
    std::fflush(stderr);
}

void TMainForm::StopWithoutBox(const std::string& why) {
    Log("TMainForm", "stopped: " + why, LogColour::Red);
    SayStopped(": " + why + ".");
    Terminate();
}

void TMainForm::FatalStop(const char* text, const char* caption) {
    // The terminal hears why in one line, whether or not anyone sees the box.
    std::string line;
    for (const char* c = text; *c; ++c) {
        const bool blank = *c == '\n' || *c == ' ';
        if (blank && (line.empty() || line.back() == ' ')) continue;
        line += blank ? ' ' : *c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    SayStopped(std::string(" (") + caption + "): " + line);
    platform::DialogRequest request;
    request.caption = caption;
    request.text = text;
    request.icon = platform::DialogIcon::Error;
    request.buttons = platform::kButtonsOk;
    request.systemModal = true;
    platform::ShowDialog(request);
    Terminate();
}

void TMainForm::Terminate() {
    m_Terminated = true;
    // The message loop may not run yet: the request waits for it, on the form,
    // so it goes with the form and never ends a loop the form is not in.
    QMetaObject::invokeMethod(this, [] { EndInOutermostLoop(); }, Qt::QueuedConnection);
}

void TMainForm::EndInOutermostLoop() {
    TMainForm* form = MainForm;
    if (form && form->m_ClosePending) {
        if (InNestedLoop()) {
            // A box opened since, or one still on its way out: the close waits on.
            EndModalDialogs();
            QTimer::singleShot(kNestedCloseRetryMs, form, [] { EndInOutermostLoop(); });
            return;
        }
        form->m_ClosePending = false;
        form->close();
    }
    QCoreApplication::exit(form ? form->m_ExitCode : 0);
}

void TMainForm::RegisterDeviceNotifications() {
    kit::WindowOps().Restore(this);
    int handle = 0;
    for (platform::DeviceClass deviceClass : {platform::DeviceClass::Hid, platform::DeviceClass::UsbDevice}) {
        const uint32_t error = m_Services.registerDeviceNotification(deviceClass);
        ++handle;
        if (error == 0) {
            m_DevNotifyHandles.push_back(handle);
            m_DevNotifyClasses.push_back(deviceClass);
            continue;
        }
        platform::DialogRequest request;
        request.caption = "Can't register device notification";
        request.text = std::to_string(error);
        platform::ShowDialog(request);
    }
}

void TMainForm::StartListening() {
    MakeDeviceChangeQueue();
    platform::PowerEvents* power = m_Services.powerEvents ? m_Services.powerEvents() : nullptr;
    // Device changes come only for the classes registered above.
    platform::DeviceEvents* devices =
        !m_DevNotifyHandles.empty() && m_Services.deviceEvents ? m_Services.deviceEvents() : nullptr;
    m_EventPump = std::make_unique<TSystemEventPump>(
        power, devices,
        [this](platform::PowerEvent event) {
            // A program on its way out follows nothing more.
            if (!m_Terminated) WMPowerBroadcast(static_cast<uint32_t>(event));
        },
        [this](const platform::DeviceEvent& event) {
            if (m_Terminated) return;
            for (platform::DeviceClass registered : m_DevNotifyClasses)
                if (registered == event.deviceClass) {
                    WMDeviceChange(event);
                    return;
                }
        });
}

// ---- Page sets ----

void TMainForm::CommonOpening(const char* entry) {
    Log("TMainForm ", entry, LogColour::Green);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, kColorKey);
    setPalette(look);
    // The key's see-through pixels are taken once the pages stand
    // (ApplyColorKey): a picture of the window before that has none of them.
    TGdiHelper::GetInstance();
    TitlePanel = new TTitlePanel(this);
    TitlePanel->move(0, 0);
    TitlePanel->ResizeUI();
    TitlePanel->show();
    TitlePanel->OnTabClick = [this](int tab) { TitleTabChanged(tab); };
    TitlePanel->OnMinimizeClick = [this](kit::TThemedImage*) { TitleMinimizeClick(); };
    TitlePanel->OnCloseClick = [this](kit::TThemedImage*) { TitleCloseClick(); };
}

void TMainForm::PlacePage(TBasePanel* page, int tab, bool resize) {
    page->setParent(this);
    page->move(0, TitlePanel->height());
    m_PageMap[tab] = page;
    if (resize) page->ResizeUI();
    if (m_WindowSized) CoverClientArea(page);
    page->show();
}

void TMainForm::SizeWindow(const TBasePanel* firstPage) {
    resize(TitlePanel->width(), TitlePanel->height() + firstPage->height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    m_WindowSized = true;
    for (const auto& [tab, page] : m_PageMap)
        if (page != nullptr) CoverClientArea(page);
}

void TMainForm::CoverClientArea(TBasePanel* page) {
    // A page shorter or narrower than the window would leave the pages
    // behind it showing: it takes the whole area under the title bar and
    // paints the band its pictures leave in the pages' dark face.
    const QSize client(width(), height() - TitlePanel->height());
    page->resize(page->size().expandedTo(client));
    page->setAutoFillBackground(true);
    QPalette face = page->palette();
    face.setColor(QPalette::Window, formart::PageFace());
    page->setPalette(face);
}

void TMainForm::ApplyColorKey() {
    // The window system keeps the see-through pixels of a picture: taken
    // with the window sized and its pages built, so it matches them.
    if (!m_Terminated && m_WindowSized) kit::WindowOps().SetColorKey(this, kColorKey);
}

void TMainForm::BindTitleTab(TBasePanel* page) {
    auto enable = [this](bool enabled, int tab) { EnableTitleTab(enabled, tab); };
    if (auto* sync = dynamic_cast<ISyncPage*>(page)) {
        sync->OnEnableTitleTab = enable;
        sync->OnSelectTitleTab = [this](int tab) {
            if (TitlePanel) TitlePanel->SelectTab(tab);
        };
    }
    if (auto* component = dynamic_cast<IComponentPage*>(page)) component->OnEnableTitleTab = enable;
    if (auto* chroma = dynamic_cast<IChromaPage*>(page)) chroma->OnEnableTitleTab = enable;
}

bool TMainForm::BuildVgaPage() {
    if (!m_McuBuilder) m_McuBuilder = TMCUAdapterBuilder::GetInstance();
    if (!m_McuBuilder->IsMcuExist()) {
        TitlePanel->HideTab(VgaCard);
        m_McuBuilder.reset();
        TMCUAdapterBuilder::FreeInstance();
        return false;
    }
    m_McuType = m_McuBuilder->GetMcuType();
    m_McuAdapters = m_McuBuilder->GetAdapters();
    const PageCreator& create = m_McuType == McuTypeNu51 ? m_Pages.TalvVgaLedPanel : m_Pages.TalvVgaNU121Panel;
    TBasePanel* page = create(this);
    if (auto* vga = dynamic_cast<IVgaPage*>(page)) {
        std::vector<IMcuAdapter*> adapters;
        for (const auto& adapter : *m_McuAdapters) adapters.push_back(adapter.get());
        vga->SetMcuAdapters(adapters);
        vga->InitMcuAdapters();
    }
    m_VgaPanel = page;
    PlacePage(page, VgaCard, true);
    TCOMPLedCtrl::GetInstance()->Enable(CompVGA);
    return true;
}

bool TMainForm::BuildUsbPage(bool headerPresent, bool compactaPresent, bool resumeS3) {
    TBasePanel* page = nullptr;
    if (headerPresent) {
        Log("TALVUSBHEADER", "Support", LogColour::Green);
        TTalvUSBHeaderLedCtrl::GetInstance()->InitLedProperty();
        page = m_Pages.TalvUsbHeaderPanel(this);
        m_UsbPage = m_HeaderPage = dynamic_cast<IUsbPage*>(page);
    } else if (compactaPresent) {
        Log("TALVUSBHEADER", "Support", LogColour::Green);
        TTalvCompactaLedCtrl::GetInstance()->InitLedProperty();
        page = m_Pages.TalvCompactaPanel(this);
        m_UsbPage = m_CompactaPage = dynamic_cast<IUsbPage*>(page);
        if (m_UsbPage && resumeS3) m_UsbPage->ResumeS3TurnOn();
    } else {
        Log("TALVUSBHEADER", "Not Support", LogColour::Red);
        TTalvUSBHeaderLedCtrl::FreeInstance();
        TTalvCompactaLedCtrl::FreeInstance();
        TitlePanel->HideTab(UsbHeader);
        return false;
    }
    if (m_UsbPage) m_UsbPage->RefreshDevices();
    PlacePage(page, UsbHeader, true);
    TCOMPLedCtrl::GetInstance()->Enable(CompUSB);
    return true;
}

void TMainForm::BuildCasePage() {
    if (TKovraLEDControl::GetInstance()->DetectPort() != 0) {
        Log("KOVRASTAR", "Not Support", LogColour::Red);
        TitlePanel->HideTab(Kovrastar);
        return;
    }
    Log("KOVRASTAR", "Support", LogColour::Green);
    TBasePanel* page = m_Pages.KovraLedPanel(this);
    PlacePage(page, Kovrastar, false);
    page->lower();
}

bool TMainForm::BuildComponentPage() {
    Log("COMPONENT Detect ", "entry", LogColour::Green);
    if (!m_IsComponentReady) {
        Log("COMPONENT", "Not Support", LogColour::Red);
        TitlePanel->HideTab(Component);
        return false;
    }
    Log("COMPONENT", "Support", LogColour::Green);
    TBasePanel* page = m_Pages.ComponentPanel(this);
    m_ComponentPage = dynamic_cast<IComponentPage*>(page);
    PlacePage(page, Component, false);
    page->lower();
    BindTitleTab(page);
    return true;
}

void TMainForm::BuildSettingPage() {
    TBasePanel* page = m_Pages.SettingPanel(this);
    PlacePage(page, Setting, false);
    page->lower();
}

void TMainForm::BindTrayMenu() {
    if (TrayIcon1.Items().empty()) {
        TrayIcon1.AddItem(m_SyncMenuCaption, TrayOpen);  // LumenweaveSync1
        TrayIcon1.AddSeparator(TraySeparator);           // N1
        TrayIcon1.AddItem("Exit", TrayExit);             // Exit1
        TrayIcon1.OnDblClick = [this] { TrayIcon1DblClick(); };
        TrayIcon1.OnItemClick = [this](int tag) { TrayMenuClick(tag); };
    }
    TrayIcon1.SetCaption(TrayOpen, m_SyncMenuCaption);
}

void TMainForm::Initialize() {
    CommonOpening("Initialize entry");

    TTalvUSBLedCtrl* usbBoard = TTalvUSBLedCtrl::GetInstance();
    TBasePanel* board = nullptr;
    if (usbBoard->IsSupported()) {
        usbBoard->InitLedProperty();
        board = m_Pages.TalvikLedPanelv2(this);
        m_MotherboardIsV2 = true;
    } else {
        usbBoard->Close();
        board = m_Pages.TalvikLedPanel(this);
    }
    m_MotherboardPage = board;
    m_SyncPage = dynamic_cast<ISyncPage*>(board);
    PlacePage(board, Onboard, false);
    BindTitleTab(board);
    board->ResizeUI();
    SizeWindow(board);

    m_McuBuilder = TMCUAdapterBuilder::GetInstance();
    if (BuildVgaPage()) {
        m_VgaPanel->lower();
        if (m_SyncPage) {
            std::vector<IMcuAdapter*> adapters;
            for (const auto& adapter : *m_McuAdapters) adapters.push_back(adapter.get());
            m_SyncPage->SetMcuAdapters(adapters);
            m_SyncPage->SetMcuType(static_cast<McuType>(m_McuType));
        }
    }

    const bool header = TTalvUSBHeaderLedCtrl::GetInstance()->Detect();
    const bool compacta = !header && TTalvCompactaLedCtrl::GetInstance()->Detect();
    if (BuildUsbPage(header, compacta, false)) Page(UsbHeader)->lower();

    if (m_SyncPage) m_SyncPage->InitCompSyncItems();

    BuildCasePage();
    BuildComponentPage();

    Log("CHROMA Detect ", "entry", LogColour::Green);
    TBasePanel* chroma = m_Pages.ChromaPanel(this);
    m_ChromaPage = dynamic_cast<IChromaPage*>(chroma);
    PlacePage(chroma, Chroma, false);
    chroma->lower();
    BindTitleTab(chroma);
    if (m_ChromaPage) m_ChromaPage->LoadChromaLibrary();
    if (m_ChromaPage && m_ChromaPage->IsChromaLoaded()) {
        if (!m_ChromaPage->ChromaInit()) TitlePanel->SetChromaTabVisible(false);
    } else {
        TitlePanel->HideTab(Chroma);
    }

    TitlePanel->HideTab(Sync);
    BuildSettingPage();

    if (IsVantorixBoard(m_BoardName)) m_SyncMenuCaption = "Open VantorixSYNC";
    BindTrayMenu();
}

void TMainForm::InitializeNoLedMB() {
    CommonOpening("InitializeNoLedMB entry");
    TitlePanel->HideTab(Onboard);

    TBasePanel* onlySync = m_Pages.OnlySyncPanel(this);
    m_OnlySyncPage = onlySync;
    m_SyncPage = dynamic_cast<ISyncPage*>(onlySync);
    PlacePage(onlySync, Sync, true);
    onlySync->lower();
    BindTitleTab(onlySync);
    SizeWindow(onlySync);

    int counted = 0;
    bool front = true;
    if (BuildVgaPage()) {
        m_VgaPanel->raise();
        front = false;
        TitlePanel->SelectTab(VgaCard);
        if (m_SyncPage) {
            std::vector<IMcuAdapter*> adapters;
            for (const auto& adapter : *m_McuAdapters) adapters.push_back(adapter.get());
            m_SyncPage->SetMcuAdapters(adapters);
            m_SyncPage->SetMcuType(static_cast<McuType>(m_McuType));
        }
        counted = 1;
    }

    const bool header = TTalvUSBHeaderLedCtrl::GetInstance()->IsSupported();
    const bool compacta = !header && TTalvCompactaLedCtrl::GetInstance()->IsSupported();
    const bool resumeS3 = m_AutoRunStart && TConfig::GetInstance()->GetUsbHeaderS3Off() != 0;
    if (BuildUsbPage(header, compacta, resumeS3)) {
        if (front) {
            TitlePanel->SelectTab(UsbHeader);
        } else {
            Page(UsbHeader)->lower();
        }
        ++counted;
    }

    if (m_SyncPage) m_SyncPage->InitCompSyncItems();

    BuildCasePage();
    if (BuildComponentPage()) ++counted;

    TitlePanel->HideTab(Chroma);
    if (counted < 2) {
        TitlePanel->HideTab(Sync);
        m_SyncTabHidden = true;
    }
    BuildSettingPage();
    BindTrayMenu();
}

void TMainForm::InitializeOnlyTalvDevice() {
    CommonOpening("InitializeOnlyTalvDevice entry");
    TitlePanel->HideTab(Onboard);
    if (BuildVgaPage()) {
        m_VgaPanel->raise();
        TitlePanel->SelectTab(VgaCard);
        SizeWindow(m_VgaPanel);
        TCOMPLedCtrl::GetInstance()->Enable(CompVGA);
    }
    for (int tab : {UsbHeader, Kovrastar, Component, Chroma, Sync, Setting}) TitlePanel->HideTab(tab);
    BindTrayMenu();
}

bool TMainForm::HasMakerPciDevice() {
    TReadWrite* rw = TReadWrite::GetInstance();
    for (int bus = 0; bus < 256; ++bus) {
        for (uint8_t device = 0; device < 32; ++device) {
            const auto b = static_cast<uint8_t>(bus);
            if (rw->ReadPciDword(b, device, 0, 0) == 0xFFFFFFFFu) continue;
            const uint8_t functions = (rw->ReadPciByte(b, device, 0, 0x0E) & 0x80) ? 8 : 1;
            for (uint8_t function = 0; function < functions; ++function)
                if (rw->ReadPciWord(b, device, function, 0x2C) == kMakerSubsystemVendor) return true;
        }
    }
    return false;
}

// ---- Title bar ----

TBasePanel* TMainForm::Page(int tab) const {
    auto found = m_PageMap.find(tab);
    return found == m_PageMap.end() ? nullptr : found->second;
}

TBasePanel* TMainForm::FrontPage() const {
    // The children's order is their stacking order: the last one is on top.
    const QObjectList& order = children();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        for (const auto& [tab, page] : m_PageMap)
            if (page == *it) return page;
    return nullptr;
}

void TMainForm::TitleTabChanged(int tab) {
    TBasePanel* page = m_PageMap[tab];
    if (page) page->raise();
}

void TMainForm::EnableTitleTab(bool enabled, int tab) {
    if (TitlePanel) TitlePanel->SetTabEnabled(enabled, tab);
}

void TMainForm::TitleMinimizeClick() { Minimize(); }

void TMainForm::TitleCloseClick() { HideToTray(); }

// ---- Tray ----

void TMainForm::HideToTray() {
    TrayIcon1.SetHint(IsVantorixBoard(m_BoardName) ? "VantorixRGBLed" : windowTitle().toStdString());
    kit::WindowOps().Minimize(this);
    if (!TrayIcon1.SetVisible(true)) {
        // Without a tray a hidden window could only come back through a
        // second start: it stays minimised instead.
        if (!m_TrayMissingLogged) {
            m_TrayMissingLogged = true;
            Log("TMainForm", "No system tray: the window stays minimised instead of hiding", LogColour::Yellow);
        }
        return;
    }
    hide();
}

void TMainForm::RestoreFromTray() {
    TrayIcon1.SetVisible(false);
    show();
    kit::WindowOps().Restore(this);
}

void TMainForm::Minimize() { kit::WindowOps().Minimize(this); }

void TMainForm::TrayIcon1DblClick() { RestoreFromTray(); }

void TMainForm::TrayMenuClick(int tag) {
    switch (tag) {
        case TrayOpen:
            RestoreFromTray();
            return;
        case TrayExit:
            // The same orderly close as every other way out: a later start
            // must find the devices and the settings as the user left them.
            TrayIcon1.SetVisible(false);
            close();
            return;
        default:
            return;
    }
}

void TMainForm::Timer2Timer() {
    Timer2.Stop();
    if (m_ChromaPage) m_ChromaPage->ChromaSwitchOn();
}

void TMainForm::Timer3Timer() {
    Timer3.Stop();
    HideToTray();
}

void TMainForm::Timer4Timer() {
    Timer4.Stop();
    if (!m_SyncPage) return;
    // Chroma drives the board and the memory itself, as on the pages, where
    // it keeps the syncs off: the saved syncs wait for a start without it.
    if (Timer2.IsActive() || (m_ChromaPage && m_ChromaPage->IsChromaOn())) {
        Log("AutoSync", "Chroma is on: the saved component syncs stay off", LogColour::Yellow);
        return;
    }
    m_SyncPage->AutoSync();
}

// ---- Power and device changes ----

bool TMainForm::CompactaS3Off() const {
    return TTalvCompactaLedCtrl::GetInstance()->IsSupported() && TConfig::GetInstance()->GetUsbHeaderS3Off() != 0 &&
           m_CompactaPage != nullptr;
}

void TMainForm::WMPowerBroadcast(uint32_t code) {
    Log("", "Resume from S3/S4 Event : " + std::to_string(code), LogColour::Red);
    if (code == static_cast<uint32_t>(platform::PowerEvent::ResumeSuspend)) {
        Log("", "Suspend to S3/S4 Event : PBT_APMRESUMESUSPEND", LogColour::Red);
        if (m_ComponentPage) {
            TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
            for (const ResumeDrivers& entry : kResumeDrivers) {
                if (!hub->IsEnabled(entry.channel)) continue;
                for (auto driver : entry.drivers) {
                    if (driver && driver()->IsSupported()) {
                        driver()->Init();
                        break;
                    }
                }
                hub->Apply(entry.channel);
            }
        }
        if (m_ChromaPage && m_ChromaPage->IsChromaLoaded() && m_ChromaPage->ChromaInit() &&
            TConfig::GetInstance()->GetRazerChromaOnOff() != 0)
            m_ChromaPage->ChromaResume();
        if (CompactaS3Off()) {
            m_CompactaPage->ResumeS3TurnOn();
            m_CompactaRestored = m_CompactaPage->LastRestoreSucceeded();
        }
        if (m_SyncPage) m_SyncPage->ResumeSync();
        if (m_UsbSyncPaused) {
            // The mini-PC's sync, let go for the sleep, takes it over again.
            m_UsbSyncPaused = false;
            if (m_SyncPage) m_SyncPage->AutoSync();
        }
    } else if (code == static_cast<uint32_t>(platform::PowerEvent::Suspend)) {
        Log("", "Suspend to S3/S4 Event : PBT_APMSUSPEND", LogColour::Red);
        // What the user picked last reaches the devices before they store.
        kit::TPendingWrite::FlushAll();
        if (m_VgaPanel) {
            const bool synced = m_SyncPage && m_SyncPage->IsCompSync(CompVGA);
            if (!synced)
                if (auto* vga = dynamic_cast<IVgaPage*>(m_VgaPanel)) vga->BackupAdapters();
        }
        if (CompactaS3Off()) {
            // The sync gives the mini-PC back first, so what is kept and
            // stored is the user's effect, not a frame of the sync.
            if (m_SyncPage && m_SyncPage->IsCompSync(CompUSB)) {
                int entry[2] = {-1, -1};
                TConfig::GetInstance()->GetAutoSync(CompUSB, entry);
                m_SyncPage->StopCompSync(CompUSB);
                // Only paused: the user's choice stays for the next start.
                if (entry[0] >= 0) TConfig::GetInstance()->SetAutoSync(CompUSB, entry[0], entry[1]);
                m_UsbSyncPaused = true;
            }
            if (!TTalvCompactaLedCtrl::GetInstance()->Save()) Log("TMainForm", "Mini-PC LED settings not stored", LogColour::Red);
            m_CompactaPage->S3TurnOff();
        }
    }
}

void TMainForm::WMDeviceChange(const platform::DeviceEvent& event) {
    if (event.change != platform::DeviceChange::Arrival && event.change != platform::DeviceChange::RemoveComplete)
        return;
    if (event.deviceClass != platform::DeviceClass::Hid && event.deviceClass != platform::DeviceClass::UsbDevice)
        return;
    if (m_DeviceChanges) m_DeviceChanges->Add(event);
}

bool TMainForm::DeviceChangesPending() const { return m_DeviceChanges && m_DeviceChanges->Pending(); }

void TMainForm::MakeDeviceChangeQueue() {
    // Each change waits for the devices to settle: 500 ms, then 2 s more for
    // the components' lighting servers.
    std::vector<TDeviceChangeQueue::Step> steps = {
        {[] { return kDeviceSettleMs; },
         [this](const platform::DeviceEvent&) {
             Log("OnDeviceChange", "DBT_DEVTYP_DEVICEINTERFACE", LogColour::Yellow);
         }},
        {[this] { return m_ComponentPage ? kComponentSettleMs : 0u; },
         [this](const platform::DeviceEvent&) {
             if (m_ComponentPage) FollowHotPlugComponents();
         }},
        {[] { return 0u; }, [this](const platform::DeviceEvent&) { FollowUsbControllers(); }},
    };
    m_DeviceChanges = std::make_unique<TDeviceChangeQueue>(std::move(steps), [this] { return m_Terminated; });
}

void TMainForm::FollowHotPlugComponents() {
    for (const HotPlugDriver& entry : kHotPlugDrivers) {
        HalLedDriver* driver = entry.driver();
        driver->Init();
        const uint8_t type = driver->IsSupported() ? comptype::Ene : comptype::None;
        HotPlugComponent(type != comptype::None, entry.channel, type);
    }
}

void TMainForm::FollowUsbControllers() {
    // A pick still waiting goes to the controller it was made for, before
    // the controllers are opened again and their lists may change order.
    kit::TPendingWrite::FlushAll();
    if (m_MotherboardIsV2 && m_MotherboardPage) FollowBoardController();

    if (m_HeaderPage) {
        // Off the board set, the sync-only page follows the controller only
        // on a machine of the maker; elsewhere it is left as it is.
        const bool follow = m_HasLedMB || HasMakerPciDevice();
        if (follow) {
            TTalvUSBHeaderLedCtrl* header = TTalvUSBHeaderLedCtrl::GetInstance();
            const Redetected now = Redetect(header);
            FollowUsbController(now.present, now.after != now.before, [header] { header->InitLedProperty(); },
                                m_HeaderPage, !m_HasLedMB, false);
        }
    }

    if (m_CompactaPage) {
        TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance();
        const Redetected now = Redetect(compacta);
        FollowUsbController(now.present, now.after != now.before, [compacta] { compacta->InitLedProperty(); },
                            m_CompactaPage, !m_HasLedMB, true);
    }
}

void TMainForm::FollowBoardController() {
    // Opened again as the other USB controllers are: one that left and came
    // back holds a new handle, and its records are read anew, so the page's
    // picks and the store at the close reach it.
    TTalvUSBLedCtrl* board = TTalvUSBLedCtrl::GetInstance();
    auto hold = board->Hold();
    // One that still answers on its handle never left; re-reading it would
    // take a running sync's or Chroma's direct colours off its channels.
    if (board->IsSupported() && board->hidGetActiveChannel()) return;
    // The page selected a channel once and writes to it since.
    const uint8_t selected = board->SelectedChannel();
    board->Close();
    if (!board->Detect()) return;
    board->InitLedProperty();
    if (!board->SetChannel(selected)) Log("TMainForm", "Board LED channel not selected again", LogColour::Red);
}

void TMainForm::FollowUsbController(bool present, bool changed, const std::function<void()>& initLedProperty,
                                    IUsbPage* page, bool syncOnly, bool compacta) {
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    const bool synced = m_SyncPage && m_SyncPage->IsCompSync(CompUSB);
    if (present) {
        // The re-opened controller holds no records until its properties are
        // read: a sync giving the devices back, or the mini-PC's restore,
        // would otherwise write nothing.
        initLedProperty();
        if (!synced)
            EnableTitleTab(true, UsbHeader);
        else if (changed)
            m_SyncPage->StopCompSync(CompUSB);
        if (syncOnly && compacta && TConfig::GetInstance()->GetUsbHeaderS3Off() != 0 && !m_CompactaRestored) {
            page->ResumeS3TurnOn();
            m_CompactaRestored = true;
        }
        page->RefreshDevices();
        hub->Enable(CompUSB);
        if (m_SyncPage) m_SyncPage->SetCompSyncSupport(true, CompUSB);
        return;
    }
    if (synced) m_SyncPage->StopCompSync(CompUSB);
    if (syncOnly && compacta && m_SyncTabHidden) {
        // The mini-PC controller was the only device this set drives.
        FatalStop("There is no Talv LED device!", "Error 0xFFFB");
        return;
    }
    if (TitlePanel) TitlePanel->SelectTab(syncOnly ? Sync : Onboard);
    EnableTitleTab(false, UsbHeader);
    hub->Disable(CompUSB);
    if (m_SyncPage) m_SyncPage->SetCompSyncSupport(false, CompUSB);
}

void TMainForm::ReleaseCompSync(CompChannel channel) {
    if (m_SyncPage && m_SyncPage->IsCompSync(channel)) m_SyncPage->StopCompSync(channel);
}

void TMainForm::HotPlugComponent(bool present, uint8_t channel, uint8_t type) {
    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    const auto comp = static_cast<CompChannel>(channel);
    const bool enabled = hub->IsEnabled(channel);
    if (present && !enabled) {
        // Loads the saved record, enables and applies the channel.
        hub->InitHotPlugComponent(channel, type);
        if (m_ComponentPage) m_ComponentPage->SetChannelSupport(true, channel);
        if (m_SyncPage) {
            if (!m_SyncPage->IsSyncing()) EnableTitleTab(true, Component);
            m_SyncPage->SetCompSyncSupport(true, comp);
        }
    } else if (present && hub->GetType(channel) != type) {
        ReleaseCompSync(comp);
        hub->InitHotPlugComponent(channel, type);
        if (m_ComponentPage) m_ComponentPage->RefreshChannel(channel);
    } else if (!present && enabled) {
        ReleaseCompSync(comp);
        if (m_ComponentPage) m_ComponentPage->SetChannelSupport(false, channel);
        hub->Disable(channel);
        int left = 0;
        int shown = -1;
        for (uint8_t other = 0; other < kCompSyncFlagCount; ++other) {
            if (!hub->IsEnabled(other)) continue;
            ++left;
            // The page shows a channel that has a record, never one without.
            if (shown < 0 && hub->GetType(other) != comptype::None) shown = other;
        }
        if (left == 0) {
            EnableTitleTab(false, Component);
            if (TitlePanel && m_MotherboardPage) TitlePanel->SelectTab(Onboard);
            if (TitlePanel && m_OnlySyncPage) TitlePanel->SelectTab(Sync);
        } else if (shown >= 0 && m_ComponentPage) {
            m_ComponentPage->RefreshChannel(static_cast<uint8_t>(shown));
        }
        if (m_SyncPage) m_SyncPage->SetCompSyncSupport(false, comp);
    }
}

// ---- Messages and the end ----

bool TMainForm::HandleInstanceMessage(uint32_t message) {
    Log("ApplicationEvents1Message", "0x" + QString::number(message, 16).toUpper().toStdString(),
        LogColour::Yellow);
    switch (message) {
        case MsgRestore:
            RestoreFromTray();
            return true;
        case MsgClose:
        case MsgUninstall:
            // The start-up serves messages while it works: a close ends it at
            // its next safe point, and a box it shows ends as its Cancel would.
            if (m_Starting && !m_Stopping) {
                if (!m_CloseRequested) {
                    // Said once, at once, naming what is waited for.
                    std::fputs(StartupCloseNotice(m_ChildAtWork).c_str(), stderr);
                    std::fflush(stderr);
                }
                m_CloseRequested = true;
                EndModalDialogs();
                return true;
            }
            if (InNestedLoop()) {
                // A box's loop runs above code of a page or of a device change
                // that the close would free under it: the box ends, and the
                // close runs once that code has returned.
                m_ClosePending = true;
                EndModalDialogs();
                QMetaObject::invokeMethod(this, [] { EndInOutermostLoop(); }, Qt::QueuedConnection);
                return true;
            }
            close();
            QCoreApplication::exit(0);
            return true;
        default:
            return false;
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
    // The application does not end with its last window (the tray keeps it):
    // the close ends it.
    if (!m_Terminated) Terminate();
}

void TMainForm::CloseCleanup() { FreeResources(); }

void TMainForm::FormCloseQuery() {
    if (m_Cleaned) return;
    m_EventPump.reset();
    for (int handle : m_DevNotifyHandles) {
        const uint32_t error = m_Services.unregisterDeviceNotification ? m_Services.unregisterDeviceNotification(handle) : 0;
        if (error == 0) continue;
        platform::DialogRequest request;
        request.caption = "UnregisterDeviceNotification";
        request.text = "Error code: " + std::to_string(error);
        request.buttons = platform::kButtonsOk;
        platform::ShowDialog(request);
    }
    m_DevNotifyHandles.clear();
    m_DevNotifyClasses.clear();
    FreeResources();
}

void TMainForm::FreeResources() {
    if (m_Cleaned) return;
    m_Cleaned = true;
    m_EventPump.reset();
    m_DeviceChanges.reset();
    Timer2.Stop();
    Timer3.Stop();
    Timer4.Stop();
    // What the user picked last reaches the devices before they store.
    kit::TPendingWrite::FlushAll();
    delete TitlePanel;
    TitlePanel = nullptr;
    // The sync page's synchronisation ends and gives the devices back first:
    // the controllers then store the user's effects, not a frame of the sync.
    // The page (and the threads it owns) goes afterwards, before anything it
    // drives.
    TBasePanel* syncPage = m_MotherboardPage ? m_MotherboardPage : m_OnlySyncPage;
    if (m_SyncPage) {
        m_SyncPage->SyncCompRestore();
        m_SyncRestored = true;
        platform::SleepMs(200);
        if (m_MotherboardIsV2 && m_MotherboardPage && !TTalvUSBLedCtrl::GetInstance()->Save())
            Log("TMainForm", "Board LED settings not stored", LogColour::Red);
    }
    TTalvCompactaLedCtrl* compacta = TTalvCompactaLedCtrl::GetInstance();
    if (compacta->IsSupported()) {
        if (!compacta->Save()) Log("TMainForm", "Mini-PC LED settings not stored", LogColour::Red);
        if (TConfig::GetInstance()->GetUsbHeaderS3Off() != 0 && m_CompactaPage) m_CompactaPage->S3TurnOff();
    }
    if (syncPage) {
        for (auto it = m_PageMap.begin(); it != m_PageMap.end();) {
            if (it->second == syncPage) {
                it = m_PageMap.erase(it);
            } else {
                ++it;
            }
        }
        m_SyncPage = nullptr;
        m_MotherboardPage = nullptr;
        m_OnlySyncPage = nullptr;
        delete syncPage;
    }
    ReleasePages(true);
}

void TMainForm::ReleasePages(bool releaseDriverAccess) {
    m_SyncPage = nullptr;
    m_UsbPage = m_HeaderPage = m_CompactaPage = nullptr;
    m_ChromaPage = nullptr;
    m_ComponentPage = nullptr;
    m_MotherboardPage = nullptr;
    m_OnlySyncPage = nullptr;
    m_VgaPanel = nullptr;
    // Pages (and the threads they own) first, in tab order.
    for (auto& [tab, page] : m_PageMap) {
        delete page;
        page = nullptr;
    }
    m_PageMap.clear();
    delete TitlePanel;
    TitlePanel = nullptr;
    m_McuAdapters.reset();
    m_McuBuilder.reset();
    // Then the shared board controller, the drawing helper and the driver access.
    if (g_TalvLedControl) {
        delete g_TalvLedControl;
        g_TalvLedControl = nullptr;
    }
    if (m_HubMade) ReleaseOutsideDrivers();
    TGdiHelper::FreeInstance();
    // The driver access goes in the orderly close only; otherwise it lives
    // until the process ends, for whatever still runs until then.
    if (!releaseDriverAccess) return;
    TAcpiBase::FreeInstance();
    TReadWrite::FreeInstance();
}

void TMainForm::ReleaseOutsideDrivers() {
    // The hub's records are written and its stepping stopped before the
    // drivers it calls go; the drivers over outside libraries and servers let
    // go of them now, while the libraries' own objects still exist.
    TCOMPLedCtrl::GetInstance()->Shutdown();
    FreeOutsideDrivers();
}
