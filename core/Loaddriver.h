#pragma once
// Installation of the kernel I/O driver: writes the image that fits the running
// Windows into the drivers folder, registers it as a demand-start kernel driver
// service, starts it and opens its device. The driver service name, display
// name, device and file all carry the build's name.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Fileio.h"

enum class DriverBuild { TalvDrv104, TalvDrv104n, TalvDrv103 };

const char* DriverBuildName(DriverBuild build);

// The driver image for the running Windows.
class TRwDrvData {
public:
    explicit TRwDrvData(bool plainVariant);
    explicit TRwDrvData(DriverBuild build);

    const uint8_t* GetImage() const { return image_; }
    uint32_t GetSize() const { return size_; }

private:
    const uint8_t* image_ = nullptr;
    uint32_t size_ = 0;
};

class TLoadDriver {
public:
    // Created on the first call, which loads the driver; later flags are ignored.
    static TLoadDriver* GetInstance(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease,
                                    bool plainVariant);
    // TalvISP's form: always TalvDrv103.
    static TLoadDriver* GetIspInstance(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease);
    static void FreeInstance();

    TLoadDriver(bool overwriteFile, bool stopOnRelease, bool deleteOnRelease, DriverBuild build);
    ~TLoadDriver();
    TLoadDriver(const TLoadDriver&) = delete;
    TLoadDriver& operator=(const TLoadDriver&) = delete;

    // Installs, starts and opens the driver; the device handle or the invalid handle.
    platform::Handle Install(const std::string& name, const uint8_t* image, uint32_t size);
    void Uninstall(platform::Handle handle, const std::string& name);
    platform::Handle GetHandle() const { return handle_; }
    const std::string& GetServiceName() const { return serviceName_; }

    static constexpr const char* kLoadErrorText =
        "Driver cannot be loaded, re-install the program may fix the issue, if it happens again, report the "
        "problem with your system configuration as detail as possible.";

private:
    bool WriteImage(const std::string& path, const uint8_t* image, uint32_t size);
    platform::Handle OpenDevice(const std::string& devicePath);
    platform::Handle StartAndOpen(const std::string& devicePath, bool serviceKnown, const std::string& name,
                                  const std::string& filePath);

    platform::Handle handle_ = platform::kInvalidHandleValue;
    std::unique_ptr<TRwDrvData> data_;
    bool overwrite_;
    bool stopOnRelease_;
    bool deleteOnRelease_;
    std::string serviceName_;
};
