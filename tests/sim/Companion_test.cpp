// The machine's companion programs: the profile lines that set them up, the
// board MCU's programming, the ports the programs use, and the programs
// themselves under talvsim, judged by what the machine shows afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Server.h"
#include "sim/Smbusslaves.h"
#include "sim/companion/Companionports.h"
#include "sim/smbus/Ledmcu.h"
#include "support/Testsupport.h"

namespace {

using sim::LedMcuFlash;
using sim::SmbusLedMcu;
namespace companion = sim::companion;

// Programs built for the machine's companion tools; the launcher and the flash tools are run from
// here.
const std::string kProgramDir = TALV_PROGRAM_DIR;
const std::string kLauncher = kProgramDir + "/LumenweaveLauncher";
// BoardText finds this line by exact text in the shipped profile, so it must match that file
// character for character.
const std::string kShippedMcuLine = "smbus.slave = 0xD4 ledmcu version=0x0102 layout=1,1,4,2,3,80";

// A flash tool's file name and the kind number the MCU records when that tool programs it.
struct Tool {
    std::string name;
    uint8_t kind;
};
const Tool kTools[] = {{"wICPFLASH", 1}, {"wICPFLASHADSB", 2}, {"wICPFLASHADSBv2", 3}};

// The shipped first-generation board with another MCU line and extra lines.
std::string BoardText(const std::string& mcuLine, const std::string& extra = "") {
    // The shipped profile is read fresh on each call.
    std::string text = testsupport::ReadFile(std::string(TALV_PROFILE_DIR) + "/gen1-intel.profile");
    const size_t at = text.find(kShippedMcuLine);
    EXPECT_NE(at, std::string::npos);
    // If the shipped line is absent, the test fails and the text is used unchanged.
    if (at != std::string::npos) text.replace(at, kShippedMcuLine.size(), mcuLine);
    // Extra lines come after everything shipped, so they are parsed last; a duplicate launcher
    // line would be refused as given twice.
    return text + "\n" + extra + "\n";
}

sim::Profile Parse(const std::string& text) {
    sim::Profile profile;
    std::string error;
    // A parse error fails the test but still returns the partly filled profile.
    EXPECT_TRUE(sim::ParseProfile(text, "t.profile", &profile, &error)) << error;
    return profile;
}

std::shared_ptr<SmbusLedMcu> BoardMcu(sim::Machine& machine) {
    // 0xD4 is the address every MCU line here uses. The result is null when nothing sits there or
    // the slave there is not an SmbusLedMcu.
    return std::dynamic_pointer_cast<SmbusLedMcu>(machine.Smbus()->Find(0xD4));
}

sim::SmbusAnswer Answer(sim::Machine& machine) {
    sim::SmbusTransfer t;
    t.address = 0xD4;
    t.read = true;
    t.protocol = sim::SmbusProtocol::Block;
    // Only the Ack or Nack is used, which tells whether the MCU answers on the bus at all.
    return machine.Smbus()->Address(t).answer;
}

// What a flash tool does on the ports.
uint8_t ProgramThroughPorts(sim::Machine& machine, const std::string& image, uint8_t kind) {
    const uint16_t base = sim::kCompanionPortBase;
    // The command writes must come in this order: clear the old name, send the new name one byte
    // at a time, then the tool kind, and only then the program command.
    machine.PortWrite(base + companion::kCommand, 1, companion::kClearImage);
    for (char c : image) machine.PortWrite(base + companion::kImageByte, 1, static_cast<uint8_t>(c));
    machine.PortWrite(base + companion::kToolKind, 1, kind);
    machine.PortWrite(base + companion::kCommand, 1, companion::kProgram);
    uint32_t result = 0;
    // Reading the command port back gives the status of the last command, such as kProgrammed,
    // kBadImage or kNoMcu.
    EXPECT_TRUE(machine.PortRead(base + companion::kCommand, 1, &result));
    return static_cast<uint8_t>(result);
}

uint32_t PortValue(sim::Machine& machine, uint16_t offset, unsigned width) {
    uint32_t value = 0;
    // A read the machine has nothing for comes back as all ones of the asked width.
    EXPECT_TRUE(machine.PortRead(static_cast<uint16_t>(sim::kCompanionPortBase + offset), width, &value));
    return value;
}

// A machine served from this process (the test's threads and the server's),
// named to the programs this test starts by TALV_MACHINE.
class ServedMachine {
public:
    // Members are built in their declared order. The temporary folder and the machine exist before
    // the server that serves *machine_, and before the variable that names the socket.
    explicit ServedMachine(const std::string& profileText) : machine_(sim::BuildMachine(Parse(profileText))) {
        std::string error;
        // The socket sits in the object's own temporary folder. Start serves it from the server's
        // threads while the test's child programs run.
        EXPECT_TRUE(server_.Listen(dir_ / "machine.sock", &error)) << error;
        server_.Start();
    }
    ServedMachine(const ServedMachine&) = delete;
    ServedMachine& operator=(const ServedMachine&) = delete;

    // Looked at once the programs have gone.
    sim::Machine& Stopped() {
        // Stopping the server first means no program is still changing the machine while the test
        // reads it.
        server_.Stop();
        return *machine_;
    }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<sim::Machine> machine_;
    sim::Server server_{*machine_};
    // Set for the object's lifetime, so every program started meanwhile finds this machine through
    // the "sim:" socket path.
    testsupport::ScopedEnv env_{"TALV_MACHINE", "sim:" + (dir_ / "machine.sock")};
};

}  // namespace

TEST(CompanionProfile, LauncherAndMcuStatements) {
    struct Good {
        std::string text;
        std::function<void(const sim::Profile&)> check;
    };
    const Good good[] = {
        {"name = x", [](const sim::Profile& p) { EXPECT_EQ(p.launcher.exitCode, 0); EXPECT_FALSE(p.launcher.hangs); }},
        {"launcher = exit=3", [](const sim::Profile& p) { EXPECT_EQ(p.launcher.exitCode, 3); }},
        {"launcher = exit=255", [](const sim::Profile& p) { EXPECT_EQ(p.launcher.exitCode, 255); }},
        {"launcher = hang", [](const sim::Profile& p) { EXPECT_TRUE(p.launcher.hangs); }},
        {"smbus.slave = 0xD4 ledmcu version=0x0305 empty=1",
         [](const sim::Profile& p) {
             EXPECT_TRUE(p.smbusSlaves.at(0).empty);
             EXPECT_EQ(p.smbusSlaves.at(0).flash, LedMcuFlash::Programs);
             // empty=1 with no flash= chooses Programs, with no separate flash version.
             EXPECT_FALSE(p.smbusSlaves.at(0).flashVersion);
         }},
        {"smbus.slave = 0xD4 ledmcu version=0x0203 flash=0x0204",
         [](const sim::Profile& p) {
             EXPECT_FALSE(p.smbusSlaves.at(0).empty);
             // flash= with a number means programming succeeds and sets that version.
             EXPECT_EQ(p.smbusSlaves.at(0).flashVersion, 0x0204);
         }},
        {"smbus.slave = 0xD4 ledmcu empty=0 flash=fail",
         [](const sim::Profile& p) { EXPECT_EQ(p.smbusSlaves.at(0).flash, LedMcuFlash::Fails); }},
        {"smbus.slave = 0xD4 ledmcu flash=hang",
         [](const sim::Profile& p) { EXPECT_EQ(p.smbusSlaves.at(0).flash, LedMcuFlash::Hangs); }},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.text);
        c.check(Parse(c.text));
    }

    // Each case gives the exact message with the file name and line. Launcher codes must be 0 to
    // 255, empty takes only 0 or 1, and flash takes a number of at most 16 bits, "fail" or "hang".
    // A repeated launcher line is reported at its second line.
    const std::pair<std::string, std::string> bad[] = {
        {"launcher = exit=256", "t.profile:1: bad launcher exit code '256' (0 to 255)"},
        {"launcher = exit=", "t.profile:1: bad launcher exit code '' (0 to 255)"},
        {"launcher = exit=-1", "t.profile:1: bad launcher exit code '-1' (0 to 255)"},
        {"launcher = 3", "t.profile:1: expected 'launcher = exit=N' or 'launcher = hang'"},
        {"launcher = hang\nlauncher = exit=1", "t.profile:2: 'launcher' given twice"},
        {"smbus.slave = 0xD4 ledmcu empty=yes", "t.profile:1: bad value for empty: 'yes'"},
        {"smbus.slave = 0xD4 ledmcu flash=0x10000", "t.profile:1: bad value for flash: '0x10000'"},
        {"smbus.slave = 0xD4 ledmcu flash=later", "t.profile:1: bad value for flash: 'later'"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        sim::Profile profile;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(text, "t.profile", &profile, &error));
        EXPECT_EQ(error, message);
    }
}

TEST(CompanionMcu, ProgrammingDoesWhatTheProfileChose) {
    struct Case {
        bool empty;
        LedMcuFlash flash;
        LedMcuFlash result;
        bool emptyAfter;
        uint16_t versionAfter;
    };
    // Programs leaves a device non-empty at the flash version 0x0305, whatever it was before.
    // Fails and Hangs leave both the emptiness and the version 0x0203 as they were, and record no
    // image or tool kind.
    const Case cases[] = {
        {true, LedMcuFlash::Programs, LedMcuFlash::Programs, false, 0x0305},
        {false, LedMcuFlash::Programs, LedMcuFlash::Programs, false, 0x0305},
        {true, LedMcuFlash::Fails, LedMcuFlash::Fails, true, 0x0203},
        {false, LedMcuFlash::Fails, LedMcuFlash::Fails, false, 0x0203},
        {true, LedMcuFlash::Hangs, LedMcuFlash::Hangs, true, 0x0203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "empty " << c.empty << " flash " << int(c.flash));
        SmbusLedMcu mcu(0x0203, {1, 1, 4, 2, 3, 80});
        mcu.SetEmpty(c.empty);
        mcu.SetFlash(c.flash, 0x0305);
        // An empty MCU Nacks every transfer; once it has firmware it Acks.
        EXPECT_EQ(mcu.Address({}), c.empty ? sim::SmbusAnswer::Nack : sim::SmbusAnswer::Ack);
        EXPECT_EQ(mcu.Program("fw.bin", 3), c.result);
        EXPECT_EQ(mcu.Empty(), c.emptyAfter);
        EXPECT_EQ(mcu.Address({}), c.emptyAfter ? sim::SmbusAnswer::Nack : sim::SmbusAnswer::Ack);
        EXPECT_EQ(mcu.Version(), c.versionAfter);
        const bool programmed = c.result == LedMcuFlash::Programs;
        EXPECT_EQ(mcu.LastImage(), programmed ? "fw.bin" : "");
        EXPECT_EQ(mcu.LastToolKind(), programmed ? 3 : 0);
    }
}

TEST(CompanionMcu, EmptinessAndLastProgrammingAreKeptWithTheState) {
    SmbusLedMcu programmed(0x0102, {1, 1, 4, 2, 3, 80});
    programmed.SetFlash(LedMcuFlash::Programs, 0x0204);
    ASSERT_EQ(programmed.Program("My \"new\" fw.bin", 2), LedMcuFlash::Programs);
    SmbusLedMcu again(0x0102, {1, 1, 4, 2, 3, 80});
    again.SetEmpty(true);
    // Loading replaces the emptiness the receiving device had before.
    ASSERT_TRUE(again.LoadState(programmed.SaveState()));
    EXPECT_FALSE(again.Empty());
    EXPECT_EQ(again.Version(), 0x0204);
    EXPECT_EQ(again.LastImage(), "My \"new\" fw.bin");
    EXPECT_EQ(again.LastToolKind(), 2);

    SmbusLedMcu blank(0x0102, {1, 1, 4, 2, 3, 80});
    blank.SetEmpty(true);
    SmbusLedMcu other(0x0102, {1, 1, 4, 2, 3, 80});
    ASSERT_TRUE(other.LoadState(blank.SaveState()));
    EXPECT_TRUE(other.Empty());

    // A state saved before programming existed: a device with firmware.
    std::string old = "ledmcu1" + blank.SaveState().substr(7);
    old.resize(old.size() - 2);  // no emptiness, tool or image
    // The old form loads as a device with firmware and no recorded tool kind.
    ASSERT_TRUE(other.LoadState(old));
    EXPECT_FALSE(other.Empty());
    EXPECT_EQ(other.LastToolKind(), 0);
    // A damaged emptiness byte is refused and changes nothing.
    std::string damaged = blank.SaveState();
    damaged[damaged.size() - 2] = 7;
    EXPECT_FALSE(other.LoadState(damaged));
    // other still shows the non-empty state from the load before.
    EXPECT_FALSE(other.Empty());
}

TEST(CompanionPorts, LauncherCodeAndProgrammingThroughTheMachinesPorts) {
    auto machine = sim::BuildMachine(Parse(BoardText("smbus.slave = 0xD4 ledmcu version=0x0305 empty=1", "launcher = exit=7")));
    auto mcu = BoardMcu(*machine);
    ASSERT_NE(mcu, nullptr);
    // The launcher's exit code and hang flag are one-byte ports set from the profile.
    EXPECT_EQ(PortValue(*machine, companion::kLauncherExit, 1), 7u);
    EXPECT_EQ(PortValue(*machine, companion::kLauncherHangs, 1), 0u);
    // Other widths and offsets hold nothing.
    EXPECT_EQ(PortValue(*machine, companion::kLauncherExit, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PortValue(*machine, companion::kLauncherHangs, 2), 0xFFFFu);
    EXPECT_EQ(PortValue(*machine, 7, 1), 0xFFu);
    // Before any command is given, the command port reads kNothingYet.
    EXPECT_EQ(PortValue(*machine, companion::kCommand, 1), companion::kNothingYet);
    EXPECT_EQ(PortValue(*machine, companion::kVersion, 2), 0xFFFFu);  // empty
    EXPECT_EQ(Answer(*machine), sim::SmbusAnswer::Nack);

    // Names that cannot be an image change nothing.
    EXPECT_EQ(ProgramThroughPorts(*machine, "", 3), companion::kBadImage);
    EXPECT_EQ(ProgramThroughPorts(*machine, std::string(companion::kMaxImage + 1, 'a'), 3), companion::kBadImage);
    EXPECT_TRUE(mcu->Empty());

    // Spaces in the name are accepted; the MCU takes the flash version 0x0305 and answers on the
    // bus.
    EXPECT_EQ(ProgramThroughPorts(*machine, "fw 3.bin", 3), companion::kProgrammed);
    EXPECT_EQ(PortValue(*machine, companion::kVersion, 2), 0x0305u);
    EXPECT_EQ(Answer(*machine), sim::SmbusAnswer::Ack);
    EXPECT_EQ(mcu->Version(), 0x0305);
    EXPECT_EQ(mcu->LastImage(), "fw 3.bin");
    EXPECT_EQ(mcu->LastToolKind(), 3);

    // A board without the MCU: the programmer finds nothing; the launcher is still there.
    auto plain = sim::BuildMachine(Parse("launcher = hang"));
    EXPECT_EQ(ProgramThroughPorts(*plain, "fw.bin", 1), companion::kNoMcu);
    EXPECT_EQ(PortValue(*plain, companion::kLauncherHangs, 1), 1u);
    EXPECT_EQ(PortValue(*plain, companion::kVersion, 2), 0xFFFFu);
}

// The programs themselves, started under `talvsim run`.
class CompanionPrograms : public testing::Test {
protected:
    testsupport::ScopedStateDirs dirs;
    testsupport::TempDir dir;
    // Every Run passes this folder as --state, so each program sees the machine the last one left.
    std::string state = dirs.State() + "/machine";

    std::string WriteProfile(const std::string& text) {
        // Each call overwrites the same profile file.
        const std::string path = dir / "board.profile";
        EXPECT_TRUE(testsupport::WriteFile(path, text));
        return path;
    }

    testsupport::ProgramResult Run(const std::string& profile, std::vector<std::string> command) {
        std::vector<std::string> args = {TALVSIM_PATH, "run", "--state", state, profile, "--"};
        args.insert(args.end(), command.begin(), command.end());
        return testsupport::RunProgram(args);
    }

    // The MCU's version word as a later program sees it ("ffff" while empty).
    std::string ShownVersion(const std::string& profile) {
        // The probe prints the two bytes read at port ec4 in hex without leading zeros: 0x0305
        // shows as "305\n".
        auto r = Run(profile, {TALVSIM_PROBE_PATH, "portread", "ec4", "2"});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }

    // The MCU as the state folder keeps it.
    std::shared_ptr<SmbusLedMcu> SavedMcu(const std::string& profile) {
        sim::Profile parsed;
        std::string error;
        EXPECT_TRUE(sim::LoadProfileFile(profile, &parsed, &error)) << error;
        // The machine is kept in machine_ until the next call, and its state is loaded from the
        // shared folder.
        machine_ = sim::BuildMachine(parsed);
        EXPECT_TRUE(machine_->LoadState(state, &error)) << error;
        return BoardMcu(*machine_);
    }

private:
    std::unique_ptr<sim::Machine> machine_;
};

TEST_F(CompanionPrograms, LauncherEndsWithTheProfilesCode) {
    for (const auto& [line, code] : std::vector<std::pair<std::string, int>>{
             {"", 0}, {"launcher = exit=3", 3}, {"launcher = exit=255", 255}}) {
        SCOPED_TRACE(line);
        auto r = Run(WriteProfile(BoardText(kShippedMcuLine, line)), {kLauncher});
        EXPECT_EQ(r.code, code) << r.err;
    }
}

TEST_F(CompanionPrograms, FlashToolChangesTheMcuForLaterPrograms) {
    struct Case {
        std::string mcuLine;
        Tool tool;
        std::string file;
        int code;
        std::string before, after;  // the version word later programs read
        bool emptyAfter;
    };
    // Each case gives the version word before and after running the tool, the tool's exit code,
    // and whether the MCU is still silent.
    const Case cases[] = {
        // Silent, answering after any of the tools.
        {"smbus.slave = 0xD4 ledmcu version=0x0305 empty=1", kTools[0], "fw1.bin", 0, "ffff\n", "305\n", false},
        {"smbus.slave = 0xD4 ledmcu version=0x0305 empty=1", kTools[1], "fw2.bin", 0, "ffff\n", "305\n", false},
        {"smbus.slave = 0xD4 ledmcu version=0x0305 empty=1", kTools[2], "C:\\FW dir\\\"v3\" new.bin", 0, "ffff\n",
         "305\n", false},
        // Old firmware made new.
        {"smbus.slave = 0xD4 ledmcu version=0x0203 flash=0x0204", kTools[1], "fw.bin", 0, "203\n", "204\n", false},
        // Silent for good.
        {"smbus.slave = 0xD4 ledmcu version=0x0305 empty=1 flash=fail", kTools[2], "fw.bin", 1, "ffff\n", "ffff\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mcuLine + " / " + c.tool.name + " " + c.file);
        // Removing the state makes each case start from its profile rather than from the MCU the
        // last case saved.
        std::filesystem::remove_all(state);
        const std::string profile = WriteProfile(BoardText(c.mcuLine));
        EXPECT_EQ(ShownVersion(profile), c.before);

        // The tool takes the image name as "/file=NAME". A name with spaces, backslashes and
        // quotes must come back unchanged in LastImage.
        auto r = Run(profile, {kProgramDir + "/" + c.tool.name, "/file=" + c.file});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_EQ(ShownVersion(profile), c.after);

        auto mcu = SavedMcu(profile);
        ASSERT_NE(mcu, nullptr);
        EXPECT_EQ(mcu->Empty(), c.emptyAfter);
        // Failed programming records no image and tool kind 0.
        EXPECT_EQ(mcu->LastImage(), c.code == 0 ? c.file : "");
        EXPECT_EQ(mcu->LastToolKind(), c.code == 0 ? c.tool.kind : 0);
    }
}

TEST_F(CompanionPrograms, OutsideASimulatedMachineNothingIsTouched) {
    testsupport::ScopedEnv host("TALV_MACHINE", std::nullopt);
    auto r = testsupport::RunProgram({kProgramDir + "/" + kTools[0].name, "/file=fw.bin"});
    // Without a machine named, the flash tool exits with 3 and says why, while the launcher still
    // exits with 0.
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no simulated machine"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::RunProgram({kLauncher}).code, 0);
    // A simulated machine that is not there: the launcher's code cannot be read.
    testsupport::ScopedEnv gone("TALV_MACHINE", "sim:" + (dir / "no-such.sock"));
    // With the machine named but its socket absent, the launcher exits with 255 and the tool again
    // with 3.
    EXPECT_EQ(testsupport::RunProgram({kLauncher}).code, 255);
    EXPECT_EQ(testsupport::RunProgram({kProgramDir + "/" + kTools[0].name, "/file=fw.bin"}).code, 3);
}

// A program that never ends is killed at the limit and counts as failed, while
// the same limit leaves room for one that ends. The machine is served from
// this process, so its MCU is looked at directly.
TEST(CompanionProgramsThreads, ProgramsThatNeverEndAreKilledAtTheLimit) {
    struct Case {
        std::string extra, mcuLine;
        std::vector<std::string> command;
        platform::ChildRun::Outcome outcome;
        uint32_t code;
        bool emptyAfter;
    };
    const std::string empty = "smbus.slave = 0xD4 ledmcu version=0x0305 empty=1";
    const std::string tool = kProgramDir + "/" + kTools[2].name;
    const Case cases[] = {
        {"launcher = hang", empty, {kLauncher}, platform::ChildRun::Outcome::TimedOut, 128 + 9, true},
        {"launcher = exit=4", empty, {kLauncher}, platform::ChildRun::Outcome::Exited, 4, true},
        {"", "smbus.slave = 0xD4 ledmcu version=0x0305 empty=1 flash=hang", {tool, "/file=fw.bin"},
         platform::ChildRun::Outcome::TimedOut, 128 + 9, true},
        {"", empty, {tool, "/file=fw.bin"}, platform::ChildRun::Outcome::Exited, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra + c.mcuLine + " " + c.command[0]);
        ServedMachine served(BoardText(c.mcuLine, c.extra));
        // The limit runs on the virtual clock, so the five minutes pass in a few real seconds.
        testsupport::ScopedVirtualClock clock;

        // Five virtual minutes in 500 ms steps: a few real seconds for the child.
        const uint64_t start = platform::NowMs();
        // The limit is 300000 ms, checked in 500 ms steps.
        platform::ChildRun run = platform::RunChild(c.command, 300000, 500);
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.exitCode, c.code);
        if (c.outcome == platform::ChildRun::Outcome::TimedOut) {
            // A timed-out run ends exactly at the limit on the virtual clock: 300000 ms after
            // start.
            EXPECT_EQ(platform::NowMs() - start, 300000u);
        }
        // Stopped halts the server before the MCU is read, so no program still changes it.
        EXPECT_EQ(BoardMcu(served.Stopped())->Empty(), c.emptyAfter);
    }
}

TEST(CompanionProgramsThreads, FlashToolTakesOnlyOneFileArgument) {
    ServedMachine served(BoardText("smbus.slave = 0xD4 ledmcu version=0x0305 empty=1"));
    // Each form is refused: no argument, an empty name, an extra argument, a missing or wrong
    // prefix sign, a misspelt key, or a name one byte over kMaxImage.
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"/file="}, {"/file=a.bin", "b.bin"}, {"file=a.bin"}, {"-file=a.bin"}, {"/fil=a.bin"},
        {"/file=" + std::string(companion::kMaxImage + 1, 'a')},
    };
    for (const Tool& tool : kTools) {
        for (const auto& args : wrong) {
            std::vector<std::string> command = {kProgramDir + "/" + tool.name};
            command.insert(command.end(), args.begin(), args.end());
            auto r = testsupport::RunProgram(command);
            // Every refusal exits with 2 and prints a usage line naming that tool.
            EXPECT_EQ(r.code, 2) << tool.name << " with " << args.size() << " arguments";
            EXPECT_NE(r.err.find("usage: " + tool.name + " /file=FIRMWARE"), std::string::npos) << r.err;
        }
    }
    // Upper case, as Windows tools take it.
    auto r = testsupport::RunProgram({kProgramDir + "/" + kTools[1].name, "/FILE=fw.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The message names the tool and the image and gives the version in four hex digits.
    EXPECT_EQ(r.out, "wICPFLASHADSB: programmed fw.bin, firmware version 0x0305\n");
    // The MCU is read only after the server has stopped.
    auto mcu = BoardMcu(served.Stopped());
    EXPECT_FALSE(mcu->Empty());
    EXPECT_EQ(mcu->LastImage(), "fw.bin");
    EXPECT_EQ(mcu->LastToolKind(), 2);
}
