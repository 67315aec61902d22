// The automatic update against simulated controllers in virtual time, with
// the shipped update table and images: what each firmware state leads to
// (judged by the chip's areas and its trace of writes, runs and restarts), and
// the checks that keep unchecked images and unknown chips from being written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "isp/Autoupdate.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Isprig.h"
#include "isp/Operations.h"
#include "isp/Updateini.h"
#include "isp/Updatemark.h"
#include "platform/Machinefolder.h"
#include "sim/isp/Ispimages.h"
#include "support/Otheruser.h"
#include "support/Testsupport.h"

namespace {

using isptest::UsbRig;

const std::string kBoardModel = "TZ390 Lumen";
// What a step says of a controller that a full search did not find, and the
// next step after a controller that went away or misbehaves.
const std::string kGone = "Fail: the controller is gone: a 30 s search found nothing";
const std::string kPowerCycle = "Power the machine off and on, then run the update again";

std::vector<uint8_t> Shipped(const std::string& file) {
    for (const sim::ShippedIspImage& image : sim::ShippedIspImages())
        if (file == image.file) return sim::BuildShippedImage(image);
    return {};
}

bool StartsWith(const std::vector<uint8_t>& area, const std::vector<uint8_t>& image) {
    return !image.empty() && area.size() >= image.size() && std::equal(image.begin(), image.end(), area.begin());
}

// Writes (0xA0 APROM, 0xB3 LDROM, 0xC3 data flash, 0xA1 configuration, 0xA3
// erase) and the run and reset commands, in order; queries and the middle
// packets of a transfer left out.
std::string Trace(const std::vector<uint16_t>& codes) {
    std::string trace;
    for (uint16_t code : codes) {
        const char* name = nullptr;
        switch (code) {
            case 0xA0: name = "AP"; break;
            case 0xB3: name = "LD"; break;
            case 0xC3: name = "DATA"; break;
            case 0xA1: name = "CFG"; break;
            case 0xA3: name = "ERASE"; break;
            case 0xAB: name = "runAP"; break;
            case 0xAC: name = "runLD"; break;
            case 0xAD: name = "reset"; break;
            default: break;
        }
        if (name != nullptr) trace += (trace.empty() ? "" : " ") + std::string(name);
    }
    return trace;
}

// The last line the user reads.
std::string LastLine(const std::string& text) {
    std::string screen;
    for (char c : text) screen += c == '\r' ? '\n' : c;
    while (!screen.empty() && screen.back() == '\n') screen.pop_back();
    const size_t start = screen.rfind('\n');
    return start == std::string::npos ? screen : screen.substr(start + 1);
}

// A result line as the console shows it.
std::string ResultLine(std::string label, const std::string& text) {
    label.resize(25, ' ');
    return label + "         [ " + text + " ]";
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

sim::IspChipSpec Chip(uint32_t apVersion, uint32_t apDate, uint32_t ldVersion, uint32_t ldDate,
                      uint32_t feature = 0, uint32_t deviceId = 0x00012F20) {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.deviceId = deviceId;
    spec.aprom = sim::MakeIspImage(0x400, apVersion, apDate, feature, 1);
    spec.ldrom = sim::MakeIspImage(0x400, ldVersion, ldDate, 0, 2);
    spec.config0 = 0xFFFFFB7E;
    spec.config1 = 0x7A00;
    return spec;
}

sim::IspChipSpec OldLoader() { return Chip(0x00010100, 0x20210601, 0x0100, 0x20200101); }
sim::IspChipSpec OldApplication() { return Chip(0x00010000, 0x20210317, 0x0200, 0x20210601); }

// The machine's mark of the board's update under way: its file name, and its path in `folder`.
std::string BoardMarkName() {
    return "TalvISP-update-" + std::to_string(kUpdateKindBoard) + "-" + GetBoardKey(kBoardModel) + ".pending";
}
std::string BoardMark(const std::string& folder) { return folder + "/" + BoardMarkName(); }

// The shipped table and images in a program folder of the test's own.
class ProgramFolder {
public:
    ProgramFolder() {
        std::string problem;
        EXPECT_TRUE(sim::WriteShippedImages(dir_.Path(), &problem)) << problem;
        table_ = testsupport::ReadFile(TALV_SHIPPED_TABLE);
        EXPECT_FALSE(table_.empty());
        Save();
    }
    std::string Path() const { return dir_.Path() + "/"; }
    std::string Table() const { return dir_ / "UpdateFW.ini"; }
    // Changes one key's line in the table (the first of that text).
    void Replace(const std::string& from, const std::string& to) {
        const size_t at = table_.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        table_.replace(at, from.size(), to);
        Save();
    }
    void Spoil(const std::string& file, size_t size) {
        std::vector<uint8_t> image = Shipped(file);
        image.resize(size);
        ASSERT_TRUE(testsupport::WriteFile(dir_ / file, std::string(image.begin(), image.end())));
    }

private:
    void Save() { ASSERT_TRUE(testsupport::WriteFile(dir_ / "UpdateFW.ini", table_)); }
    testsupport::TempDir dir_;
    std::string table_;
};

void ResetProgram() {
    TUpdateIni::FreeInstance();
    ResetIspOptions();
    IspSession().command.reset();
    IspSession() = TIspSession{};
}

class IspAutoUpdate : public testing::Test {
protected:
    IspAutoUpdate() { StartAfresh(); }
    ~IspAutoUpdate() override { ResetProgram(); }

    sim::IspChip& Board(const sim::IspChipSpec& spec, std::optional<uint16_t> loader = uint16_t{0x01A1}) {
        loader_ = rig_.Install(spec, 0x01A2, loader);
        return loader_->Chip();
    }
    // A new run of the program: nothing of the last one kept in the process.
    void StartAfresh() {
        ResetProgram();
        IspOptions().programFolder = folder_.Path();
    }
    // The "/I 0 /AUTO" run after the program's own connection.
    bool Run() {
        if (!AutoUsbConnect(false)) return false;
        TUpdateIni* table = TUpdateIni::GetInstance(folder_.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        return table->IsLoaded() && !table->IsSectionMissing() && AutoUpdateUsb();
    }
    std::string Screen() {
        std::string out;
        for (char c : rig_.Console().Text()) out += c == '\r' ? '\n' : c;
        return out;
    }

    // The program's own state and the machine's (the mark of an update under
    // way) stay with the test.
    testsupport::ScopedStateDirs dirs_;
    testsupport::TempDir machineDir_;
    testsupport::ScopedEnv machine_{"TALV_MACHINE_STATE_DIR", machineDir_ / "machine"};
    ProgramFolder folder_;
    UsbRig rig_;
    std::shared_ptr<sim::IspUsbLoader> loader_;
};

}  // namespace

TEST(IspUpdateTable, ShippedTableNamesTheShippedImagesWithTheirSums) {
    ProgramFolder folder;
    struct Case {
        int kind;
        std::string key;
    };
    const Case cases[] = {{kUpdateKindBoard, GetBoardKey(kBoardModel)}, {kUpdateKindCard, "0X50421849"},
                          {kUpdateKindCard, "0X50411849"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TUpdateIni::FreeInstance();
        TUpdateIni* table = TUpdateIni::GetInstance(folder.Table(), c.kind, c.key);
        ASSERT_TRUE(table->IsLoaded());
        ASSERT_FALSE(table->IsSectionMissing());
        const _UPDATE_SWITCHES* on = table->GetSwitches();
        EXPECT_TRUE(on->UpdateAP && on->UpdateLD && on->UpdateData);
        const _UPDATE_SECTION& s = *table->GetSection();
        const std::pair<const std::string*, uint32_t> files[] = {
            {&s.ApFile, s.ApChecksum}, {&s.LdFile, s.LdChecksum}, {&s.DataFile, s.DataChecksum},
            {&s.IspFile, s.IspChecksum}};
        for (const auto& [file, sum] : files) {
            fileinfo image;
            ASSERT_TRUE(LoadImageFile(folder.Path() + *file, &image)) << *file;
            EXPECT_EQ(image.checksum, sum) << *file;
        }
        // The versions the table asks for are those the images carry.
        const std::vector<uint8_t> ap = Shipped(s.ApFile);
        ASSERT_GE(ap.size(), 20u);
        EXPECT_EQ(ap[8] | ap[9] << 8 | ap[10] << 16 | uint32_t{ap[11]} << 24, s.ApVersion);
    }
    TUpdateIni::FreeInstance();
}

TEST(IspUpdateTable, BoardKeyIsTheMiddleOfTheModelNamesDigest) {
    // MD5("TZ390 Lumen") = 22B5AC82 EB576A29EC98B988 C4E6E13C (RFC 1321).
    EXPECT_EQ(GetBoardKey("TZ390 Lumen"), "EB576A29EC98B988");
    EXPECT_EQ(GetBoardKey(""), "8F00B204E9800998");  // MD5("") = D41D8CD9 8F00B204E9800998 ECF8427E
}

TEST(IspUpdateTable, MissingTableOrSectionLoadsNothingToDo) {
    testsupport::TempDir dir;
    TUpdateIni::FreeInstance();
    TUpdateIni* table = TUpdateIni::GetInstance(dir / "UpdateFW.ini", kUpdateKindBoard, "0011223344556677");
    EXPECT_FALSE(table->IsLoaded());
    EXPECT_EQ(table->GetSwitches(), nullptr);
    EXPECT_EQ(table->GetSection(), nullptr);
    TUpdateIni::FreeInstance();
    ProgramFolder folder;
    table = TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, "0011223344556677");
    EXPECT_TRUE(table->IsLoaded());
    EXPECT_TRUE(table->IsSectionMissing());
    TUpdateIni::FreeInstance();
}

TEST_F(IspAutoUpdate, EachFirmwareStateLeadsToItsUpdate) {
    struct Case {
        const char* name;
        sim::IspChipSpec chip;
        bool force;
        bool result;
        std::string trace;
        bool apWritten, ldWritten, dataWritten;
    };
    const Case cases[] = {
        {"up to date", Chip(0x00010100, 0x20210601, 0x0200, 0x20210601), false, false, "runLD runAP", false, false,
         false},
        {"forced", Chip(0x00010100, 0x20210601, 0x0200, 0x20210601), true, true,
         "runLD runAP runLD AP reset runLD DATA reset", true, false, true},
        {"old application", Chip(0x00010000, 0x20210317, 0x0200, 0x20210601), false, true,
         "runLD runAP runLD AP reset runLD DATA reset", true, false, true},
        {"old application date", Chip(0x00010100, 0x20210531, 0x0200, 0x20210601), false, true,
         "runLD runAP runLD AP reset runLD DATA reset", true, false, true},
        {"old boot loader", Chip(0x00010100, 0x20210601, 0x0100, 0x20200101), false, true,
         "runLD runAP runLD AP reset CFG LD reset CFG AP reset runLD DATA reset", true, true, true},
        {"stopped in the updater", Chip(0x00000001, 0x20210601, 0x0100, 0x20200101, 0x80000004), false, true,
         "CFG LD reset CFG AP reset runLD DATA reset", true, true, true},
        // An application that answers version 0: nothing is known, nothing is written.
        {"version 0", Chip(0, 0, 0x0200, 0x20210601), false, false, "runLD runAP", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        IspOptions().force = c.force;
        UsbRig rig;
        auto loader = rig.Install(c.chip, 0x01A2, uint16_t{0x01A1});
        sim::IspChip& chip = loader->Chip();
        const std::vector<uint8_t> oldAp = chip.Aprom(), oldLd = chip.Ldrom(), oldData = chip.DataFlash();
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(Trace(chip.Codes()), c.trace);
        EXPECT_EQ(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")), c.apWritten);
        if (!c.apWritten) {
            EXPECT_EQ(chip.Aprom(), oldAp);
        }
        EXPECT_EQ(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")), c.ldWritten);
        if (!c.ldWritten) {
            EXPECT_EQ(chip.Ldrom(), oldLd);
        }
        EXPECT_EQ(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")), c.dataWritten);
        if (!c.dataWritten) {
            EXPECT_EQ(chip.DataFlash(), oldData);
        }
        if (c.ldWritten) {
            EXPECT_EQ(chip.Config1(), 0x7A00u);
        }
        // Whatever was written, a reset starts the application.
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        EXPECT_EQ(rig.Console().Text().find("Retry"), std::string::npos) << rig.Console().Text();
    }
}

TEST_F(IspAutoUpdate, BoardFlowKeepsItsOwnDataFlashStart) {
    folder_.Replace("DATA_CFG=0\n", "DATA_CFG=0x7800\n");  // the board's section comes first
    sim::IspChip& chip = Board(Chip(0x00010100, 0x20210601, 0x0100, 0x20200101));
    ASSERT_TRUE(Run());
    EXPECT_EQ(chip.Config1(), 0x7A00u);
    EXPECT_TRUE(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")));
}

TEST_F(IspAutoUpdate, MismatchedOrTruncatedImagesStopTheUpdateBeforeAnyErase) {
    struct Case {
        const char* name;
        const char* file;
        size_t size;  // 0: keep the image, change the table's sum instead
        std::string line;
    };
    const Case cases[] = {
        {"truncated application", "TalvMB_AP.bin", 0x100, "Checksum mismatch: TalvMB_AP.bin"},
        {"truncated data", "TalvMB_DATA.bin", 0x10, "Checksum mismatch: TalvMB_DATA.bin"},
        {"truncated updater", "TalvMB_ISP.bin", 0x200, "Checksum mismatch: TalvMB_ISP.bin"},
        {"wrong sum in the table", "TalvMB_LD.bin", 0, "Checksum mismatch: TalvMB_LD.bin (0xEF5B, expected 0xEF5C)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgram();
        ProgramFolder folder;
        IspOptions().programFolder = folder.Path();
        if (c.size != 0)
            folder.Spoil(c.file, c.size);
        else
            folder.Replace("LD_CKSUM=0xEF5B", "LD_CKSUM=0xEF5C");
        UsbRig rig;
        auto loader = rig.Install(Chip(0x00010100, 0x20210601, 0x0100, 0x20200101), 0x01A2, uint16_t{0x01A1});
        const std::vector<uint8_t> oldAp = loader->Chip().Aprom(), oldLd = loader->Chip().Ldrom();
        ASSERT_TRUE(AutoUsbConnect(false));
        TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        EXPECT_FALSE(AutoUpdateUsb());
        EXPECT_NE(rig.Console().Text().find(c.line), std::string::npos) << rig.Console().Text();
        EXPECT_EQ(Trace(loader->Chip().Codes()), "runLD runAP");
        EXPECT_EQ(loader->Chip().Aprom(), oldAp);
        EXPECT_EQ(loader->Chip().Ldrom(), oldLd);
    }
}

TEST_F(IspAutoUpdate, ChecksumZeroMeansNoCheck) {
    folder_.Replace("AP_CKSUM=0x037B", "AP_CKSUM=0");
    folder_.Spoil("TalvMB_AP.bin", 0x300);
    sim::IspChip& chip = Board(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601));
    EXPECT_TRUE(Run());
    std::vector<uint8_t> shortImage = Shipped("TalvMB_AP.bin");
    shortImage.resize(0x300);
    EXPECT_TRUE(StartsWith(chip.Aprom(), shortImage));
}

TEST_F(IspAutoUpdate, TableNamesLeavingTheProgramFolderAreRefused) {
    const char* names[] = {"../TalvMB_AP.bin", "/etc/passwd", "sub/../../x.bin", "..\\TalvMB_AP.bin"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string path;
        rig_.Console().Forget();
        EXPECT_FALSE(ResolveTableFile(name, &path));
        EXPECT_EQ(rig_.Console().Text(), std::string("File outside the program folder: ") + name + "\n");
    }
    std::string path;
    EXPECT_TRUE(ResolveTableFile("TalvMB_AP.bin", &path));
    EXPECT_EQ(path, folder_.Path() + "TalvMB_AP.bin");
    EXPECT_TRUE(ResolveTableFile("fw\\TalvMB_AP.bin", &path));
    EXPECT_EQ(path, folder_.Path() + "fw/TalvMB_AP.bin");
    // A link inside the folder that points out of it.
    std::filesystem::create_directory_symlink("/etc", folder_.Path() + "out");
    EXPECT_FALSE(ResolveTableFile("out/passwd", &path));
}

TEST_F(IspAutoUpdate, GenericLoaderIsProgrammedOnlyForKnownChips) {
    struct Case {
        uint32_t deviceId;
        bool result;
    };
    const Case cases[] = {{0x00012F20, true}, {0x00054321, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        StartAfresh();
        UsbRig rig;
        // An old application whose boot loader answers only as the generic one.
        auto loader = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601, 0, c.deviceId), 0x01A2,
                                  std::nullopt);
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(StartsWith(loader->Chip().Aprom(), Shipped("TalvMB_AP.bin")), c.result);
        char line[160];
        std::snprintf(line, sizeof line,
                      "Unknown device on the generic boot loader (Device ID 0x%08X): nothing was written; this program "
                      "updates only its own controllers\n",
                      c.deviceId);
        EXPECT_EQ(rig.Console().Text().find(line) != std::string::npos, !c.result) << rig.Console().Text();
        // Refused as soon as the generic loader answers, before any write.
        if (!c.result) {
            EXPECT_EQ(Trace(loader->Chip().Codes()), "runLD");
        }
    }
}

TEST_F(IspAutoUpdate, ControllerVanishingMidUpdateFailsAndKeepsItsBootLoader) {
    // Where the application write starts, from an undisturbed run.
    size_t firstPacket = 0;
    {
        UsbRig rig;
        auto loader = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601), 0x01A2, uint16_t{0x01A1});
        ASSERT_TRUE(Run());
        const std::vector<uint16_t> codes = loader->Chip().Codes();
        firstPacket = static_cast<size_t>(std::find(codes.begin(), codes.end(), 0xA0) - codes.begin());
        ASSERT_LT(firstPacket, codes.size());
    }
    StartAfresh();
    UsbRig rig;
    auto loader = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601), 0x01A2, uint16_t{0x01A1});
    sim::IspChip& chip = loader->Chip();
    const std::vector<uint8_t> ldrom = chip.Ldrom();
    // Unplugged ten packets into the application: one full search finds
    // nothing, and the flow gives up saying so.
    chip.AddFault({sim::IspFaultKind::Disconnect, static_cast<uint32_t>(firstPacket + 10), 1});
    EXPECT_FALSE(Run());
    EXPECT_NE(rig.Console().Text().find("Fail (0xE2)"), std::string::npos);
    EXPECT_NE(rig.Console().Text().find(ResultLine("Update APROM", kGone)), std::string::npos)
        << rig.Console().Text();
    EXPECT_EQ(rig.Console().Text().find("Retry 2/"), std::string::npos) << rig.Console().Text();
    EXPECT_FALSE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_EQ(chip.Ldrom(), ldrom);
    // Plugged back in, it is its boot loader, and stays so when told to run
    // the half-written application; a plain update rewrites it.
    loader->Reconnect();
    StartAfresh();
    SetUsbIdentity(kIdBoardLoader);
    ASSERT_TRUE(ConnectDevice(true));
    ASSERT_TRUE(CurrentIspCommand()->SyncPackno());
    EXPECT_EQ(CurrentIspCommand()->GetFlashMode(), 0x02u);
    StartAfresh();
    const size_t before = chip.Codes().size();
    rig.Console().Forget();
    EXPECT_TRUE(Run());
    const std::vector<uint16_t> codes = chip.Codes();
    EXPECT_EQ(Trace({codes.begin() + static_cast<long>(before), codes.end()}),
              "runAP runLD AP reset runLD DATA reset");
    EXPECT_NE(rig.Console().Text().find("APROM Need Update ? true"), std::string::npos) << rig.Console().Text();
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_EQ(chip.Ldrom(), ldrom);
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

// Where the request with `code` falls in an undisturbed update of an old
// application, or of the chip given (its `nth` occurrence, from 0).
// Leaves no rig behind: the caller installs its own afterwards.
size_t RequestIndex(const ProgramFolder& folder, uint16_t code, int nth = 0,
                    const sim::IspChipSpec& spec = Chip(0x00010000, 0x20210317, 0x0200, 0x20210601)) {
    UsbRig rig;
    auto loader = rig.Install(spec, 0x01A2, uint16_t{0x01A1});
    ResetProgram();
    IspOptions().programFolder = folder.Path();
    if (!AutoUsbConnect(false)) return 0;
    TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
    if (!AutoUpdateUsb()) return 0;
    const std::vector<uint16_t> codes = loader->Chip().Codes();
    ResetProgram();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code && nth-- == 0) return i;
    return 0;
}

// Images too large for their area stop the update before the chip is
// switched to its boot loader, even with a right sum (zeros added keep it).
TEST_F(IspAutoUpdate, OversizedImagesStopTheUpdateBeforeTheBootLoader) {
    struct Case {
        const char* name;
        const char* file;
        size_t size;
        sim::IspChipSpec chip;
    };
    const Case cases[] = {
        {"boot loader", "TalvMB_LD.bin", 0x1201, Chip(0x00010100, 0x20210601, 0x0100, 0x20200101)},
        {"application", "TalvMB_AP.bin", 0x8001, Chip(0x00010000, 0x20210317, 0x0200, 0x20210601)},
        {"data flash", "TalvMB_DATA.bin", 0x7FFF - 0x7A00 + 1, Chip(0x00010000, 0x20210317, 0x0200, 0x20210601)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgram();
        ProgramFolder folder;
        IspOptions().programFolder = folder.Path();
        folder.Spoil(c.file, c.size);
        UsbRig rig;
        auto loader = rig.Install(c.chip, 0x01A2, uint16_t{0x01A1});
        sim::IspChip& chip = loader->Chip();
        const std::vector<uint8_t> oldAp = chip.Aprom(), oldLd = chip.Ldrom(), oldData = chip.DataFlash();
        ASSERT_TRUE(AutoUsbConnect(false));
        TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        EXPECT_FALSE(AutoUpdateUsb());
        EXPECT_NE(rig.Console().Text().find(std::string("Image too large: ") + c.file), std::string::npos)
            << rig.Console().Text();
        // Only the version probes ran: nothing erased, the application still runs.
        EXPECT_EQ(Trace(chip.Codes()), "runLD runAP");
        EXPECT_EQ(chip.Aprom(), oldAp);
        EXPECT_EQ(chip.Ldrom(), oldLd);
        EXPECT_EQ(chip.DataFlash(), oldData);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    }
}

// A controller that drops off the bus in the middle of a write and comes
// back half a second later: the next try finds it again and the update ends
// whole.
TEST_F(IspAutoUpdate, DropMidWriteIsRetriedOnTheDeviceFoundAgain) {
    const size_t firstPacket = RequestIndex(folder_, 0xA0);
    ASSERT_GT(firstPacket, 0u);
    IspOptions().programFolder = folder_.Path();
    UsbRig rig;
    sim::IspChip& chip = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601))->Chip();
    sim::IspFault drop{sim::IspFaultKind::Disconnect, static_cast<uint32_t>(firstPacket + 10), 1};
    drop.backMs = 500;
    chip.AddFault(drop);
    EXPECT_TRUE(Run()) << rig.Console().Text();
    EXPECT_NE(rig.Console().Text().find("Retry 1/20\n"), std::string::npos);
    EXPECT_EQ(rig.Console().Text().find("Retry 3/20\n"), std::string::npos) << rig.Console().Text();
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

// A data-flash write cut off for good: the next start, finding every version
// current, still writes the data flash again.
TEST_F(IspAutoUpdate, CutOffDataFlashIsWrittenAgainByTheNextRun) {
    const size_t firstData = RequestIndex(folder_, 0xC3);
    ASSERT_GT(firstData, 0u);
    IspOptions().programFolder = folder_.Path();
    UsbRig rig;
    auto loader = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601));
    sim::IspChip& chip = loader->Chip();
    // Gone after the first data packet (which erased the area).
    chip.AddFault({sim::IspFaultKind::Disconnect, static_cast<uint32_t>(firstData + 1), 1});
    EXPECT_FALSE(Run());
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_FALSE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));

    loader->Reconnect();
    StartAfresh();
    rig.Console().Forget();
    EXPECT_TRUE(Run()) << rig.Console().Text();
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    EXPECT_EQ(rig.Console().Text().find("Update APROM"), std::string::npos) << rig.Console().Text();

    // Written whole, it leaves nothing for the run after.
    StartAfresh();
    rig.Console().Forget();
    EXPECT_FALSE(Run());
    EXPECT_NE(rig.Console().Text().find("Firmware is up to date: nothing to update\n"), std::string::npos)
        << rig.Console().Text();
}

// A command lost as the chip drops off the bus for a moment (it keeps running
// what it ran): the flow sends it again. The boot loader's run command in the
// probe and the last restart, each lost once, leave the update whole.
TEST_F(IspAutoUpdate, LostRunCommandOrRestartIsSentAgain) {
    const uint16_t codes[] = {0xAC, 0xAD};
    for (uint16_t code : codes) {
        SCOPED_TRACE(code);
        StartAfresh();
        UsbRig rig;
        sim::IspChip& chip = rig.Install(OldApplication())->Chip();
        // The probe's first run-LDROM command; the second reset, after the data flash.
        sim::IspFault drop{sim::IspFaultKind::Disconnect, code == 0xAD ? 1u : 0u, 1};
        drop.backMs = 500;
        drop.code = code;
        chip.AddFault(drop);
        EXPECT_TRUE(Run()) << rig.Console().Text();
        EXPECT_EQ(rig.Console().Text().find("does not switch"), std::string::npos) << rig.Console().Text();
        EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_FALSE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        chip.PowerCycle();
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    }
}

// The last restart does not take, nor does any run-APROM command sent after
// it: the flow ends with the chip in its boot loader, which is a failure
// however well every write went. Its configuration starts the application,
// so the next power-on does, as the closing line says.
TEST_F(IspAutoUpdate, ChipLeftInItsBootLoaderIsAFailure) {
    const size_t lastReset = RequestIndex(folder_, 0xAD, 1);
    ASSERT_GT(lastReset, 0u);
    IspOptions().programFolder = folder_.Path();
    UsbRig rig;
    sim::IspChip& chip = rig.Install(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601))->Chip();
    sim::IspFault drop{sim::IspFaultKind::Disconnect, static_cast<uint32_t>(lastReset), 1};
    drop.backMs = 500;
    chip.AddFault(drop);
    // The probe's run-APROM command passes; every one after it is lost.
    sim::IspFault lost{sim::IspFaultKind::Disconnect, 1, 0};
    lost.backMs = 500;
    lost.code = 0xAB;
    chip.AddFault(lost);
    EXPECT_FALSE(Run());
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);
    EXPECT_NE(rig.Console().Text().find("The controller is still in its boot loader"), std::string::npos)
        << rig.Console().Text();
    EXPECT_EQ(LastLine(rig.Console().Text()),
              "Update stopped before its end: every image is written; its application is not yet seen running. " +
                  kPowerCycle);
    EXPECT_EQ(testsupport::ReadFile(BoardMark(machineDir_ / "machine")), "written\n");
    chip.PowerCycle();
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

TEST_F(IspAutoUpdate, MissingDataImageFailsAfterEveryRetry) {
    folder_.Replace("DATA_CKSUM=0xF999", "DATA_CKSUM=0");
    folder_.Replace("DATA_FILE=TalvMB_DATA.bin", "DATA_FILE=gone.bin");
    sim::IspChip& chip = Board(Chip(0x00010000, 0x20210317, 0x0200, 0x20210601));
    EXPECT_FALSE(Run());
    EXPECT_NE(rig_.Console().Text().find("Retry 20/20\n"), std::string::npos);
    EXPECT_EQ(rig_.Console().Text().find("Retry 21/"), std::string::npos);
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    // Tries cannot bring the file back: the last line says which file to put there.
    EXPECT_EQ(LastLine(rig_.Console().Text()),
              "Update stopped before its end: its application is written, its data flash is not. Replace the image "
              "file gone.bin, then run the update again");
}

namespace {

// A card whose chip sits on line 1 at 0x6C, with the card key of the shipped table.
struct CardRig {
    explicit CardRig(const sim::IspChipSpec& spec)
        : cards({vgatest::CardSpec{"A", 0x03, 8, 0x50421849}}), chip(std::make_shared<sim::IspChip>(spec)) {
        cards.Attach(0, 0x6C, std::make_shared<sim::IspI2cLoader>(chip));
    }
    bool Run(const std::string& table) {
        IspSession().interfaceKind = kIfAdlLine1;
        if (!ConnectDevice(true)) return false;
        TUpdateIni* ini = TUpdateIni::GetInstance(table, kUpdateKindCard, "0X" + GetCardKey());
        return ini->IsLoaded() && !ini->IsSectionMissing() && AutoUpdateVga();
    }
    testsupport::ScopedStateDirs dirs;
    testsupport::ScopedVirtualClock clock;
    isptest::ConsoleCapture console;
    vgatest::McuCards cards;
    std::shared_ptr<sim::IspChip> chip;
};

sim::IspChipSpec OldCard() { return Chip(0x0100, 0x20200601, 0x0100, 0x20200101, 0, 0x00D48750); }

}  // namespace

// The display library's adapters are enumerated once per process: each card test stands alone.
TEST(IspCardUpdate, OldCardGetsEverythingAndItsOwnDataFlashStart) {
    ResetProgram();
    ProgramFolder folder;
    IspOptions().programFolder = folder.Path();
    folder.Replace("[VGA_NUC121]\nEnable=1", "[VGA_NUC121]\nDATA_CFG=0x7800\nEnable=1");
    CardRig rig(OldCard());
    EXPECT_TRUE(rig.Run(folder.Table()));
    EXPECT_EQ(Trace(rig.chip->Codes()),
              "runLD runAP runLD AP reset CFG runAP LD reset CFG runLD AP reset runLD DATA reset");
    EXPECT_TRUE(StartsWith(rig.chip->Aprom(), Shipped("TalvVGA_AP.bin")));
    EXPECT_TRUE(StartsWith(rig.chip->Ldrom(), Shipped("TalvVGA_LD.bin")));
    EXPECT_TRUE(StartsWith(rig.chip->DataFlash(), Shipped("TalvVGA_DATA.bin")));
    EXPECT_EQ(rig.chip->Config1(), 0x7800u);
    ResetProgram();
}

TEST(IspCardUpdate, UnfinishedApplicationIsWrittenAgain) {
    ResetProgram();
    ProgramFolder folder;
    IspOptions().programFolder = folder.Path();
    // A current card whose application write was cut off after its first
    // packet: the boot loader's version (0x0200) is above the table's
    // application version (0x0103), so only the chip's staying in its boot
    // loader tells that the application is missing.
    sim::IspChipSpec spec = Chip(0x0103, 0x20210701, 0x0200, 0x20210701, 0, 0x00D48750);
    CardRig rig(spec);
    const std::vector<uint8_t> image = Shipped("TalvVGA_AP.bin");
    auto send = [&rig](std::vector<uint8_t> packet) {
        packet.resize(64);
        return rig.chip->Handle(packet.data(), 2);
    };
    send({0xAC, 0x00, 0x01, 0x00});
    std::vector<uint8_t> first = {0xA0, 0x00, 0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(image.size()),
                                  static_cast<uint8_t>(image.size() >> 8)};
    first.insert(first.end(), image.begin(), image.begin() + 4);
    ASSERT_TRUE(send(first).reply);
    rig.chip->PowerCycle();
    ASSERT_EQ(rig.chip->Running(), sim::IspRunning::Ldrom);
    const std::vector<uint8_t> ldrom = rig.chip->Ldrom();
    const size_t before = rig.chip->Codes().size();

    EXPECT_TRUE(rig.Run(folder.Table()));
    const std::vector<uint16_t> codes = rig.chip->Codes();
    EXPECT_EQ(Trace({codes.begin() + static_cast<long>(before), codes.end()}),
              "runAP runLD runLD CFG runLD AP reset runLD CFG runLD DATA reset");
    EXPECT_TRUE(StartsWith(rig.chip->Aprom(), image));
    EXPECT_TRUE(StartsWith(rig.chip->DataFlash(), Shipped("TalvVGA_DATA.bin")));
    EXPECT_EQ(rig.chip->Ldrom(), ldrom);
    rig.chip->PowerCycle();
    EXPECT_EQ(rig.chip->Running(), sim::IspRunning::Aprom);
    ResetProgram();
}

TEST(IspCardUpdate, ConfigurationThatDoesNotTakeEndsTheFlowBeforeTheBootLoader) {
    ResetProgram();
    ProgramFolder folder;
    IspOptions().programFolder = folder.Path();
    CardRig rig(OldCard());
    // Run once to learn where the first configuration write starts (sync,
    // device id, sync, write), then put the card back as it was.
    const std::vector<uint16_t> configStep = {0xA4, 0xB1, 0xA4, 0xA1};
    const std::string saved = rig.chip->SaveState();
    ASSERT_TRUE(rig.Run(folder.Table()));
    const std::vector<uint16_t> codes = rig.chip->Codes();
    auto at = std::search(codes.begin(), codes.end(), configStep.begin(), configStep.end());
    ASSERT_NE(at, codes.end());
    const auto requestsBefore = static_cast<uint32_t>(at - codes.begin());

    ResetProgram();
    IspOptions().programFolder = folder.Path();
    ASSERT_TRUE(rig.chip->LoadState(saved));
    const size_t taken = rig.chip->Codes().size();
    // Each of the 21 attempts fails at its first request; later requests are answered.
    rig.chip->AddFault({sim::IspFaultKind::NoReply, requestsBefore, 21});
    rig.console->Forget();
    EXPECT_FALSE(rig.Run(folder.Table()));
    const std::vector<uint16_t> all = rig.chip->Codes();
    const std::vector<uint16_t> after(all.begin() + static_cast<long>(taken), all.end());
    EXPECT_EQ(Trace(after), "runLD runAP runLD AP reset");
    EXPECT_NE(rig.console->Text().find("Retry 20/20\n"), std::string::npos);
    EXPECT_FALSE(StartsWith(rig.chip->Ldrom(), Shipped("TalvVGA_LD.bin")));
    EXPECT_TRUE(StartsWith(rig.chip->Aprom(), Shipped("TalvVGA_ISP.bin")));
    ResetProgram();
}

// Every configuration write of the card flow that fails (no answer to any of
// its tries) ends the flow there: nothing after it is written or run.
TEST(IspCardUpdate, FailedConfigurationWriteEndsTheFlowWhereverItComes) {
    struct Case {
        const char* name;
        sim::IspChipSpec chip;
        int nth;            // the configuration write that fails
        std::string trace;  // what the chip is sent up to there
        bool apWritten, ldWritten;
    };
    // A current boot loader and an old application: the application alone.
    const sim::IspChipSpec oldApplication = Chip(0x0100, 0x20200601, 0x0200, 0x20210701, 0, 0x00D48750);
    const Case cases[] = {
        {"before the application", oldApplication, 0, "runLD runAP runLD", false, false},
        {"after the application", oldApplication, 1, "runLD runAP runLD CFG runLD AP reset runLD", true, false},
        {"after the boot loader", OldCard(), 1, "runLD runAP runLD AP reset CFG runAP LD reset", false, true},
    };
    ResetProgram();
    ProgramFolder folder;
    // The mark of a flow that stops stays with the test.
    testsupport::TempDir machineDir;
    testsupport::ScopedEnv machine{"TALV_MACHINE_STATE_DIR", machineDir / "machine"};
    CardRig rig(OldCard());
    const std::vector<uint16_t> configStep = {0xA4, 0xB1, 0xA4, 0xA1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = sim::IspChip(c.chip).SaveState();
        // An undisturbed run tells where the configuration write starts
        // (sync, device id, sync, write); then the card is put back.
        ResetProgram();
        IspOptions().programFolder = folder.Path();
        ASSERT_TRUE(rig.chip->LoadState(start));
        size_t taken = rig.chip->Codes().size();
        ASSERT_TRUE(rig.Run(folder.Table()));
        const std::vector<uint16_t> clean = rig.chip->Codes();
        auto at = clean.begin() + static_cast<long>(taken);
        for (int i = 0; i <= c.nth; ++i) {
            if (i > 0) ++at;
            at = std::search(at, clean.end(), configStep.begin(), configStep.end());
            ASSERT_NE(at, clean.end());
        }
        const auto requestsBefore = static_cast<uint32_t>(at - clean.begin() - static_cast<long>(taken));

        ResetProgram();
        IspOptions().programFolder = folder.Path();
        ASSERT_TRUE(rig.chip->LoadState(start));
        taken = rig.chip->Codes().size();
        // No request of any of the 21 tries is answered (sync, device id, sync, write).
        rig.chip->AddFault({sim::IspFaultKind::NoReply, requestsBefore, 4 * 21});
        rig.console->Forget();
        EXPECT_FALSE(rig.Run(folder.Table()));
        rig.chip->ClearFaults();
        const std::vector<uint16_t> all = rig.chip->Codes();
        // Up to there, then the configuration write's tries alone.
        std::string trace = Trace({all.begin() + static_cast<long>(taken), all.end()});
        EXPECT_EQ(trace.substr(0, c.trace.size()), c.trace);
        trace.erase(0, c.trace.size());
        for (size_t cfg; (cfg = trace.find(" CFG")) != std::string::npos;) trace.erase(cfg, 4);
        EXPECT_EQ(trace, "");
        EXPECT_NE(rig.console->Text().find("Retry 20/20\n"), std::string::npos);
        EXPECT_EQ(StartsWith(rig.chip->Aprom(), Shipped("TalvVGA_AP.bin")), c.apWritten);
        EXPECT_EQ(StartsWith(rig.chip->Ldrom(), Shipped("TalvVGA_LD.bin")), c.ldWritten);
        EXPECT_FALSE(StartsWith(rig.chip->DataFlash(), Shipped("TalvVGA_DATA.bin")));
    }
    ResetProgram();
}

// A card whose every write ended but whose flash-mode answers were lost at
// the end keeps the mark; the next run finds it running its new application
// and clears the mark, writing nothing again.
TEST(IspCardUpdate, MarkLeftAfterEveryWriteEndedIsClearedWithoutWritingAgain) {
    ResetProgram();
    ProgramFolder folder;
    testsupport::TempDir machineDir;
    testsupport::ScopedEnv machine{"TALV_MACHINE_STATE_DIR", machineDir / "machine"};
    CardRig rig(OldCard());
    const std::string start = rig.chip->SaveState();
    IspOptions().programFolder = folder.Path();
    ASSERT_TRUE(rig.Run(folder.Table()));
    const std::vector<uint16_t> clean = rig.chip->Codes();
    const auto lastQuery = static_cast<uint32_t>(
        std::find(clean.rbegin(), clean.rend(), uint16_t{0xCA}).base() - clean.begin() - 1);

    ResetProgram();
    IspOptions().programFolder = folder.Path();
    ASSERT_TRUE(rig.chip->LoadState(start));
    rig.chip->AddFault({sim::IspFaultKind::NoReply, lastQuery - 1, 12});
    EXPECT_FALSE(rig.Run(folder.Table()));
    rig.chip->ClearFaults();
    EXPECT_TRUE(StartsWith(rig.chip->DataFlash(), Shipped("TalvVGA_DATA.bin")));
    EXPECT_FALSE(std::filesystem::is_empty(machineDir / "machine"));

    ResetProgram();
    IspOptions().programFolder = folder.Path();
    const size_t taken = rig.chip->Codes().size();
    rig.console->Forget();
    EXPECT_TRUE(rig.Run(folder.Table())) << rig.console->Text();
    const std::vector<uint16_t> all = rig.chip->Codes();
    EXPECT_EQ(Trace({all.begin() + static_cast<long>(taken), all.end()}), "runLD runAP");
    EXPECT_TRUE(std::filesystem::is_empty(machineDir / "machine"));
    EXPECT_EQ(rig.chip->Running(), sim::IspRunning::Aprom);
    ResetProgram();
}

// Real controllers come back seconds after a restart, at a moment nobody
// knows and under whichever identity they boot as: every restart of the
// whole update (updater, boot loader, application, data flash) is waited for.
TEST_F(IspAutoUpdate, ControllerThatComesBackSecondsLaterIsUpdatedWhole) {
    const uint32_t delays[] = {4000, 4500, 5000, 9000};
    for (uint32_t delay : delays) {
        SCOPED_TRACE(delay);
        StartAfresh();
        UsbRig rig;
        sim::IspChip& chip = rig.Install(OldLoader(), 0x01A2, uint16_t{0x01A1}, nullptr, delay)->Chip();
        EXPECT_TRUE(Run()) << rig.Console().Text();
        EXPECT_TRUE(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")));
        EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        const std::string last = LastLine(rig.Console().Text());
        EXPECT_EQ(last.rfind("Update Data", 0), 0u) << last;
        EXPECT_TRUE(EndsWith(last, "100% ]")) << last;
        EXPECT_EQ(rig.Console().Text().find("Fail"), std::string::npos) << rig.Console().Text();
    }
}

// A controller slow to re-enumerate after every run command and reset. Up to
// the 30 s the README names (twelve to twenty seconds late), it is updated
// whole, its mark cleared, and the next run finds nothing to do. Later than
// that, it is lost after the first run command, before anything is written:
// the run names it too slow and says what to do, and a run at the usual pace
// mends it.
TEST_F(IspAutoUpdate, ControllerSlowToReenumerateAfterEachRestart) {
    struct Case {
        uint32_t delay;
        bool result;
        std::string lines;  // the closing lines of a run that fails
    };
    const Case cases[] = {
        {12000, true, ""},
        {15000, true, ""},
        {20000, true, ""},
        {40000, false,
         "The controller did not come back within 30 s of its restart: it is too slow, or gone\n"
         "Nothing was written. " + kPowerCycle + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        StartAfresh();
        UsbRig rig;
        auto loader = rig.Install(OldLoader(), 0x01A2, uint16_t{0x01A1}, nullptr, c.delay);
        sim::IspChip& chip = loader->Chip();
        const std::vector<uint8_t> oldLd = chip.Ldrom(), oldAp = chip.Aprom();
        EXPECT_EQ(Run(), c.result) << rig.Console().Text();
        if (!c.result) {
            EXPECT_TRUE(EndsWith(rig.Console().Text(), c.lines)) << rig.Console().Text();
            EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);
            EXPECT_EQ(chip.Ldrom(), oldLd);
            EXPECT_EQ(chip.Aprom(), oldAp);
            // Back at the usual pace, the next run writes it all.
            rig.Hid().Clock().Advance(c.delay);
            loader->SetReenumerateMs(500);
            StartAfresh();
            rig.Console().Forget();
            EXPECT_TRUE(Run()) << rig.Console().Text();
        }
        EXPECT_TRUE(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")));
        EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u) << std::hex << chip.Config0();
        EXPECT_EQ(chip.Config1(), 0x7A00u);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        EXPECT_FALSE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));

        const size_t taken = chip.Codes().size();
        StartAfresh();
        rig.Console().Forget();
        EXPECT_FALSE(Run());
        EXPECT_EQ(LastLine(rig.Console().Text()), "Firmware is up to date: nothing to update");
        const std::vector<uint16_t> codes = chip.Codes();
        EXPECT_EQ(Trace({codes.begin() + static_cast<long>(taken), codes.end()}), "runLD runAP");
    }
}

// Every write ended, but the last restart was never seen: the mark stays. The
// next run finds the images in place and the application running, and clears
// the mark without writing anything again.
TEST_F(IspAutoUpdate, MarkLeftAfterEveryWriteEndedIsClearedWithoutWritingAgain) {
    const size_t lastReset = RequestIndex(folder_, 0xAD, 1);
    ASSERT_GT(lastReset, 0u);
    IspOptions().programFolder = folder_.Path();
    UsbRig rig;
    auto loader = rig.Install(OldApplication());
    sim::IspChip& chip = loader->Chip();
    chip.AddFault({sim::IspFaultKind::Disconnect, static_cast<uint32_t>(lastReset), 1});
    EXPECT_FALSE(Run());
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_TRUE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));

    loader->Reconnect();
    const size_t taken = chip.Codes().size();
    StartAfresh();
    rig.Console().Forget();
    EXPECT_TRUE(Run()) << rig.Console().Text();
    const std::vector<uint16_t> codes = chip.Codes();
    EXPECT_EQ(Trace({codes.begin() + static_cast<long>(taken), codes.end()}), "runAP runLD runAP");
    EXPECT_EQ(rig.Console().Text().find("Update Data"), std::string::npos) << rig.Console().Text();
    // One line says what the run found and did.
    EXPECT_EQ(LastLine(rig.Console().Text()),
              "Update finished: the last update's writes had all ended; the controller runs its application");
    EXPECT_FALSE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);

    StartAfresh();
    rig.Console().Forget();
    EXPECT_FALSE(Run());
    EXPECT_EQ(LastLine(rig.Console().Text()), "Firmware is up to date: nothing to update");
}

namespace {

// Every image current, CONFIG0 left starting the boot loader (an update cut
// off between the boot loader's two configuration writes), CONFIG1 the
// board's own: the chip boots its boot loader at every power-on.
sim::IspChipSpec CurrentBootingItsLoader() {
    sim::IspChipSpec spec = Chip(0x00010100, 0x20210601, 0x0200, 0x20210601);
    spec.config0 = kConfig0BeforeLdrom;
    spec.config1 = 0x7800;
    return spec;
}

// Sends the chip from its boot loader to its application, as something
// outside the programmer may.
void StartApplication(UsbRig& rig) {
    std::unique_ptr<ISPLdCMD> command = rig.Open(kIdBoardLoader);
    ASSERT_TRUE(command->SyncPackno());
    ASSERT_TRUE(command->RunAprom(-1));
    command.reset();
    rig.Hid().Clock().Advance(1000);
}

}  // namespace

// Such a chip is never up to date. With no mark, or a "written" one left (or
// planted), the run sets CONFIG0 back (CONFIG1 kept), sees the application
// start, clears the mark, says so in one line and ends with exit code 0 (it
// wrote the configuration); then the next run finds nothing to do. The
// configuration is the boot loader's answer from the probe, or read where it
// is answered (an application may not).
TEST_F(IspAutoUpdate, ConfigurationStartingTheBootLoaderIsSetBack) {
    struct Case {
        const char* name;
        bool markWritten;  // a "written" mark; else none
        bool running;      // the chip runs its application when the run starts
        bool updateLd;     // the table checks the boot loader, so the probe visits it
        bool readsConfig;  // the application answers the configuration read
        std::string trace;
        std::string found;
    };
    const Case cases[] = {
        {"no mark", false, false, true, true, "runAP runLD CFG runAP", "every image was current"},
        {"written mark", true, false, true, true, "runAP runLD CFG runAP", "the last update's writes had all ended"},
        {"running, the boot loader not checked, the read left to the boot loader", false, true, false, false,
         "runLD CFG runAP", "every image was current"},
        {"running, the boot loader not checked, the application reads", false, true, false, true, "runLD CFG runAP",
         "every image was current"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgram();
        ProgramFolder folder;
        IspOptions().programFolder = folder.Path();
        if (!c.updateLd) folder.Replace("UpdateLD=1", "UpdateLD=0");
        if (c.markWritten) {
            TUpdateMark mark(BoardMarkName());
            ASSERT_TRUE(mark.MakeWritten()) << mark.Problem();
        }
        sim::IspChipSpec spec = CurrentBootingItsLoader();
        spec.applicationReadsConfig = c.readsConfig;
        UsbRig rig;
        sim::IspChip& chip = rig.Install(spec)->Chip();
        if (c.running) StartApplication(rig);
        ASSERT_EQ(chip.Running(), c.running ? sim::IspRunning::Aprom : sim::IspRunning::Ldrom);
        const size_t taken = chip.Codes().size();
        ASSERT_TRUE(AutoUsbConnect(false));
        TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        EXPECT_TRUE(AutoUpdateUsb()) << rig.Console().Text();
        const std::vector<uint16_t> codes = chip.Codes();
        EXPECT_EQ(Trace({codes.begin() + static_cast<long>(taken), codes.end()}), c.trace);
        EXPECT_EQ(LastLine(rig.Console().Text()),
                  "Update finished: " + c.found +
                      "; CONFIG0 0xF7FFFBFE started the boot loader at power-on and is set back; the controller runs "
                      "its application");
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u) << std::hex << chip.Config0();
        EXPECT_EQ(chip.Config1(), 0x7800u);
        EXPECT_FALSE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        chip.PowerCycle();
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);

        ResetProgram();
        IspOptions().programFolder = folder.Path();
        rig.Console().Forget();
        ASSERT_TRUE(AutoUsbConnect(false));
        TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        EXPECT_FALSE(AutoUpdateUsb());
        EXPECT_EQ(LastLine(rig.Console().Text()), "Firmware is up to date: nothing to update");
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        ResetProgram();
    }
}

// The same chip with its update's mark still "under way": the configuration
// read before the data flash is asked again when its answer is lost once. One
// that never gets an answer ends the run before the data flash, the mark and
// the chip as they were, saying why, what the chip holds and what to do; the
// run after it sets CONFIG0 back and writes the data flash, and the chip
// starts its application at its next power-on.
TEST_F(IspAutoUpdate, ConfigurationReadBeforeTheDataFlashNeedsAnAnswer) {
    // How many configuration reads an undisturbed run makes before the one
    // that comes before its configuration write.
    size_t readsBefore = 0;
    {
        UsbRig rig;
        sim::IspChip& chip = rig.Install(CurrentBootingItsLoader())->Chip();
        TUpdateMark mark(BoardMarkName());
        ASSERT_TRUE(mark.Make());
        ASSERT_TRUE(Run()) << rig.Console().Text();
        const std::vector<uint16_t> codes = chip.Codes();
        const auto write = std::find(codes.begin(), codes.end(), uint16_t{0xA1});
        ASSERT_NE(write, codes.end());
        readsBefore = static_cast<size_t>(std::count(codes.begin(), write, uint16_t{0xA2})) - 1;
    }
    struct Case {
        const char* name;
        uint32_t times;  // 0: for good
        bool result;
    };
    const Case cases[] = {{"lost once", 1, true}, {"never answered", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        TUpdateMark mark(BoardMarkName());
        ASSERT_TRUE(mark.Make());
        UsbRig rig;
        sim::IspChip& chip = rig.Install(CurrentBootingItsLoader())->Chip();
        sim::IspFault lost{sim::IspFaultKind::NoReply, static_cast<uint32_t>(readsBefore), c.times};
        lost.code = 0xA2;
        chip.AddFault(lost);
        EXPECT_EQ(Run(), c.result) << rig.Console().Text();
        if (!c.result) {
            EXPECT_TRUE(EndsWith(rig.Console().Text(),
                                 "The controller does not answer the configuration read (CONFIG0, CONFIG1)\n"
                                 "Nothing was written; the last update is still to be finished. " +
                                     kPowerCycle + "\n"))
                << rig.Console().Text();
            EXPECT_EQ(Trace(chip.Codes()), "runAP runLD");
            EXPECT_EQ(testsupport::ReadFile(BoardMark(machineDir_ / "machine")), "under way\n");
            EXPECT_FALSE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
            chip.PowerCycle();
            EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);

            chip.ClearFaults();
            StartAfresh();
            rig.Console().Forget();
            EXPECT_TRUE(Run()) << rig.Console().Text();
        }
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u) << std::hex << chip.Config0();
        EXPECT_EQ(chip.Config1(), 0x7800u);
        EXPECT_FALSE(std::filesystem::exists(BoardMark(machineDir_ / "machine")));
        chip.PowerCycle();
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    }
}

// A chip whose images are all current and whose configuration starts its
// application, found in its boot loader (something sent it there): the run
// starts its application before it says there is nothing to update.
TEST_F(IspAutoUpdate, UpToDateChipFoundInItsBootLoaderIsStartedAgain) {
    sim::IspChip& chip = Board(Chip(0x00010100, 0x20210601, 0x0200, 0x20210601));
    {
        std::unique_ptr<ISPLdCMD> command = rig_.Open(kIdBoardApplication);
        ASSERT_TRUE(command->SyncPackno());
        ASSERT_TRUE(command->RunLdrom(-1));
    }
    rig_.Hid().Clock().Advance(1000);
    ASSERT_EQ(chip.Running(), sim::IspRunning::Ldrom);
    const size_t taken = chip.Codes().size();
    EXPECT_FALSE(Run());
    EXPECT_EQ(LastLine(rig_.Console().Text()), "Firmware is up to date: nothing to update");
    const std::vector<uint16_t> codes = chip.Codes();
    EXPECT_EQ(Trace({codes.begin() + static_cast<long>(taken), codes.end()}), "runAP runLD runAP");
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

// The restart after the boot loader's write is lost and the chip is back
// only after twelve seconds, past one window: the next step looks for it
// again instead of the flow giving up with the chip in the updater.
TEST_F(IspAutoUpdate, ConnectionLostBetweenWritesIsLookedForAgain) {
    const size_t resetAfterLdrom = RequestIndex(folder_, 0xAD, 1, OldLoader());
    ASSERT_GT(resetAfterLdrom, 0u);
    IspOptions().programFolder = folder_.Path();
    UsbRig rig;
    sim::IspChip& chip = rig.Install(OldLoader())->Chip();
    sim::IspFault drop{sim::IspFaultKind::Disconnect, static_cast<uint32_t>(resetAfterLdrom), 1};
    drop.backMs = 12000;
    chip.AddFault(drop);
    EXPECT_TRUE(Run()) << rig.Console().Text();
    EXPECT_TRUE(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")));
    EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
    EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

// The data flash's size follows CONFIG1. An application that does not answer
// its read leaves it to the boot loader's answer, read before anything is
// written; with no answer at all, a start at or past the flash end, or the
// data flash switched off in CONFIG0, nothing is written.
TEST_F(IspAutoUpdate, DataFlashLimitIsKnownBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        bool updateLd;     // the table has the boot loader checked (the chip visits it)
        size_t dataSize;   // 0: the shipped image
        bool result;
        std::string line;  // the last line
        uint32_t config0 = 0xFFFFFB7E;
        uint32_t config1 = 0x7A00;
    };
    const std::string kByHand = "Set its configuration words by hand (/UC CONFIG0 CONFIG1), then run the update again";
    const Case cases[] = {
        {"too large for the boot loader's CONFIG1", true, 0x7FFF - 0x7A00 + 1, false,
         "Image too large: TalvMB_DATA.bin (1536 bytes, its area holds 1535): nothing was written; replace the image "
         "file"},
        {"fits the boot loader's CONFIG1", true, 0, true, ""},
        {"never asked of the boot loader", false, 0, false,
         "Data flash size unknown: the controller did not answer the CONFIG1 read, so TalvMB_DATA.bin cannot be "
         "checked; nothing was written. " + kPowerCycle},
        {"CONFIG1 all ones", true, 0, false,
         "Data flash size unknown: CONFIG1 0xFFFFFFFF puts its start at or past the flash end, so TalvMB_DATA.bin "
         "cannot be checked; nothing was written. " + kByHand,
         0xFFFFFB7E, 0xFFFFFFFF},
        {"CONFIG1 past the flash end", true, 0, false,
         "Data flash size unknown: CONFIG1 0x00009000 puts its start at or past the flash end, so TalvMB_DATA.bin "
         "cannot be checked; nothing was written. " + kByHand,
         0xFFFFFB7E, 0x9000},
        {"data flash switched off", true, 0, false,
         "Data flash off: CONFIG0 0xFFFFFB7F has its data-flash-enable bit off, so the controller cannot take "
         "TalvMB_DATA.bin; nothing was written. " + kByHand,
         0xFFFFFB7F, 0x7A00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgram();
        ProgramFolder folder;
        IspOptions().programFolder = folder.Path();
        if (!c.updateLd) folder.Replace("UpdateLD=1", "UpdateLD=0");
        if (c.dataSize != 0) folder.Spoil("TalvMB_DATA.bin", c.dataSize);
        sim::IspChipSpec spec = OldApplication();
        spec.applicationReadsConfig = false;
        spec.config0 = c.config0;
        spec.config1 = c.config1;
        UsbRig rig;
        sim::IspChip& chip = rig.Install(spec)->Chip();
        const std::vector<uint8_t> oldAp = chip.Aprom(), oldData = chip.DataFlash();
        ASSERT_TRUE(AutoUsbConnect(false));
        TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
        EXPECT_EQ(AutoUpdateUsb(), c.result) << rig.Console().Text();
        if (c.result) {
            EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
            EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        } else {
            EXPECT_EQ(LastLine(rig.Console().Text()), c.line);
            EXPECT_EQ(chip.Aprom(), oldAp);
            EXPECT_EQ(chip.DataFlash(), oldData);
            EXPECT_EQ(Trace(chip.Codes()), c.updateLd ? "runLD runAP" : "");
        }
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        EXPECT_EQ(rig.Console().Text().find("Retry"), std::string::npos) << rig.Console().Text();
    }
}

// An update cut off anywhere between its first write and its last is
// finished by the next run on the machine, even with every version current,
// its configuration included; written whole, it leaves nothing behind. Run as
// root, the mark is in the real host's folder, root's: a second, ordinary
// user's run sees it but may not update, and says so before it writes anything.
// Without root the machine's folder is the test's own and that part is skipped.
TEST_F(IspAutoUpdate, UpdateCutOffIsFinishedByTheNextRunAndNeverByAnotherUser) {
    struct Case {
        const char* name;
        sim::IspChipSpec chip;
        uint16_t code;  // the request the chip drops off the bus at, for good
        int nth;
        int after;      // ... or that many requests later
        bool applicationAgain;  // the next run writes the application (the updater took its place)
    };
    const Case cases[] = {
        {"between the application and the data flash", OldApplication(), 0xAD, 0, 0, false},
        {"in the data flash", OldApplication(), 0xC3, 0, 1, false},
        // CONFIG0 left starting the boot loader, the updater in APROM.
        {"between the boot loader and its configuration", OldLoader(), 0xAD, 1, 1, true},
    };
    const bool asRoot = testsupport::CanActAsOtherUser();
    testsupport::TempDir host;
    ::chmod(host.Path().c_str(), 0755);
    for (const char* folder : {"var", "var/lib"})
        ASSERT_TRUE(::mkdir((host / folder).c_str(), 0755) == 0 && ::chmod((host / folder).c_str(), 0755) == 0);
    ::chmod(folder_.Path().c_str(), 0755);  // the other user runs the same program folder
    std::optional<testsupport::ScopedEnv> hostState;
    if (asRoot) {
        hostState.emplace("TALV_MACHINE_STATE_DIR", std::nullopt);
        platform::SetMachineRootOverride(host.Path());
    }
    const std::string noRights = "Cannot keep the mark of the update (" + host.Path() +
                                 "/var/lib/talv belongs to root: run this program as root (sudo)): nothing was written";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = RequestIndex(folder_, c.code, c.nth, c.chip);
        ASSERT_GT(at, 0u);
        IspOptions().programFolder = folder_.Path();
        UsbRig rig;
        auto loader = rig.Install(c.chip);
        sim::IspChip& chip = loader->Chip();
        chip.AddFault({sim::IspFaultKind::Disconnect, static_cast<uint32_t>(at + c.after), 1});
        EXPECT_FALSE(Run());
        EXPECT_EQ(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")), !c.applicationAgain);
        EXPECT_FALSE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));

        // Plugged back in; another user starts the next run: nothing is written.
        loader->Reconnect();
        if (asRoot) {
            EXPECT_EQ(testsupport::AsOtherUser([&] {
                          const std::vector<uint8_t> data = chip.DataFlash();
                          StartAfresh();
                          rig.Console().Forget();
                          if (Run()) return 1;
                          if (LastLine(rig.Console().Text()) != noRights) return 2;
                          return chip.DataFlash() == data ? 0 : 3;
                      }),
                      0);
        }
        StartAfresh();
        rig.Console().Forget();
        EXPECT_TRUE(Run()) << rig.Console().Text();
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u) << std::hex << chip.Config0();
        EXPECT_EQ(chip.Config1(), 0x7A00u);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        EXPECT_EQ(rig.Console().Text().find("Update APROM") != std::string::npos, c.applicationAgain)
            << rig.Console().Text();

        StartAfresh();
        rig.Console().Forget();
        EXPECT_FALSE(Run());
        EXPECT_EQ(LastLine(rig.Console().Text()), "Firmware is up to date: nothing to update");
        ResetProgram();
    }
    platform::SetMachineRootOverride("");
    if (!asRoot) GTEST_SKIP() << "another user's run was not tried: " << testsupport::kCannotActAsOtherUser;
}

// What the flow says last is what happened to the chip. A chip gone for good
// is given up after one full search in any step, saying so: in the middle of
// a write, and between the updater's write and the configuration step (whose
// failure ends the flow: the boot loader is not written under configuration
// words that did not take).
TEST_F(IspAutoUpdate, LastLineSaysWhereTheChipWasLeft) {
    struct Case {
        const char* name;
        sim::IspChipSpec chip;
        uint16_t code;  // the chip drops off the bus for good at this request ...
        int nth;
        int after;      // ... or that many requests later
        std::string last;
        std::string before;  // a line before it, when one matters
        sim::IspRunning running;
    };
    const Case cases[] = {
        {"restart after the last write never seen", OldApplication(), 0xAD, 1, 0,
         "Update stopped before its end: every image is written; its application is not yet seen running. " +
             kPowerCycle,
         "The controller did not come back after its last restart: which image it runs is not known",
         sim::IspRunning::Ldrom},
        {"gone while running the updater", OldLoader(), 0xAD, 0, 1,
         "Update stopped before its end: it runs the updater: its application is gone. " + kPowerCycle,
         ResultLine("Update CONFIG", kGone), sim::IspRunning::Aprom},
        {"gone after the boot loader's write", OldLoader(), 0xAD, 1, 1,
         "Update stopped before its end: its boot loader is written; it runs its boot loader: its application is "
         "gone. " + kPowerCycle,
         "The controller is gone: a 30 s search found nothing", sim::IspRunning::Ldrom},
        {"gone before the application", OldApplication(), 0xA0, 0, -1,
         "Update stopped before its end: the write of its application did not begin. " + kPowerCycle,
         ResultLine("Update APROM", kGone), sim::IspRunning::Ldrom},
        {"gone in the application", OldApplication(), 0xA0, 0, 10,
         "Update stopped before its end: the write of its application did not finish. " + kPowerCycle,
         ResultLine("Update APROM", kGone), sim::IspRunning::Ldrom},
        {"gone in the data flash", OldApplication(), 0xC3, 0, 1,
         "Update stopped before its end: its application is written, its data flash is not. " + kPowerCycle,
         ResultLine("Update Data", kGone), sim::IspRunning::Ldrom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = RequestIndex(folder_, c.code, c.nth, c.chip);
        ASSERT_GT(at, 0u);
        StartAfresh();
        UsbRig rig;
        sim::IspChip& chip = rig.Install(c.chip)->Chip();
        chip.AddFault({sim::IspFaultKind::Disconnect, static_cast<uint32_t>(at + c.after), 1});
        const uint64_t start = rig.Now();
        EXPECT_FALSE(Run());
        const uint64_t elapsed = rig.Now() - start;
        RecordProperty("virtual_ms_" + std::to_string(&c - cases), std::to_string(elapsed));
        const std::string text = rig.Console().Text();
        EXPECT_EQ(LastLine(text), c.last) << text;
        // A search or two, not one per try: well under the 21 tries' ten and a half minutes.
        EXPECT_EQ(text.find("Retry 2/"), std::string::npos) << text;
        EXPECT_LT(elapsed, 3 * kReenumerationWaitMs) << elapsed;
        if (!c.before.empty()) {
            EXPECT_NE(text.find(c.before + "\n"), std::string::npos) << text;
        }
        EXPECT_EQ(chip.Running(), c.running);
        if (c.running == sim::IspRunning::Aprom) {
            EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_ISP.bin")));
        }
        ResetProgram();
    }
}

// An application that ignores the run-LDROM command: the command is sent
// three times (one may be lost), then the flow gives up, with nothing written.
TEST_F(IspAutoUpdate, ApplicationThatIgnoresTheBootLoaderCommandIsGivenUpAfterItsResends) {
    sim::IspChipSpec spec = OldApplication();
    spec.applicationRunsLdrom = false;
    sim::IspChip& chip = Board(spec);
    const std::vector<uint8_t> oldAp = chip.Aprom(), oldData = chip.DataFlash();
    const uint64_t start = rig_.Now();
    EXPECT_FALSE(Run());
    EXPECT_LT(rig_.Now() - start, 60000u);
    EXPECT_EQ(Trace(chip.Codes()), "runLD runLD runLD");
    const std::string text = rig_.Console().Text();
    EXPECT_TRUE(EndsWith(text, "The controller does not switch to its boot loader: it keeps running its application\n"
                               "Nothing was written. " + kPowerCycle + "\n"))
        << text;
    EXPECT_EQ(rig_.Console().Text().find("Retry"), std::string::npos);
    EXPECT_EQ(chip.Aprom(), oldAp);
    EXPECT_EQ(chip.DataFlash(), oldData);
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
}

// A link in the mark's place is not followed, and the update writes nothing
// without its mark.
TEST_F(IspAutoUpdate, LinkInTheMarksPlaceIsNotFollowed) {
    const std::string victim = machineDir_.Path() + "/victim";
    ASSERT_TRUE(testsupport::WriteFile(victim, "keep"));
    ASSERT_EQ(::mkdir((machineDir_ / "machine").c_str(), 0755), 0);
    const std::string mark = machineDir_.Path() + "/machine/TalvISP-update-" + std::to_string(kUpdateKindBoard) + "-" +
                             GetBoardKey(kBoardModel) + ".pending";
    std::filesystem::create_symlink(victim, mark);
    sim::IspChip& chip = Board(OldApplication());
    const std::vector<uint8_t> oldAp = chip.Aprom();
    EXPECT_FALSE(Run());
    EXPECT_EQ(testsupport::ReadFile(victim), "keep");
    EXPECT_EQ(chip.Aprom(), oldAp);
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    EXPECT_EQ(LastLine(rig_.Console().Text()),
              "Cannot keep the mark of the update (" + mark +
                  " is a link: remove it (rm " + mark +
                  "), and the program makes it again as it must be): nothing was written");
}

namespace {

// The requests of an undisturbed update of `spec` that a chip coming back
// answers first: the very first, and each one after a run or reset command.
std::vector<size_t> FirstRequestsAfterRestarts(const ProgramFolder& folder, const sim::IspChipSpec& spec) {
    UsbRig rig;
    auto loader = rig.Install(spec, 0x01A2, uint16_t{0x01A1});
    ResetProgram();
    IspOptions().programFolder = folder.Path();
    std::vector<size_t> firsts;
    if (!AutoUsbConnect(false)) return firsts;
    TUpdateIni::GetInstance(folder.Table(), kUpdateKindBoard, GetBoardKey(kBoardModel));
    const bool ok = AutoUpdateUsb();
    ResetProgram();
    if (!ok) return firsts;
    const std::vector<uint16_t> codes = loader->Chip().Codes();
    firsts.push_back(0);
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        if (codes[i] == 0xAB || codes[i] == 0xAC || codes[i] == 0xAD) firsts.push_back(i + 1);
    return firsts;
}

}  // namespace

// A controller that drops off the bus for half a second at the first request
// after it came back, at every step of the full update in turn: the run, or
// one plain run after it, leaves every image written, the application
// running and the configuration starting it; then nothing is left to do.
TEST_F(IspAutoUpdate, DropAfterAnyRestartStillEndsWithTheApplicationBooting) {
    const std::vector<size_t> firsts = FirstRequestsAfterRestarts(folder_, OldLoader());
    ASSERT_GE(firsts.size(), 9u);
    for (size_t at : firsts) {
        SCOPED_TRACE("drop at request " + std::to_string(at));
        StartAfresh();
        UsbRig rig;
        sim::IspChip& chip = rig.Install(OldLoader())->Chip();
        sim::IspFault drop{sim::IspFaultKind::Disconnect, static_cast<uint32_t>(at), 1};
        drop.backMs = 500;
        chip.AddFault(drop);
        bool ok = Run();
        if (!ok) {
            StartAfresh();
            ok = Run();
        }
        EXPECT_TRUE(ok) << rig.Console().Text();
        EXPECT_TRUE(StartsWith(chip.Aprom(), Shipped("TalvMB_AP.bin")));
        EXPECT_TRUE(StartsWith(chip.Ldrom(), Shipped("TalvMB_LD.bin")));
        EXPECT_TRUE(StartsWith(chip.DataFlash(), Shipped("TalvMB_DATA.bin")));
        EXPECT_EQ(chip.Config0() & kConfig0BootsLoader, 0u) << std::hex << chip.Config0();
        EXPECT_EQ(chip.Config1(), 0x7A00u);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        // After a power cut too.
        chip.PowerCycle();
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);

        StartAfresh();
        rig.Console().Forget();
        EXPECT_FALSE(Run());
        EXPECT_EQ(LastLine(rig.Console().Text()), "Firmware is up to date: nothing to update");
    }
}

// A flash-mode answer that names no mode (whatever its low byte) is no mode:
// the flow takes the chip for neither image and writes nothing.
TEST_F(IspAutoUpdate, FlashModeAnswerThatIsNoModeIsUnknown) {
    for (uint32_t answer : {0x0101u, 0x0102u, 0x0001u}) {
        SCOPED_TRACE(answer);
        StartAfresh();
        UsbRig rig;
        sim::IspChipSpec spec = OldApplication();
        spec.applicationFlashMode = answer;
        sim::IspChip& chip = rig.Install(spec)->Chip();
        const std::vector<uint8_t> oldAp = chip.Aprom(), oldLd = chip.Ldrom();
        ASSERT_TRUE(AutoUsbConnect(false));
        EXPECT_EQ(QueryFlashMode(), FlashMode::Unknown);
        StartAfresh();
        EXPECT_FALSE(Run());
        const std::string text = rig.Console().Text();
        EXPECT_NE(text.find("CurrentFlashMode = 0\n"), std::string::npos) << text;
        EXPECT_TRUE(EndsWith(text, "The controller does not answer the flash-mode query\nNothing was written. " +
                                       kPowerCycle + "\n"))
            << text;
        EXPECT_EQ(Trace(chip.Codes()), "");
        EXPECT_EQ(chip.Aprom(), oldAp);
        EXPECT_EQ(chip.Ldrom(), oldLd);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    }
}
