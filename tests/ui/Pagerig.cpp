#include "Pagerig.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QThreadPool>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/Config.h"
#include "core/Modelconf.h"
#include "core/Themeconf.h"
#include "devices/outside/Outsidedrivers.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/serial/Kovraledcontrol.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Compactaledctrl.h"
#include "devices/usb/Usbheaderledctrl.h"
#include "devices/usb/Usbledctrl.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "platform/Hardware.h"
#include "platform/Hid.h"
#include "platform/Library.h"
#include "platform/Forkedchild.h"
#include "platform/Paths.h"
#include "sim/Displaylibrary.h"
#include "sim/Server.h"
#include "sim/chroma/Chromacontrol.h"
#include "sim/displaylib/Displaycontrol.h"
#include "sim/outside/Vendorlibrary.h"
#include "sim/vendorlibs/Vendorcontrol.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/vga/Vgacards.h"
#include "smbus/Smbus.h"
#include "ui/kit/Timers.h"
#include "ui/pages/Basepanel.h"

namespace fs = std::filesystem;

namespace pagetest {

namespace {

const std::string kBuiltRoot = TALV_SHIPPED_ROOT;

// One program root per process, removed at exit: the singletons made from it
// outlive any one rig.
class ProcessRoot {
public:
    ProcessRoot() {
        std::string pattern = (fs::temp_directory_path() / "talvpages-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
        owner_ = ::getpid();
        fs::create_directories(path_ + "/bin");
        fs::create_directories(path_ + "/Conf");
        // The build's program folder, file by file, so the running program
        // seems to lie here beside its libraries and companion programs.
        for (const auto& entry : fs::directory_iterator(kBuiltRoot + "/bin"))
            fs::create_symlink(entry.path(), path_ + "/bin/" + entry.path().filename().string());
        fs::create_directory_symlink(std::string(TALV_UI_TEST_ROOT) + "/Themes", path_ + "/Themes");
        fs::create_directory_symlink(kBuiltRoot + "/Model", path_ + "/Model");
    }
    ~ProcessRoot() {
        if (::getpid() != owner_) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    pid_t owner_;
};

const std::string& SharedRoot() {
    static ProcessRoot root;
    return root.Path();
}

// The program's process objects, made from one rig's root and machine, go
// with the rig: users first, the SMBus and the stores they read last.
void ReleaseProcessObjects() {
    // The board controller the pages share, made by whichever page came first.
    delete g_TalvLedControl;
    g_TalvLedControl = nullptr;
    // The hub's shutdown saves through the outside drivers, making them again.
    TCOMPLedCtrl::FreeInstance();
    FreeOutsideDrivers();
    // The cards' builder holds the display layer's adapters: it goes with them.
    TMCUAdapterBuilder::FreeInstance();
    TTalvUSBLedCtrl::FreeInstance();
    TTalvUSBHeaderLedCtrl::FreeInstance();
    TTalvCompactaLedCtrl::FreeInstance();
    TKovraLEDControl::FreeInstance();
    CorsairMem::FreeInstance();
    CorsairCMRMem::FreeInstance();
    KingstonMem::FreeInstance();
    VcolorMem::FreeInstance();
    TSMBus::FreeInstance();
    TConfig::FreeInstance();
    TModelConf::FreeInstance();
    TThemeConf::FreeInstance();
}

}  // namespace

PageRig::PageRig(const RigSpec& spec) {
    ReleaseProcessObjects();
    root_ = SharedRoot();
    MakeRoot();
    uitest::StartUi(ProgramDir() + "/VantorixRGB");
    platform::SetDialogService(&dialogs_);
    BuildMachine(spec);
    testsupport::LogCapture().Clear();
}

PageRig::~PageRig() {
    ReleaseProcessObjects();
    if (server_) server_->Stop();
    server_.reset();
    machineEnv_.reset();
    vendors_.clear();
    if (chroma_ != nullptr) platform::FreeLibrary(chroma_);
    mcus_.clear();
    display_.reset();
    hal_.reset();
    platform::SetHid(nullptr);
    hid_.reset();
    hardware_.reset();
    platform::SetDialogService(nullptr);
    uitest::StopUi();
}

void PageRig::MakeRoot() {
    // Every rig starts from the settings file the program ships.
    std::error_code ec;
    fs::copy_file(kBuiltRoot + "/Conf/VantorixRGB.xml", SettingsPath(), fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

void PageRig::BuildMachine(const RigSpec& spec) {
    std::string text;
    if (!spec.profile.empty()) {
        text = testsupport::ReadFile(kBuiltRoot + "/SimProfiles/" + spec.profile);
        EXPECT_FALSE(text.empty()) << spec.profile;
    }
    std::string error;
    EXPECT_TRUE(sim::ParseProfile(text + "\n" + spec.extraLines, spec.profile, &profile_, &error)) << error;
    machine_ = sim::BuildMachine(profile_);
    hardware_ = std::make_unique<testsupport::ScopedHardware>(machine_.get());
    hid_ = std::make_unique<sim::HidConnection>(machine_->Hid());
    platform::SetHid(hid_.get());
    hal_ = std::make_unique<sim::HalServers>(profile_.halServers);
    DescribeCards();
    DescribeVendors();
}

void PageRig::DescribeCards() {
    if (profile_.vga.empty()) return;
    // The test loads the program's display library itself and shares that
    // one copy with the program; the cards' microcontrollers are the rig's.
    display_ = std::make_unique<sim::DisplayLibrary>(ProgramDir() + "/atiadlxx.dll");
    ASSERT_NE(display_->Control(), nullptr);
    std::string error;
    ASSERT_TRUE(display_->Control()->Load(sim::DisplayDescription(profile_.vga, ""), &error)) << error;
    for (const sim::VgaSpec& card : profile_.vga) {
        std::shared_ptr<sim::McuDevice> device;
        if (card.mcu == sim::McuKind::Nu51) device = std::make_shared<sim::Nu51Device>(card.nu51);
        if (card.mcu == sim::McuKind::Nu121) device = std::make_shared<sim::Nu121Device>(card.nu121);
        if (!device) continue;
        EXPECT_TRUE(display_->Control()->Attach(card.id, sim::McuLine(card.overdrive), sim::McuAddress(card.mcu), device));
        mcus_[card.id] = device;
    }
}

void PageRig::DescribeVendors() {
    // A stand-in library keeps its answers while it stays loaded, and a process
    // may keep it past an earlier rig: each is told this profile's answers.
    for (const char* file : sim::kVendorFiles) {
        sim::VendorControl* control = Vendor(file);
        std::string error;
        EXPECT_TRUE(control != nullptr && control->Load(profile_.vendorDescription, &error)) << file << error;
    }
    if (profile_.vendorDescription.empty()) return;
    // Programs the test starts read them from the file.
    const std::string path = stateDirs_.State() + "/vendor.desc";
    fs::create_directories(stateDirs_.State());
    ASSERT_TRUE(testsupport::WriteFile(path, profile_.vendorDescription));
    vendorEnv_ = std::make_unique<testsupport::ScopedEnv>(sim::kVendorDescriptionVariable, path);
}

void PageRig::Pass(uint64_t ms) {
    // Step from one due timer to the next, so a timer a handler arms runs at
    // its own time within the span.
    const uint64_t end = clock_->NowMs() + ms;
    kit::TTimerQueue& timers = kit::TTimerQueue::Instance();
    timers.RunDue();
    for (int64_t next; (next = timers.NextDueInMs()) >= 0 && clock_->NowMs() + static_cast<uint64_t>(next) <= end;) {
        clock_->Advance(static_cast<uint64_t>(next));
        timers.RunDue();
    }
    // A worker thread's sleep may have carried the clock past the end already.
    if (clock_->NowMs() < end) clock_->Advance(end - clock_->NowMs());
    timers.RunDue();
}

std::string PageRig::SettingsText() const { return testsupport::ReadFile(SettingsPath()); }

std::shared_ptr<sim::SmbusLedMcu> PageRig::LedMcu() {
    auto bus = machine_->Smbus();
    return bus ? std::dynamic_pointer_cast<sim::SmbusLedMcu>(bus->Find(0xD4)) : nullptr;
}

std::shared_ptr<sim::HidDevice> PageRig::HidDevice(size_t index) {
    auto devices = machine_->Hid()->Devices();
    return index < devices.size() ? devices[index] : nullptr;
}

std::shared_ptr<sim::Nu51Device> PageRig::Nu51(const std::string& card) {
    auto found = mcus_.find(card);
    return found == mcus_.end() ? nullptr : std::dynamic_pointer_cast<sim::Nu51Device>(found->second);
}

std::shared_ptr<sim::Nu121Device> PageRig::Nu121(const std::string& card) {
    auto found = mcus_.find(card);
    return found == mcus_.end() ? nullptr : std::dynamic_pointer_cast<sim::Nu121Device>(found->second);
}

sim::DisplayControl* PageRig::Display() { return display_ ? display_->Control() : nullptr; }

sim::VendorControl* PageRig::Vendor(const std::string& file) {
    auto& slot = vendors_[file];
    if (!slot) slot = std::make_unique<sim::VendorLibrary>(ProgramDir() + "/" + file);
    return slot->Control();
}

sim::ChromaControl* PageRig::Chroma() {
    if (chroma_ == nullptr) chroma_ = platform::LoadLibrary((ProgramDir() + "/RzChromaBroadcastAPI.dll").c_str());
    if (chroma_ == nullptr) return nullptr;
    auto entry = reinterpret_cast<sim::ChromaControlEntry>(platform::GetProcAddress(chroma_, sim::kChromaControlEntry));
    return entry ? entry() : nullptr;
}

void PageRig::Serve() {
    if (server_) return;
    const std::string socket = stateDirs_.Runtime() + "/machine.sock";
    fs::create_directories(stateDirs_.Runtime());
    server_ = std::make_unique<sim::Server>(*machine_);
    server_->ServeHid(machine_->Hid());
    server_->ServeEvents(machine_->Events());
    std::string error;
    ASSERT_TRUE(server_->Listen(socket, &error)) << error;
    server_->Start();
    machineEnv_ = std::make_unique<testsupport::ScopedEnv>("TALV_MACHINE", "sim:" + socket);
}

void PageRig::Screenshot(QWidget* widget, const std::string& name) {
    QDir().mkpath(TALV_SCREENSHOT_DIR);
    const QString path = QString(TALV_SCREENSHOT_DIR) + "/" + QString::fromStdString(name);
    const QImage shot = widget->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

ShippedTheme::ShippedTheme() {
    const std::string program = platform::GetModuleFileName();
    platform::SetModuleFileNameOverride(kBuiltRoot + "/bin/VantorixRGB");
    theme_ = std::make_unique<TThemeConf>();
    platform::SetModuleFileNameOverride(program);
    EXPECT_TRUE(theme_->IsLoaded());
    TBasePanel::UseThemeForNewFrames(theme_.get());
}

ShippedTheme::~ShippedTheme() { TBasePanel::UseThemeForNewFrames(nullptr); }

std::string OnAFullSettingsDisk(const PageRig& rig, const std::function<std::string(const std::string& filler)>& steps) {
    testsupport::TempDir out;
    const std::filesystem::path report = out / "report";
    // A forked copy has none of this process's other threads. Qt's pool hands
    // work (the painter's image scaling) to the threads it knows and waits for
    // them: with none left in it, the copy's pool starts threads of its own.
    QThreadPool::globalInstance()->waitForDone();
    ForkedChild child([&](int) {
        std::string why;
        const std::string folder = std::filesystem::path(rig.SettingsPath()).parent_path().string();
        const std::string text = testsupport::MakeFolderFull(folder, &why)
                                     ? steps(testsupport::FullFolderFiller(folder))
                                     : "cannot: " + why;
        return testsupport::WriteFile(report, text) ? 0 : 1;
    });
    // Whatever else the copy waits for that it does not have ends the test
    // here (a bound of real time, only so that it cannot hang the run).
    constexpr int kBoundMs = 120000;
    const int end = static_cast<int>(::syscall(SYS_pidfd_open, child.Pid(), 0));
    if (end >= 0) {
        pollfd ended{end, POLLIN, 0};
        int ready;
        do ready = ::poll(&ended, 1, kBoundMs);
        while (ready < 0 && errno == EINTR);
        ::close(end);
        if (ready == 0) {
            child.Kill();
            return "the forked copy did not end within " + std::to_string(kBoundMs / 1000) +
                   " s: it waits for something only this process has";
        }
    }
    const int code = child.Join();
    return code == 0 ? testsupport::ReadFile(report) : "the child ended with " + std::to_string(code);
}

}  // namespace pagetest
