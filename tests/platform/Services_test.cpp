/*
 * Checks the service manager that installs and runs kernel driver images. Services are created
 * through a manager from ServiceManager::Open, and their registrations are kept as files under the
 * state folder. A started driver leaves a marker under the runtime folder, which IsRunning and
 * FindRunningDriver go by. The tests cover case-insensitive and refused names, image checks
 * against the architecture set through SetOsIdentity, the order of stop and delete, and markers
 * whose state is lost.
 */
#include "platform/Services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/Fileio.h"
#include "platform/Lasterror.h"
#include "platform/Osidentity.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/Testsupport.h"

namespace {

using namespace platform;

class ServicesTest : public ::testing::Test {
protected:
    // Tests that call SetOsIdentity would otherwise pass their identity on to the next test.
    void TearDown() override { ResetOsIdentity(); }

    // FindRunningDriver later reports this image's build name and finds it sealed.
    std::string WriteImage(const std::string& name, DriverTarget target) {
        const auto image = MakeDriverImage("TalvDrv104", target, true);
        const std::string path = dirs_.State() + "/" + name;
        testsupport::WriteFile(path, std::string(image.begin(), image.end()));
        return path;
    }

    // Opens a new manager on each call. Returns null when no manager opens or CreateService
    // refuses; the tests then read the refusal's code through GetLastError.
    std::unique_ptr<Service> Create(const std::string& name, const std::string& path) {
        auto manager = ServiceManager::Open(kScManagerAllAccess);
        if (!manager) return nullptr;
        return manager->CreateService(name, name, kServiceAllAccess, kServiceKernelDriver, kServiceDemandStart,
                                      kServiceErrorNormal, path);
    }

    testsupport::ScopedStateDirs dirs_;
};

TEST_F(ServicesTest, ACreatedServiceIsKeptWithItsSettings) {
    const std::string path = WriteImage("drv.sys", DriverTarget::X64);
    ASSERT_TRUE(Create("TalvDrv104", path));
    auto config = ServiceManager::QueryConfig("talvdrv104");  // names are case-insensitive
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "TalvDrv104");
    EXPECT_EQ(config->displayName, "TalvDrv104");
    EXPECT_EQ(config->type, kServiceKernelDriver);
    EXPECT_EQ(config->startType, kServiceDemandStart);
    EXPECT_EQ(config->errorControl, kServiceErrorNormal);
    EXPECT_EQ(config->binaryPath, path);
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
    // The table lives in the state folder, so another manager (process) sees it.
    EXPECT_TRUE(std::filesystem::exists(StateDir() + "/services/talvdrv104.svc"));
    EXPECT_TRUE(ServiceManager::Open(kScManagerAllAccess)->OpenService("TALVDRV104", kServiceAllAccess));
}

TEST_F(ServicesTest, CreatingAnExistingServiceAnswers1073AndOpeningAMissingOne1060) {
    const std::string path = WriteImage("drv.sys", DriverTarget::X64);
    ASSERT_TRUE(Create("TalvDrv104", path));
    // A second create of the same name fails, even with the same settings.
    EXPECT_FALSE(Create("TalvDrv104", path));
    EXPECT_EQ(GetLastError(), kErrorServiceExists);
    EXPECT_FALSE(ServiceManager::Open(kScManagerAllAccess)->OpenService("Other", kServiceAllAccess));
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

TEST_F(ServicesTest, NamesThatCouldLeaveTheTableAreRefused) {
    const std::string path = WriteImage("drv.sys", DriverTarget::X64);
    // The name becomes a file name in the table, as talvdrv104.svc shows, so empty names, slashes,
    // a leading dot and spaces are refused.
    for (const char* name : {"", "../evil", "a/b", ".hidden", "two words"}) {
        EXPECT_FALSE(Create(name, path)) << name;
        EXPECT_EQ(GetLastError(), kErrorInvalidName) << name;
    }
}

// A runtime folder of another user is not used: the driver's running state
// is then this process's own, and the driver runs for it until stopped.
TEST_F(ServicesTest, WithoutARuntimeFolderTheDriverRunsForThisProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const std::string foreign = dirs_.Runtime() + "-of-another-user";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // Handed to another user id, the folder is rejected, and RuntimeDir reports none.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    testsupport::ScopedEnv runtime("TALV_RUNTIME_DIR", foreign);
    ASSERT_EQ(RuntimeDir(), "");

    auto service = Create("TalvDrv104", WriteImage("drv.sys", DriverTarget::X64));
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start());
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    DriverImageInfo info;
    ASSERT_TRUE(FindRunningDriver("TalvDrv104", &info));
    EXPECT_EQ(info.build, "TalvDrv104");
    // Without a runtime folder the running state lives in this process; a second Start still sees
    // it running.
    EXPECT_FALSE(service->Start());
    EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);
    // Nothing of it lands in the other user's folder.
    EXPECT_TRUE(std::filesystem::is_empty(foreign));

    ASSERT_TRUE(service->Control(kServiceControlStop));
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_FALSE(FindRunningDriver("TalvDrv104", &info));
}

TEST_F(ServicesTest, StartLoadsTheImageAndRunsUntilStopped) {
    auto service = Create("TalvDrv104", WriteImage("drv.sys", DriverTarget::X64));
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->Start());
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    DriverImageInfo info;
    ASSERT_TRUE(FindRunningDriver("TalvDrv104", &info));
    EXPECT_EQ(info.build, "TalvDrv104");
    EXPECT_TRUE(info.sealed);

    EXPECT_FALSE(service->Start());
    EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);

    ASSERT_TRUE(service->Control(kServiceControlStop));
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_FALSE(FindRunningDriver("TalvDrv104", &info));
    // A stopped service cannot be stopped again.
    EXPECT_FALSE(service->Control(kServiceControlStop));
    EXPECT_EQ(GetLastError(), kErrorServiceNotActive);
}

TEST_F(ServicesTest, StartFailsForAMissingDamagedOrForeignImage) {
    struct Case {
        const char* what;
        std::string content;  // empty: no file
        uint32_t error;
    };
    const auto x64 = MakeDriverImage("TalvDrv104", DriverTarget::X64, true);
    const auto x86 = MakeDriverImage("TalvDrv104", DriverTarget::X86, true);
    const auto vxd = MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true);
    std::string damaged(x64.begin(), x64.end());
    // Flipping one bit in byte 10 is enough for Start to reject the image.
    damaged[10] ^= 0x40;
    const Case cases[] = {
        {"missing", "", static_cast<uint32_t>(kErrorFileNotFound)},
        {"damaged", damaged, kErrorBadExeFormat},
        {"x86 on x64", std::string(x86.begin(), x86.end()), kErrorBadExeFormat},
        {"vxd on NT", std::string(vxd.begin(), vxd.end()), kErrorBadExeFormat},
        {"text", "not a driver at all", kErrorBadExeFormat},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own service name, Drv0 to Drv4, so registrations do not collide.
        const std::string name = "Drv" + std::to_string(n++);
        const std::string path = dirs_.State() + "/" + name + ".sys";
        if (!c.content.empty()) testsupport::WriteFile(path, c.content);
        auto service = Create(name, path);
        // Create succeeds even for a missing file: the image is checked only when Start loads it.
        ASSERT_TRUE(service) << c.what;
        EXPECT_FALSE(service->Start()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_FALSE(ServiceManager::IsRunning(name)) << c.what;
    }
}

TEST_F(ServicesTest, TheImageMustFitTheMachine) {
    struct Case {
        uint16_t arch;
        DriverTarget target;
    };
    // Each native architecture value is paired with the target it accepts. The name carries the
    // value, so every case registers a new service.
    for (const Case& c : {Case{0, DriverTarget::X86}, Case{6, DriverTarget::IA64}, Case{9, DriverTarget::X64}}) {
        OsIdentity os;
        os.nativeArchitecture = c.arch;
        SetOsIdentity(os);
        const std::string name = "Arch" + std::to_string(c.arch);
        auto service = Create(name, WriteImage(name + ".sys", c.target));
        ASSERT_TRUE(service);
        EXPECT_TRUE(service->Start()) << c.arch;
    }
}

TEST_F(ServicesTest, ARestartStopsEveryServiceButKeepsItsRegistration) {
    ASSERT_TRUE(Create("TalvDrv104", WriteImage("drv.sys", DriverTarget::X64))->Start());
    // A restart empties the runtime folder; the registration stays.
    std::filesystem::remove_all(RuntimeDir() + "/services");
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
    auto service = ServiceManager::Open(kScManagerAllAccess)->OpenService("TalvDrv104", kServiceAllAccess);
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->Start());
}

// The runtime folder keeps its markers while the state folder is lost (removed
// to start afresh, another home): a marker whose service or driver file is
// gone names no running driver, and the driver is loaded again.
TEST_F(ServicesTest, AMarkerWhoseServiceOrFileIsGoneIsStale) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> lose;
    };
    const Case cases[] = {
        {"the state folder removed", [](const std::string&) { std::filesystem::remove_all(StateDir()); }},
        {"the driver file removed", [](const std::string& file) { std::filesystem::remove(file); }},
        {"registered again with another file",
         [this](const std::string&) {
             // The old registration must go before the same name can be registered again, now
             // pointing at other.sys rather than the file the marker was made for.
             std::filesystem::remove_all(StateDir() + "/services");
             ASSERT_TRUE(Create("TalvDrv104", WriteImage("other.sys", DriverTarget::X64)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = WriteImage("drv.sys", DriverTarget::X64);
        ASSERT_TRUE(Create("TalvDrv104", file)->Start());
        const std::string marker = RuntimeDir() + "/services/talvdrv104.run";
        ASSERT_TRUE(std::filesystem::exists(marker));
        c.lose(file);
        DriverImageInfo info;
        // The lookup does not trust a marker whose registration or file is gone, and removes it as
        // stale.
        EXPECT_FALSE(FindRunningDriver("TalvDrv104", &info));
        EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
        EXPECT_FALSE(std::filesystem::exists(marker)) << "a stale marker is removed";
        // Loaded again as a first start loads it.
        const std::string again = WriteImage("drv.sys", DriverTarget::X64);
        auto manager = ServiceManager::Open(kScManagerAllAccess);
        ASSERT_TRUE(manager);
        auto service = manager->CreateService("TalvDrv104", "TalvDrv104", kServiceAllAccess, kServiceKernelDriver,
                                              kServiceDemandStart, kServiceErrorNormal, again);
        // CreateService fails where the registration survived, as when only the driver file was
        // removed, so OpenService is the fallback.
        if (!service) service = manager->OpenService("TalvDrv104", kServiceAllAccess);
        ASSERT_TRUE(service);
        EXPECT_TRUE(service->Start());
        EXPECT_TRUE(FindRunningDriver("TalvDrv104", &info));
        // The next case starts from nothing.
        std::filesystem::remove_all(StateDir());
        std::filesystem::remove_all(RuntimeDir() + "/services");
        // The state folder is made again because WriteImage writes into it.
        std::filesystem::create_directories(dirs_.State());
    }
}

TEST_F(ServicesTest, DeletingARunningServiceWaitsForItsStop) {
    auto service = Create("TalvDrv104", WriteImage("drv.sys", DriverTarget::X64));
    ASSERT_TRUE(service && service->Start());
    // Delete on a running service only marks it. The name cannot be reused until the stop, which
    // then removes the registration.
    ASSERT_TRUE(service->Delete());
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_FALSE(Create("TalvDrv104", dirs_.State() + "/drv.sys"));
    EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
    ASSERT_TRUE(service->Control(kServiceControlStop));
    EXPECT_FALSE(ServiceManager::QueryConfig("TalvDrv104"));

    auto idle = Create("Idle", dirs_.State() + "/drv.sys");
    // An idle service is removed at once, so a second Delete on the same handle finds nothing.
    ASSERT_TRUE(idle && idle->Delete());
    EXPECT_FALSE(ServiceManager::QueryConfig("Idle"));
    EXPECT_FALSE(idle->Delete());
    EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

TEST_F(ServicesTest, TheWindows9xFamilyHasNoServiceManager) {
    OsIdentity os;
    os.platformId = 1;
    os.majorVersion = 4;
    SetOsIdentity(os);
    // An identity of the Windows 9x family leaves no service manager to open.
    EXPECT_FALSE(ServiceManager::Open(kScManagerAllAccess));
}

}  // namespace
