/*
 * Picks the embedded driver image for the chosen build and the running system, writes it into the
 * system driver folder, registers and starts it as a kernel service and opens its device.
 * TRwDrvData makes the image choice, the TLoadDriver constructor runs Install, and the destructor
 * runs Uninstall. One loader exists at a time under a mutex: GetInstance or GetIspInstance creates
 * it, and FreeInstance destroys it.
 */
#include "core/Loaddriver.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/Osversion.h"
#include "platform/Atomicfile.h"
#include "platform/Dialogs.h"
#include "platform/Drvinterface.h"
#include "platform/Lasterror.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/Sysfolders.h"

namespace {

using platform::DriverTarget;
using platform::MakeDriverImage;

// The driver images each program carries, one per build and target. The plain
// build has no VxD of its own: it ships the main build's.
constexpr auto kImage104Vxd = MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true);
constexpr auto kImage104X86 = MakeDriverImage("TalvDrv104", DriverTarget::X86, true);
constexpr auto kImage104IA64 = MakeDriverImage("TalvDrv104", DriverTarget::IA64, true);
constexpr auto kImage104X64 = MakeDriverImage("TalvDrv104", DriverTarget::X64, true);
constexpr auto kImage104nX86 = MakeDriverImage("TalvDrv104n", DriverTarget::X86, false);
constexpr auto kImage104nIA64 = MakeDriverImage("TalvDrv104n", DriverTarget::IA64, false);
constexpr auto kImage104nX64 = MakeDriverImage("TalvDrv104n", DriverTarget::X64, false);
constexpr auto kImage103Vxd = MakeDriverImage("TalvDrv103", DriverTarget::Vxd, true);
constexpr auto kImage103X86 = MakeDriverImage("TalvDrv103", DriverTarget::X86, true);
constexpr auto kImage103IA64 = MakeDriverImage("TalvDrv103", DriverTarget::IA64, true);
constexpr auto kImage103X64 = MakeDriverImage("TalvDrv103", DriverTarget::X64, true);

// A non-owning view of one embedded image.
struct ImageRef {
    const uint8_t* data;
    uint32_t size;
};

template <size_t N>
constexpr ImageRef Ref(const std::array<uint8_t, N>& image) {
    // The size comes from the array's type, so it always matches the embedded data.
    return {image.data(), static_cast<uint32_t>(N)};
}

struct BuildImages {
    DriverBuild build;
    ImageRef vxd, x86, ia64, x64;
};

// The TalvDrv104n row reuses the TalvDrv104 VxD image.
constexpr BuildImages kImages[] = {
    {DriverBuild::TalvDrv104, Ref(kImage104Vxd), Ref(kImage104X86), Ref(kImage104IA64), Ref(kImage104X64)},
    {DriverBuild::TalvDrv104n, Ref(kImage104Vxd), Ref(kImage104nX86), Ref(kImage104nIA64), Ref(kImage104nX64)},
    {DriverBuild::TalvDrv103, Ref(kImage103Vxd), Ref(kImage103X86), Ref(kImage103IA64), Ref(kImage103X64)},
};

// Compared with GetOsType(0xFFFF): values below kFirstNt take the VxD path, and kWin9x is the only
// such value Install handles.
constexpr uint32_t kWin9x = 16;
constexpr uint32_t kFirstNt = 17;

// A file shorter than the image is what a write cut short left (an older
// version wrote in place): it counts as missing and is written again.
bool ImageMissing(const std::string& path, uint32_t size) {
    std::error_code error;
    const uintmax_t onDisk = std::filesystem::file_size(path, error);
    // A missing file counts as missing. Any other error, such as denied access, counts as present,
    // so nothing is written.
    if (error) return error == std::errc::no_such_file_or_directory;
    // A 20000-byte image over a 12000-byte file is rewritten; a file of the same size or larger is
    // kept.
    return onDisk < size;
}

std::mutex instanceLock;
TLoadDriver* instance = nullptr;

TLoadDriver* CreateOnce(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease, DriverBuild build) {
    // Only the first call's flags and build take effect. A GetIspInstance after GetInstance
    // returns the TalvDrv104 loader.
    std::lock_guard<std::mutex> guard(instanceLock);
    if (instance == nullptr) instance = new TLoadDriver(overwriteFile, stopOnRelease, deleteOnRelease, build);
    return instance;
}

}  // namespace

const char* DriverBuildName(DriverBuild build) {
    switch (build) {
    case DriverBuild::TalvDrv104n:
        return "TalvDrv104n";
    case DriverBuild::TalvDrv103:
        return "TalvDrv103";
    case DriverBuild::TalvDrv104:
        break;
    }
    // Reached by TalvDrv104 and by any value outside the enumeration.
    return "TalvDrv104";
}

TRwDrvData::TRwDrvData(bool plainVariant)
    : TRwDrvData(plainVariant ? DriverBuild::TalvDrv104n : DriverBuild::TalvDrv104) {}

TRwDrvData::TRwDrvData(DriverBuild build) {
    const TOsVersion* os = TOsVersion::GetInstance();
    // Falls back to the first row when the build is absent from the table.
    const BuildImages* images = &kImages[0];
    for (const BuildImages& entry : kImages)
        if (entry.build == build) images = &entry;
    const ImageRef* pick = nullptr;
    // The checks run in order: a pre-NT type picks the VxD, then a non-WOW64 process picks x86,
    // then IA64, then X64. When none applies, image_ and size_ are not assigned, and Install
    // writes no file.
    if (os->GetOsType(0xFFFF) < kFirstNt)
        pick = &images->vxd;
    else if (os->IsNotWow64())
        pick = &images->x86;
    else if (os->IsIA64())
        pick = &images->ia64;
    else if (os->IsX64())
        pick = &images->x64;
    if (pick != nullptr) {
        image_ = pick->data;
        size_ = pick->size;
    }
}

TLoadDriver* TLoadDriver::GetInstance(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease,
                                      bool plainVariant) {
    return CreateOnce(overwriteFile, stopOnRelease, deleteOnRelease,
                      plainVariant ? DriverBuild::TalvDrv104n : DriverBuild::TalvDrv104);
}

TLoadDriver* TLoadDriver::GetIspInstance(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease) {
    return CreateOnce(overwriteFile, stopOnRelease, deleteOnRelease, DriverBuild::TalvDrv103);
}

// Deleting runs the destructor's uninstall; the next GetInstance builds a fresh loader.
void TLoadDriver::FreeInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    delete instance;
    instance = nullptr;
}

TLoadDriver::TLoadDriver(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease, DriverBuild build)
    : data_(std::make_unique<TRwDrvData>(build)),
      overwrite_(overwriteFile),
      stopOnRelease_(stopOnRelease),
      deleteOnRelease_(deleteOnRelease),
      serviceName_(DriverBuildName(build)) {
    // The result may be the invalid handle; the constructor still completes.
    handle_ = Install(serviceName_, data_->GetImage(), data_->GetSize());
}

TLoadDriver::~TLoadDriver() { Uninstall(handle_, serviceName_); }

// Whole or not at all: a write cut short (a full disk) must not leave a file
// that later starts take for the driver.
bool TLoadDriver::WriteImage(const std::string& path, const uint8_t* image, uint32_t size) {
    // Turns errno into the last error so that code reading GetLastError sees why the write failed.
    if (platform::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(image), size))) return true;
    platform::SetLastError(platform::ErrorFromErrno(errno));
    return false;
}

platform::Handle TLoadDriver::OpenDevice(const std::string& devicePath) {
    using namespace platform;
    // Opens only an existing device, so failure here is how Install tells that the driver is not
    // running.
    return CreateFile(devicePath, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kOpenExisting,
                      kFileAttributeNormal);
}

// Starts the service (whose result does not matter: a running driver keeps
// running) and opens its device. `serviceKnown`: open the service rather than
// create it.
platform::Handle TLoadDriver::StartAndOpen(const std::string& devicePath, bool serviceKnown, const std::string& name,
                                           const std::string& filePath) {
    using namespace platform;
    auto manager = ServiceManager::Open(kScManagerAllAccess);
    if (!manager) return kInvalidHandleValue;
    std::unique_ptr<Service> service;
    if (serviceKnown) {
        service = manager->OpenService(name, kServiceAllAccess);
    } else {
        service = manager->CreateService(name, name, kServiceAllAccess, kServiceKernelDriver, kServiceDemandStart,
                                         kServiceErrorNormal, filePath);
        // A service left registered by an earlier run is opened instead of created.
        if (!service && GetLastError() == static_cast<uint32_t>(kErrorServiceExists))
            service = manager->OpenService(name, kServiceAllAccess);
    }
    if (!service) return kInvalidHandleValue;
    service->Start();
    // The service and manager handles are released before the device is opened.
    service.reset();
    manager.reset();
    return OpenDevice(devicePath);
}

platform::Handle TLoadDriver::Install(const std::string& name, const uint8_t* image, uint32_t size) {
    using namespace platform;
    const TOsVersion* os = TOsVersion::GetInstance();
    const uint32_t osType = os->GetOsType(0xFFFF);
    const bool notWow64 = os->IsNotWow64();

    // Any other pre-NT type returns at once: no file is written and no dialog is shown.
    if (osType < kFirstNt && osType != kWin9x) return kInvalidHandleValue;
    std::string filePath, devicePath;
    if (osType == kWin9x) {
        // For TalvDrv104 the file is <system dir>/TalvDrv104.vxd, and the device path is the
        // prefix plus that whole file path. On NT the device path is the prefix plus the name
        // alone.
        filePath = GetSystemDirectory() + "/" + name + ".vxd";
        devicePath = kDevicePrefix + filePath;
    } else {
        // Under WOW64 the file goes to the Windows directory's SysWOW64\Drivers instead of the
        // system directory's Drivers.
        const std::string dir = notWow64 ? GetSystemDirectory() : GetWindowsDirectory() + NativePath("\\SysWOW64");
        filePath = dir + NativePath("\\Drivers\\") + name + ".sys";
        devicePath = kDevicePrefix + name;
    }

    const bool haveImage = image != nullptr && size != 0;
    // Writes only when overwriting is asked for or the file counts as missing, and only if an
    // image exists. Without an image, Install goes on to start whatever file is already there. A
    // failed write returns without a dialog.
    if ((overwrite_ || ImageMissing(filePath, size)) && haveImage && !WriteImage(filePath, image, size))
        return kInvalidHandleValue;

    Handle device = kInvalidHandleValue;
    if (osType == kWin9x) {
        // The VxD is opened with delete-on-close.
        device = CreateFile(devicePath, 0, 0, 0, kFileFlagDeleteOnClose);
    } else {
        device = OpenDevice(devicePath);
        if (device != kInvalidHandleValue) {
            // Already running: start it again (harmless) and open it afresh. When
            // the service cannot be opened the first handle is gone: no device.
            CloseHandle(device);
            device = StartAndOpen(devicePath, true, name, filePath);
        } else {
            device = StartAndOpen(devicePath, false, name, filePath);
        }
    }

    // Every start or open failure, including one on Win9x, shows the error dialog.
    if (device == kInvalidHandleValue) {
        DialogRequest dialog;
        dialog.caption = "Error";
        dialog.text = kLoadErrorText;
        // A file the service manager could not write (a full disk) is named.
        if (osType != kWin9x && !ServiceManager::WriteFailure().empty())
            dialog.text += "\n\nThe driver could not be registered: " + ServiceManager::WriteFailure() + ".";
        dialog.icon = DialogIcon::Error;
        dialog.buttons = kButtonsOk;
        ShowDialog(dialog);
    }
    return device;
}

void TLoadDriver::Uninstall(platform::Handle handle, const std::string& name) {
    using namespace platform;
    // The handle is closed first; pre-NT systems have no service to stop or delete.
    if (handle != kInvalidHandleValue) CloseHandle(handle);
    if (TOsVersion::GetInstance()->GetOsType(0xFFFF) < kFirstNt) return;
    // Stop and delete each open their own manager, so a failed stop does not prevent the delete.
    if (stopOnRelease_) {
        auto manager = ServiceManager::Open(kScManagerAllAccess);
        // With no manager, the service is null and the step is skipped.
        if (auto service = manager ? manager->OpenService(name, kServiceAllAccess) : nullptr)
            service->Control(kServiceControlStop);
    }
    if (deleteOnRelease_) {
        auto manager = ServiceManager::Open(kScManagerAllAccess);
        if (auto service = manager ? manager->OpenService(name, kServiceAllAccess) : nullptr) service->Delete();
    }
}
