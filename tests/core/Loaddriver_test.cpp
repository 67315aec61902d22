/*
 * Tests the loading path behind TReadWrite::GetInstance and TLoadDriver. It covers which driver
 * image is written to which folder, how the service is registered and started, when the single
 * error dialog appears, and how missing, short, damaged or unwritable files are handled. Each test
 * starts from the fixture's empty state folders and default OS identity, which puts the x64 image
 * under kX64Path. Tests that change the identity or the ISP choice rely on the fixture to undo it.
 * Removing the runtime "services" folder clears the running markers, as a restart would, while the
 * state folder keeps the registration.
 */
#include "core/Loaddriver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "core/Readwrite.h"
#include "platform/Drvinterface.h"
#include "platform/Lasterror.h"
#include "platform/Paths.h"
#include "platform/Services.h"
#include "tests/core/Driverfixture.h"
#include "platform/Forkedchild.h"

namespace {

using drivertest::DriverFixture;
using drivertest::FullLength;
using platform::DriverTarget;
using platform::MakeDriverImage;
using platform::ServiceManager;

// Turns an image's bytes into a string so it can be compared with a file's contents.
std::string Bytes(const auto& image) { return std::string(image.begin(), image.end()); }

constexpr const char* kX64Path = "Windows/SysWOW64/Drivers/TalvDrv104.sys";

// Has the image's full length but other bytes, so the loader takes it as damaged rather than as a
// write cut short.
const std::string kDamagedX64 = FullLength(MakeDriverImage("TalvDrv104", DriverTarget::X64, true), "MZ damaged driver");

class LoadDriverTest : public DriverFixture {
protected:
    // Exactly one dialog must have been shown: the load error, with an error icon and an OK button
    // only.
    void ExpectLoadDialog() {
        const auto shown = dialogs_.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Error");
        EXPECT_EQ(shown[0].text,
                  "Driver cannot be loaded, re-install the program may fix the issue, if it happens again, report "
                  "the problem with your system configuration as detail as possible.");
        EXPECT_EQ(shown[0].icon, platform::DialogIcon::Error);
        EXPECT_EQ(shown[0].buttons, platform::kButtonsOk);
    }

    // The driver answers: a port byte comes back through it.
    void ExpectWorkingDriver() {
        SetPort(0x80, 0x3C);
        EXPECT_EQ(TReadWrite::GetInstance()->ReadPortByte(0x80), 0x3C);
    }
};

// On the first run the loader writes the image and registers the service as a demand-start kernel
// driver pointing at that file. It then starts the service and opens it, without a dialog.
TEST_F(LoadDriverTest, FirstRunOn64BitWindowsInstallsStartsAndOpens) {
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_NE(rw->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), Bytes(MakeDriverImage("TalvDrv104", DriverTarget::X64, true)));
    const auto config = ServiceManager::QueryConfig("TalvDrv104");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "TalvDrv104");
    EXPECT_EQ(config->displayName, "TalvDrv104");
    EXPECT_EQ(config->type, platform::kServiceKernelDriver);
    EXPECT_EQ(config->startType, platform::kServiceDemandStart);
    EXPECT_EQ(config->errorControl, platform::kServiceErrorNormal);
    EXPECT_EQ(config->binaryPath, State(kX64Path));
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_TRUE(dialogs_.Shown().empty());
    ExpectWorkingDriver();
}

// After FreeInstance the old handle fails with the invalid-handle error, but the service keeps
// running and the file stays.
TEST_F(LoadDriverTest, ReleaseClosesTheHandleAndLeavesTheServiceRunning) {
    const platform::Handle handle = TReadWrite::GetInstance()->GetHandle();
    TReadWrite::FreeInstance();
    uint32_t returned = 0;
    uint8_t packet[104] = {};
    // A zero packet of envelope size, so any failure comes from the handle and not from the
    // packet's size.
    EXPECT_FALSE(platform::DeviceIoControl(handle, platform::IOCTL_ENVELOPE, packet, 104, packet, 8, &returned, nullptr));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_TRUE(std::filesystem::exists(State(kX64Path)));
}

TEST_F(LoadDriverTest, SecondRunWithTheServiceRunningKeepsTheFileAndOpensAgain) {
    TReadWrite::GetInstance();
    TReadWrite::FreeInstance();
    // The running driver does not need its file again: a changed file stays as it is.
    ASSERT_TRUE(testsupport::WriteFile(State(kX64Path), kDamagedX64));
    EXPECT_NE(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), kDamagedX64);
    EXPECT_TRUE(dialogs_.Shown().empty());
    ExpectWorkingDriver();
}

// With the markers gone but the registration kept, the loader must write the missing file again
// and start the service.
TEST_F(LoadDriverTest, AMissingFileOfARegisteredServiceIsWrittenAgain) {
    TReadWrite::GetInstance();
    TReadWrite::FreeInstance();
    std::filesystem::remove_all(platform::RuntimeDir() + "/services");  // a restart of the machine
    std::filesystem::remove(State(kX64Path));
    EXPECT_NE(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), Bytes(MakeDriverImage("TalvDrv104", DriverTarget::X64, true)));
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_TRUE(dialogs_.Shown().empty());
    ExpectWorkingDriver();
}

// A full-length file with wrong contents is left as it is. The service is registered but not
// running, and one dialog is shown.
TEST_F(LoadDriverTest, ADamagedFileIsKeptAndTheDialogShownOnce) {
    ASSERT_TRUE(testsupport::WriteFile(State(kX64Path), kDamagedX64));
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_EQ(rw->GetHandle(), platform::kInvalidHandleValue);
    ExpectLoadDialog();
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), kDamagedX64);
    EXPECT_TRUE(ServiceManager::QueryConfig("TalvDrv104"));
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));

    // Without a driver every request fails, as the callers expect.
    SetPort(0x80, 0x3C);
    machine_.AddPciFunction(0, 0, 0, drivertest::PciFunction(0x8086, 0x1234, 0x060000));
    Trace();
    // Each request reports failure in its own way: 0xFF, all-ones words, false, a zero TSC and an
    // all-ones CR.
    EXPECT_EQ(rw->ReadPortByte(0x80), 0xFF);
    EXPECT_EQ(rw->ReadPciDword(0, 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(rw->WritePortByte(0x80, 1));
    EXPECT_FALSE(rw->WritePciByte(0, 0, 0, 0x40, 1));
    EXPECT_EQ(rw->ReadMemDword(0xE0000), 0xFFFFFFFFu);
    EXPECT_EQ(rw->ReadTsc(), 0u);
    EXPECT_EQ(rw->ReadCr(0), ~uint64_t{0});
    EXPECT_TRUE(Trace().empty());
    // The failed requests add no further dialog.
    EXPECT_EQ(dialogs_.Shown().size(), 1u);
}

TEST_F(LoadDriverTest, AFailedWriteGivesNoDriverAndNoDialog) {
    // Files may grow to 8 bytes only, as on a full disk: the image write comes out short.
    // Ignored for this test only: a later test counts on the signal killing a writer.
    struct IgnoreFileSizeSignal {
        // With the signal ignored, a write past the limit comes back short instead of ending the
        // process. The struct's destructor restores the old handler.
        void (*old)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~IgnoreFileSizeSignal() { std::signal(SIGXFSZ, old); }
    } ignore;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit drops to 8 bytes; the hard limit is kept so that the old limit can be
    // set back later.
    rlimit limit{8, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_EQ(rw->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_TRUE(dialogs_.Shown().empty());
    // A failed image write registers no service.
    EXPECT_FALSE(ServiceManager::QueryConfig("TalvDrv104"));
    // Nothing is left that a later start could take for the driver.
    const std::filesystem::path folder = std::filesystem::path(State(kX64Path)).parent_path();
    // The folder must be empty, so a partial image that a later start could take for the driver is
    // not left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);

    // Space freed: the next start installs the driver.
    TReadWrite::FreeInstance();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_NE(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), Bytes(MakeDriverImage("TalvDrv104", DriverTarget::X64, true)));
    EXPECT_TRUE(dialogs_.Shown().empty());
    ExpectWorkingDriver();
}

// The state folder on a full disk, with room for the driver file only: the
// service cannot be registered, and the dialog says which file could not be
// written and why.
TEST_F(LoadDriverTest, AFullDiskNamesTheFileThatCouldNotBeWritten) {
    // The lambda reports through a file in `out`, which is read once Join returns 0.
    testsupport::TempDir out;
    ForkedChild start([&](int) {
        std::string why;
        const std::string folder = dirs_.State();
        std::filesystem::create_directories(std::filesystem::path(State(kX64Path)).parent_path());
        // If the folder cannot be made full, the lambda writes a "cannot:" report and the test is
        // skipped.
        if (!testsupport::MakeFolderFull(folder, &why))
            return testsupport::WriteFile(out / "report", "cannot: " + why) ? 0 : 1;
        // One page free: the driver file fits, the service table's file does not.
        const std::string filler = testsupport::FullFolderFiller(folder);
        // Shrinking the filler by 4096 bytes frees exactly one page.
        if (::truncate(filler.c_str(), static_cast<off_t>(std::filesystem::file_size(filler) - 4096)) != 0)
            return 2;
        const bool handle = TReadWrite::GetInstance()->GetHandle() != platform::kInvalidHandleValue;
        const auto shown = dialogs_.Shown();
        const std::string report = std::string("handle ") + (handle ? "yes" : "no") + "\ndialogs " +
                                   std::to_string(shown.size()) + "\n" + (shown.empty() ? "" : shown[0].text);
        TReadWrite::FreeInstance();
        return testsupport::WriteFile(out / "report", report) ? 0 : 1;
    });
    ASSERT_EQ(start.Join(), 0);
    const std::string report = testsupport::ReadFile(out / "report");
    if (report.rfind("cannot: ", 0) == 0) GTEST_SKIP() << "no full folder here: " << report;
    // The dialog text is kLoadErrorText, a blank line, and then the reason: the path of the
    // service table's file and the system's error text.
    EXPECT_EQ(report, std::string("handle no\ndialogs 1\n") + TLoadDriver::kLoadErrorText +
                          "\n\nThe driver could not be registered: the file \"" + State("services/talvdrv104.svc") +
                          "\" could not be written (No space left on device).");
}

// What a write cut short by an older version left (an empty file, or part of
// the image) counts as missing: it is written again, and the driver loads.
TEST_F(LoadDriverTest, AShortFileLeftByAnEarlierStartIsWrittenAgain) {
    // Every case is shorter than the full image, so each one counts as a write cut short.
    const std::string image = Bytes(MakeDriverImage("TalvDrv104", DriverTarget::X64, true));
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"the first half", image.substr(0, image.size() / 2)},
        {"all but the last byte", image.substr(0, image.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round frees the instance and clears the markers, so the loader must start the
        // driver again and look at the file.
        TReadWrite::FreeInstance();
        std::filesystem::remove_all(platform::RuntimeDir() + "/services");  // a restart of the machine
        ASSERT_TRUE(testsupport::WriteFile(State(kX64Path), c.content));
        EXPECT_NE(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
        EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), image);
        EXPECT_TRUE(dialogs_.Shown().empty());
        ExpectWorkingDriver();
    }
}

// The runtime folder still holds the running driver's marker of an earlier
// start while what the state folder kept is gone (its service's registration,
// or the whole folder: removed to start afresh, a new home). The marker is
// stale: the next start registers and loads the driver again, with no dialog.
TEST_F(LoadDriverTest, AStartAfterTheStateFolderWasLostLoadsTheDriverAgain) {
    // An empty `lost` path makes remove_all delete the whole state folder.
    struct Case {
        const char* what;
        const char* lost;  // under the state folder; empty: all of it
    };
    for (const Case& c : {Case{"the service's registration", "services/talvdrv104.svc"}, Case{"the state folder", ""}}) {
        SCOPED_TRACE(c.what);
        TReadWrite::GetInstance();
        TReadWrite::FreeInstance();
        const std::string markers = platform::RuntimeDir() + "/services";
        // The markers must exist here, or the case would not test a stale marker.
        ASSERT_FALSE(std::filesystem::is_empty(markers)) << "the driver runs on after the program";
        std::filesystem::remove_all(platform::StateDir() + "/" + c.lost);
        TReadWrite* rw = TReadWrite::GetInstance();
        EXPECT_NE(rw->GetHandle(), platform::kInvalidHandleValue);
        EXPECT_TRUE(dialogs_.Shown().empty());
        EXPECT_TRUE(ServiceManager::QueryConfig("TalvDrv104"));
        ExpectWorkingDriver();
        // Freed at the end of each round, so the next round starts from a released instance with
        // its markers in place.
        TReadWrite::FreeInstance();
    }
}

TEST_F(LoadDriverTest, StopAndDeleteFlagsRemoveTheServiceAtRelease) {
    {
        // With the second and third flags set, leaving the scope stops the service and removes its
        // registration.
        TLoadDriver loader(false, true, true, DriverBuild::TalvDrv104);
        ASSERT_NE(loader.GetHandle(), platform::kInvalidHandleValue);
        EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
    }
    EXPECT_FALSE(ServiceManager::IsRunning("TalvDrv104"));
    EXPECT_FALSE(ServiceManager::QueryConfig("TalvDrv104"));
    EXPECT_TRUE(std::filesystem::exists(State(kX64Path)));  // the file is never removed
}

TEST_F(LoadDriverTest, TheOverwriteFlagReplacesADamagedFile) {
    ASSERT_TRUE(testsupport::WriteFile(State(kX64Path), kDamagedX64));
    // With the first flag set, the damaged full-length file is replaced by the real image.
    TLoadDriver loader(true, false, false, DriverBuild::TalvDrv104);
    EXPECT_NE(loader.GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State(kX64Path)), Bytes(MakeDriverImage("TalvDrv104", DriverTarget::X64, true)));
}

TEST_F(LoadDriverTest, TheLoaderIsCreatedOnceAndLaterFlagsAreIgnored) {
    // The first call creates the loader. The second call's flags are ignored and it returns the
    // same pointer, and FreeInstance leaves the service running.
    TLoadDriver* first = TLoadDriver::GetInstance(false, false, false, false);
    EXPECT_EQ(TLoadDriver::GetInstance(true, true, true, true), first);
    EXPECT_EQ(first->GetServiceName(), "TalvDrv104");
    TLoadDriver::FreeInstance();
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104"));
}

TEST_F(LoadDriverTest, ThePlainBuildIsAServiceOfItsOwn) {
    // Passing true loads a separate TalvDrv104n service built from the image made with false;
    // TalvDrv104 is never registered.
    TReadWrite* rw = TReadWrite::GetInstance(true);
    EXPECT_TRUE(rw->IsPlainDriver());
    EXPECT_EQ(testsupport::ReadFile(State("Windows/SysWOW64/Drivers/TalvDrv104n.sys")),
              Bytes(MakeDriverImage("TalvDrv104n", DriverTarget::X64, false)));
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv104n"));
    EXPECT_FALSE(ServiceManager::QueryConfig("TalvDrv104"));
    ExpectWorkingDriver();
}

TEST_F(LoadDriverTest, TalvIspLoadsTalvDrv103AndAlwaysSeals) {
    // After SelectIspDriver even a request for the plain driver gets TalvDrv103, and its requests
    // are still sealed.
    TReadWrite::SelectIspDriver();
    TReadWrite* rw = TReadWrite::GetInstance(true);
    EXPECT_FALSE(rw->IsPlainDriver());
    EXPECT_EQ(testsupport::ReadFile(State("Windows/SysWOW64/Drivers/TalvDrv103.sys")),
              Bytes(MakeDriverImage("TalvDrv103", DriverTarget::X64, true)));
    EXPECT_TRUE(ServiceManager::IsRunning("TalvDrv103"));
    ExpectWorkingDriver();
}

// ---------------------------------------------------------------- by Windows

struct WindowsCase {
    const char* name;
    // Passed as it stands to the OS identity's nativeArchitecture.
    uint16_t nativeArchitecture;
    bool wow64;
    const char* file;  // relative to the state folder
    DriverTarget image;
    // Whether a handle is expected; when it is false, exactly one dialog is expected instead.
    bool loads;
};

class LoadDriverByWindowsTest : public LoadDriverTest, public ::testing::WithParamInterface<WindowsCase> {};

// Each case sets Windows 6.1 with its architecture and WOW64 flag. It then checks the folder and
// image target the loader chose, and whether the driver opens.
TEST_P(LoadDriverByWindowsTest, TheImageAndFolderFitTheRunningWindows) {
    const WindowsCase& c = GetParam();
    platform::OsIdentity os;
    os.majorVersion = 6;
    os.minorVersion = 1;
    os.nativeArchitecture = c.nativeArchitecture;
    os.wow64 = c.wow64;
    platform::SetOsIdentity(os);
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_EQ(testsupport::ReadFile(State(c.file)), Bytes(MakeDriverImage("TalvDrv104", c.image, true)));
    EXPECT_EQ(rw->GetHandle() != platform::kInvalidHandleValue, c.loads);
    EXPECT_EQ(dialogs_.Shown().size(), c.loads ? 0u : 1u);
    if (c.loads) ExpectWorkingDriver();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LoadDriverByWindowsTest,
    ::testing::Values(WindowsCase{"x86", 0, false, "Windows/System32/Drivers/TalvDrv104.sys", DriverTarget::X86, true},
                      WindowsCase{"x64_wow64", 9, true, kX64Path, DriverTarget::X64, true},
                      WindowsCase{"ia64_wow64", 6, true, "Windows/SysWOW64/Drivers/TalvDrv104.sys", DriverTarget::IA64,
                                  true},
                      // A process outside WOW64 on 64-bit Windows still gets the x86 image, which cannot start.
                      WindowsCase{"x64_native", 9, false, "Windows/System32/Drivers/TalvDrv104.sys", DriverTarget::X86,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadDriverTest, OtherOldFamiliesGetNoDriverAndNoDialog) {
    platform::OsIdentity os;
    os.platformId = 2;
    os.majorVersion = 4;  // NT 4: family code 0
    platform::SetOsIdentity(os);
    // No driver is attempted: nothing is written under Windows and no dialog appears.
    EXPECT_EQ(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_TRUE(dialogs_.Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(State("Windows")));
}

// ---------------------------------------------------------------- Windows 9x

TEST_F(LoadDriverTest, Windows9xLoadsTheVxdFromTheSystemFolderWithoutAService) {
    // On Windows 9x the VxD image goes to the System folder, and no service table folder is
    // created.
    platform::SetOsIdentity(drivertest::Win9x());
    TReadWrite* rw = TReadWrite::GetInstance();
    EXPECT_NE(rw->GetHandle(), platform::kInvalidHandleValue);
    EXPECT_EQ(testsupport::ReadFile(State("Windows/System/TalvDrv104.vxd")),
              Bytes(MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true)));
    EXPECT_FALSE(std::filesystem::exists(State("services")));
    EXPECT_TRUE(dialogs_.Shown().empty());
}

// A damaged full-length VxD is treated like a damaged .sys file: no handle and the same one
// dialog.
TEST_F(LoadDriverTest, Windows9xWithADamagedVxdShowsTheDialog) {
    platform::SetOsIdentity(drivertest::Win9x());
    ASSERT_TRUE(testsupport::WriteFile(State("Windows/System/TalvDrv104.vxd"),
                                       FullLength(MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true), "damaged")));
    EXPECT_EQ(TReadWrite::GetInstance()->GetHandle(), platform::kInvalidHandleValue);
    ExpectLoadDialog();
}

// This test has no fixture, so it resets the OS identity itself at the end.
TEST(RwDrvDataTest, ThePlainBuildShipsTheMainVxd) {
    platform::SetOsIdentity(drivertest::Win9x());
    TRwDrvData plain(true), main(false), isp(DriverBuild::TalvDrv103);
    const auto vxd = MakeDriverImage("TalvDrv104", DriverTarget::Vxd, true);
    ASSERT_EQ(plain.GetSize(), vxd.size());
    EXPECT_EQ(std::string(plain.GetImage(), plain.GetImage() + plain.GetSize()), Bytes(vxd));
    // The plain and main data objects hand out the same image pointer.
    EXPECT_EQ(plain.GetImage(), main.GetImage());
    // The ISP build's image must parse as a TalvDrv103 VxD.
    const auto info = platform::ParseDriverImage(isp.GetImage(), isp.GetSize());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->build, "TalvDrv103");
    EXPECT_EQ(info->target, DriverTarget::Vxd);
    platform::ResetOsIdentity();
}

}  // namespace
