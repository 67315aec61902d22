// The case LED controller driver against the simulated controller on the far
// side of a pseudo-terminal, in virtual time.
#include "devices/serial/Kovraledcontrol.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hardware.h"
#include "platform/Serialhost.h"
#include "platform/Serialport.h"
#include "platform/Simclient.h"
#include "sim/Profile.h"
#include "sim/Server.h"
#include "sim/serial/Kovracontroller.h"
#include "sim/serial/Seriallines.h"
#include "support/Simparts.h"
#include "support/Serialfaults.h"
#include "support/Testsupport.h"

namespace {

using sim::KovraEvent;
using sim::SerialEvent;
using sim::SerialFault;
using sim::SerialFaultKind;

using testsupport::GarbageSerialAnswer;
using testsupport::LateSerialAnswer;
using testsupport::SerialFaultOn;

// COM3 comes first and never answers, so the search must probe it, wait out its read, and then
// move on to COM12. Both captions contain USB, so both ports are candidates.
const std::string kMuteThenController =
    "serial = COM3 mute baud=19200 \"USB-SERIAL CH340\"\n"
    "serial = COM12 kovra \"USB Serial Device\"\n";

// One probe or one frame exchange: the write, the 100 ms pause, a read that
// runs its 300 ms time-out because the controller answers one byte.
constexpr uint64_t kExchangeMs = 400;

// Builds the effect frame the driver should send: type and speed, then 24 LEDs of three bytes each
// in green, red, blue order, for 2+72=74 bytes. LEDs from index lit onward are all zero.
std::vector<uint8_t> Frame(uint8_t type, uint8_t speed, uint8_t red, uint8_t green, uint8_t blue, int lit) {
    std::vector<uint8_t> frame = {type, speed};
    for (int led = 0; led < 24; ++led) {
        frame.push_back(led < lit ? green : 0);
        frame.push_back(led < lit ? red : 0);
        frame.push_back(led < lit ? blue : 0);
    }
    return frame;
}

class KovraLedControl : public ::testing::Test {
protected:
    // Freeing the driver singleton makes every test start from an instance that has not searched.
    void TearDown() override { TKovraLEDControl::FreeInstance(); }

    // Parses the profile text and installs the built machine as the hardware the driver reaches.
    // Calling it again inside a test swaps in a new machine.
    void Build(const std::string& text) {
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::ParseProfile(text, "t.profile", &profile, &error)) << error;
        machine_ = sim::BuildMachine(profile);
        hardware_.emplace(machine_.get());
    }
    // Works like Build, but reads a profile file shipped in TALV_PROFILE_DIR.
    void BuildShipped(const std::string& file) {
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/" + file, &profile, &error)) << error;
        machine_ = sim::BuildMachine(profile);
        hardware_.emplace(machine_.get());
    }
    sim::SerialLines& Lines() { return *machine_->Serial(); }
    // A dynamic_cast on a reference throws std::bad_cast if the port holds another kind of device.
    sim::KovraController& Controller(const std::string& port) {
        return dynamic_cast<sim::KovraController&>(*Lines().Find(port));
    }
    sim::MuteSerialDevice& Mute(const std::string& port) {
        return dynamic_cast<sim::MuteSerialDevice&>(*Lines().Find(port));
    }
    // Keeps only the kinds of the controller's recorded events, so tests can compare whole
    // sequences.
    std::vector<KovraEvent::Kind> Kinds(const std::string& port) {
        std::vector<KovraEvent::Kind> kinds;
        for (const KovraEvent& event : Controller(port).Events()) kinds.push_back(event.kind);
        return kinds;
    }
    TKovraLEDControl& Driver() { return *TKovraLEDControl::GetInstance(); }
    uint64_t Now() { return clock_->NowMs(); }

    // The virtual clock advances on every wait inside the driver without real sleeping, so elapsed
    // times can be compared exactly.
    testsupport::ScopedVirtualClock clock_;
    std::unique_ptr<sim::Machine> machine_;
    std::optional<testsupport::ScopedHardware> hardware_;
};

TEST_F(KovraLedControl, FindsTheControllerBehindADeviceThatNeverAnswers) {
    Build(kMuteThenController);
    const uint64_t start = Now();
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    EXPECT_TRUE(Driver().IsFound());
    EXPECT_EQ(Driver().GetPortPath(), "\\\\.\\COM12");  // the whole name, past COM9
    // The other device heard the probe and kept quiet; the controller heard it once.
    EXPECT_EQ(Mute("COM3").Heard(), 74u);
    const std::vector<KovraEvent> events = Controller("COM12").Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, KovraEvent::Kind::Probe);
    // The probe is 74 bytes of 0xC0, the same length as an effect frame.
    EXPECT_EQ(events[0].bytes, std::vector<uint8_t>(74, 0xC0));
    EXPECT_EQ(Now() - start, 2 * kExchangeMs);  // virtual time: two probes, nothing waited for real
}

TEST_F(KovraLedControl, FindsTheControllerOfTheShippedSystemBuilderBoard) {
    // This uses the shipped builder profile unchanged, so the controller must be found among
    // whatever other ports that machine lists.
    BuildShipped("builder-intel.profile");
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    EXPECT_EQ(Driver().GetPortPath(), "\\\\.\\COM11");
}

TEST_F(KovraLedControl, SearchResults) {
    struct Case {
        const char* name;
        std::string profile;
        int result;
    };
    // The port's caption must contain USB, matched case-sensitively. A controller with no caption
    // in the profile is still found on COM1, and also on COM255 after a mute port.
    const Case cases[] = {
        {"no serial port", "", kKovraNotFound},
        {"only a device that never answers", "serial = COM3 mute baud=19200 \"USB-SERIAL CH340\"\n", kKovraNotFound},
        {"controller on a port the system does not list as USB",
         "serial = COM4 kovra \"Communications Port\"\n", kKovraNotFound},
        {"caption test is case-sensitive", "serial = COM4 kovra \"usb serial device\"\n", kKovraNotFound},
        {"controller on COM1", "serial = COM1 kovra\n", kKovraOk},
        {"controller on COM255", "serial = COM3 mute\nserial = COM255 kovra\n", kKovraOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.profile);
        EXPECT_EQ(Driver().DetectPort(), c.result);
        EXPECT_EQ(Driver().IsFound(), c.result == kKovraOk);
        // Freed inside the loop, so each case searches from a fresh instance.
        TKovraLEDControl::FreeInstance();
    }
}

TEST_F(KovraLedControl, ProbeAnswerFaults) {
    struct Case {
        const char* name;
        SerialFault fault;
        int result;
    };
    // Only an answer byte of 0x01 counts; the character 0x31 does not. A 399 ms delay still falls
    // inside the 400 ms exchange, while 401 ms does not. A failed open is the only fault that
    // gives kKovraPortFailed. Every other fault reads as no controller.
    const Case cases[] = {
        {"silent", SerialFaultOn(SerialFaultKind::Silent), kKovraNotFound},
        {"late, still inside the read", LateSerialAnswer(399), kKovraOk},
        {"late, after the read gave up", LateSerialAnswer(401), kKovraNotFound},
        {"answers the character 1", GarbageSerialAnswer(0x31), kKovraNotFound},
        {"answers the byte 1 whatever", GarbageSerialAnswer(0x01), kKovraOk},
        {"garbage", GarbageSerialAnswer(std::nullopt), kKovraNotFound},
        {"drops off the line after answering", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Answer), kKovraNotFound},
        {"cannot be opened", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open), kKovraPortFailed},
        {"refuses the probe", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Write), kKovraNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build("serial = COM7 kovra\n");
        ASSERT_TRUE(Lines().AddFault("COM7", c.fault));
        const uint64_t start = Now();
        EXPECT_EQ(Driver().DetectPort(), c.result);
        EXPECT_LE(Now() - start, kExchangeMs);  // no fault makes the search wait longer
        TKovraLEDControl::FreeInstance();
    }
}

TEST_F(KovraLedControl, ABusyPortDoesNotHideTheController) {
    Build(kMuteThenController);
    // Holding COM3 open keeps the driver from opening it, so the mute device hears no probe.
    std::unique_ptr<platform::SerialPort> holder = platform::OpenSerialPort("COM3");
    ASSERT_TRUE(holder);
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    EXPECT_EQ(Driver().GetPortPath(), "\\\\.\\COM12");
    EXPECT_EQ(Mute("COM3").Heard(), 0u);
}

TEST_F(KovraLedControl, APortThatCannotBeOpenedIsPassedOver) {
    Build(kMuteThenController);
    ASSERT_TRUE(Lines().AddFault("COM3", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open)));
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    // The port that failed to open is tried once and not retried.
    EXPECT_EQ(Lines().Opens("COM3"), 1u);
    EXPECT_EQ(Driver().GetPortPath(), "\\\\.\\COM12");
}

TEST_F(KovraLedControl, NoControllerAndAPortThatFailedGivesTheSetUpResult) {
    Build("serial = COM3 mute baud=19200 \"USB-SERIAL CH340\"\nserial = COM4 mute \"USB Serial Device\"\n");
    std::unique_ptr<platform::SerialPort> holder = platform::OpenSerialPort("COM4");
    ASSERT_TRUE(holder);
    // A port that could not be opened, with no controller found anywhere, makes the result
    // kKovraPortFailed rather than kKovraNotFound.
    EXPECT_EQ(Driver().DetectPort(), kKovraPortFailed);
    EXPECT_EQ(Mute("COM3").Heard(), 74u);  // the search went on past the busy port
}

TEST_F(KovraLedControl, ASecondSearchInOneProcessRunsAgain) {
    Build(kMuteThenController);
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    EXPECT_EQ(Driver().DetectPort(), kKovraOk);
    // DetectPort keeps no earlier result, so each call probes again and COM12 records two probes.
    EXPECT_EQ(Kinds("COM12"), (std::vector{KovraEvent::Kind::Probe, KovraEvent::Kind::Probe}));
}

TEST_F(KovraLedControl, SearchThatCannotRun) {
    testsupport::TempDir empty;
    const platform::HostSerialRoots roots{empty.Path(), empty.Path()};
    // Points the host serial lookup at empty directories, so no search can find a tty class there.
    platform::SetHostSerialRoots(&roots);
    {
        // The host without a tty class in sysfs.
        testsupport::ScopedEnv machine("TALV_MACHINE", "host");
        EXPECT_EQ(Driver().DetectPort(), kKovraSearchFailed);
    }
    {
        // A simulated machine that cannot be reached: the host's ports stay untouched.
        testsupport::ScopedEnv machine("TALV_MACHINE", "sim:" + empty / "none.sock");
        // A machine socket that does not exist fails the search the same way, without falling back
        // to the host's ports.
        EXPECT_EQ(Driver().DetectPort(), kKovraSearchFailed);
    }
    // Restores the default host roots for later tests.
    platform::SetHostSerialRoots(nullptr);
}

TEST_F(KovraLedControl, FrameBytesAsTheControllerReceivedThem) {
    struct Case {
        int type;
        int lit;
    };
    // Types 3 and 4 light only the first 7 LEDs; the other types light all 24.
    const Case cases[] = {{0, 24}, {1, 24}, {2, 24}, {3, 7}, {4, 7}, {6, 24}};
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Cleared for each case, so the only event left is this command's frame.
        Controller("COM12").ClearEvents();
        EXPECT_EQ(Driver().SendCommand(c.type, 2, 0x12, 0x34, 0x56, false, false), kKovraOk);
        const std::vector<KovraEvent> events = Controller("COM12").Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, KovraEvent::Kind::Effect);
        EXPECT_EQ(events[0].bytes, Frame(static_cast<uint8_t>(c.type), 2, 0x12, 0x34, 0x56, c.lit));
        const std::optional<sim::KovraEffect> effect = Controller("COM12").Effect();
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->type, c.type);
        EXPECT_EQ(effect->speed, 2);
        // The controller stores each LED as green, red, blue. Red 0x12, green 0x34 and blue 0x56
        // therefore read back as {0x34, 0x12, 0x56}.
        EXPECT_EQ(effect->leds[0], (std::array<uint8_t, 3>{0x34, 0x12, 0x56}));
        EXPECT_EQ(effect->leds[c.lit - 1], (std::array<uint8_t, 3>{0x34, 0x12, 0x56}));
        if (c.lit < 24) {
            // The first LED past the lit ones must stay dark.
            EXPECT_EQ(effect->leds[c.lit], (std::array<uint8_t, 3>{0, 0, 0}));
        }
    }
}

TEST_F(KovraLedControl, TypeAndSpeedGoOutAsTheirLowBytes) {
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    // 0x103 and 0x204 keep only their low bytes, 3 and 4. Type 3 then lights 7 LEDs.
    EXPECT_EQ(Driver().SendCommand(0x103, 0x204, 1, 2, 3, false, false), kKovraOk);
    EXPECT_EQ(Controller("COM12").Events().back().bytes, Frame(3, 4, 1, 2, 3, 7));
}

TEST_F(KovraLedControl, ExtraCommandAndResend) {
    using K = KovraEvent::Kind;
    struct Case {
        bool extra, resend;
        std::vector<K> kinds;
    };
    // The extra command is the single byte 0x55, and it makes the controller store its current
    // effect. Resend sends the frame again after it.
    const Case cases[] = {
        {false, false, {K::Effect}},
        {true, false, {K::Effect, K::Store}},
        {false, true, {K::Effect}},  // resend belongs to the extra command
        {true, true, {K::Effect, K::Store, K::Effect}},
    };
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extra << c.resend);
        Controller("COM12").ClearEvents();
        const uint64_t start = Now();
        EXPECT_EQ(Driver().SendCommand(1, 3, 0xFF, 0x80, 0x00, c.extra, c.resend), kKovraOk);
        EXPECT_EQ(Kinds("COM12"), c.kinds);
        EXPECT_EQ(Now() - start, kExchangeMs * c.kinds.size());  // each one followed by the pause and a read
        if (c.extra) {
            EXPECT_EQ(Controller("COM12").Events()[1].bytes, std::vector<uint8_t>{0x55});
            // After the store, the stored effect equals the effect currently shown.
            EXPECT_EQ(Controller("COM12").StoredEffect(), Controller("COM12").Effect());
        }
    }
}

TEST_F(KovraLedControl, SendCommandWithoutAControllerOpensNothing) {
    Build("serial = COM12 kovra\n");
    // Without an earlier DetectPort, SendCommand does not search by itself and opens no port.
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, true, true), kKovraNotFound);
    EXPECT_EQ(Lines().Opens("COM12"), 0u);
    EXPECT_TRUE(Controller("COM12").Events().empty());

    Build("serial = COM3 mute\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraNotFound);
    const uint64_t opens = Lines().Opens("COM3");
    // After a failed search, SendCommand neither searches again nor reopens the mute port.
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, false, false), kKovraNotFound);
    EXPECT_EQ(Lines().Opens("COM3"), opens);
}

TEST_F(KovraLedControl, AControllerThatMovedIsFoundAgain) {
    Build("serial = COM5 kovra\nserial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    ASSERT_EQ(Driver().GetPortPath(), "\\\\.\\COM5");
    ASSERT_TRUE(Lines().Unplug("COM5"));
    // With COM5 gone, SendCommand still succeeds: a new search finds COM12, the frame goes there,
    // and the port path follows it.
    EXPECT_EQ(Driver().SendCommand(2, 1, 9, 8, 7, false, false), kKovraOk);
    EXPECT_EQ(Driver().GetPortPath(), "\\\\.\\COM12");
    ASSERT_TRUE(Controller("COM12").Effect());
    EXPECT_EQ(Controller("COM12").Effect()->type, 2);
    EXPECT_FALSE(Controller("COM5").Effect());
}

TEST_F(KovraLedControl, SendCommandFailures) {
    struct Case {
        const char* name;
        std::vector<SerialFault> faults;
        bool unplug;
        int result;
    };
    // Unplugged with nothing left to find gives not found. Open faults that outlast the new search
    // give kKovraReopenFailed. A refused frame gives a write failure, and a drop after the answer
    // gives a read failure. Silent, late and garbage answers still return kKovraOk, so the reply's
    // content does not decide the send's result.
    const Case cases[] = {
        {"gone, no controller left", {}, true, kKovraNotFound},
        // Fails the first open, lets the new search's open through, fails the one after it.
        {"cannot be opened again after the new search",
         {SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open, 0, 1),
          SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open, 2, 1)},
         false,
         kKovraReopenFailed},
        {"cannot be opened once, found again", {SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open, 0, 1)}, false,
         kKovraOk},
        {"refuses the frame", {SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Write, 0, 1)}, false, kKovraWriteFailed},
        {"drops off the line after answering", {SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Answer)}, false,
         kKovraReadFailed},
        {"silent", {SerialFaultOn(SerialFaultKind::Silent)}, false, kKovraOk},
        {"late", {LateSerialAnswer(5000)}, false, kKovraOk},
        {"garbage", {GarbageSerialAnswer(std::nullopt)}, false, kKovraOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build("serial = COM12 kovra\n");
        ASSERT_EQ(Driver().DetectPort(), kKovraOk);
        for (const SerialFault& fault : c.faults) ASSERT_TRUE(Lines().AddFault("COM12", fault));
        if (c.unplug) {
            ASSERT_TRUE(Lines().Unplug("COM12"));
        }
        const uint64_t start = Now();
        // The faults are added only after DetectPort, so the search that found COM12 never meets
        // them.
        EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, false, false), c.result);
        EXPECT_LE(Now() - start, 2 * kExchangeMs);  // a new search at most, no hang
        TKovraLEDControl::FreeInstance();
    }
}

TEST_F(KovraLedControl, ALaterFailureReplacesAnEarlierOne) {
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    // The frame is refused (5); the extra command goes out and its read
    // succeeds: the code stays 5.
    ASSERT_TRUE(Lines().AddFault("COM12", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Write, 0, 1)));
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, true, false), kKovraWriteFailed);
    // The line drops after the extra command's answer: that read fails (6),
    // the resent frame's write (5) and read (6) too.
    ASSERT_TRUE(Lines().AddFault("COM12", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Answer, 1, 1)));
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, true, true), kKovraReadFailed);
}

TEST_F(KovraLedControl, ASearchThatCannotRunIsPassedOnBySendCommand) {
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    testsupport::TempDir empty;
    // Dropping the hardware and pointing TALV_MACHINE at a missing socket leaves the driver unable
    // to search again. SendCommand returns the search's failure code rather than a port code.
    hardware_.reset();
    testsupport::ScopedEnv machine("TALV_MACHINE", "sim:" + empty / "none.sock");
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, false, false), kKovraSearchFailed);
}

TEST_F(KovraLedControl, ANewInstanceIsUnsearched) {
    Build("serial = COM12 kovra\n");
    ASSERT_EQ(Driver().DetectPort(), kKovraOk);
    TKovraLEDControl::FreeInstance();
    // A new instance has forgotten the port found before, so SendCommand reports kKovraNotFound.
    EXPECT_FALSE(Driver().IsFound());
    EXPECT_EQ(Driver().SendCommand(1, 0, 1, 2, 3, false, false), kKovraNotFound);
}

TEST(KovraCandidatePort, TakesTheWholePortName) {
    struct Case {
        const char* caption;
        const char* port;
    };
    // The caption must contain USB, case-sensitively, and end in (COMn) with n from 1 up; COM256
    // is accepted. Anything else yields an empty string.
    const Case cases[] = {
        {"USB Serial Device (COM7)", "COM7"},
        {"USB-SERIAL CH340 (COM12)", "COM12"},
        {"USB Serial Port (COM256)", "COM256"},
        {"USB COM bridge (COM3)", "COM3"},
        {"Communications Port (COM1)", ""},
        {"usb serial device (COM4)", ""},
        {"USB Composite Device", ""},
        {"USB Serial Device (COM0)", ""},
        {"USB Serial Device (COMX)", ""},
        {"USB Serial Device (COM5", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(KovraCandidatePort(c.caption), c.port) << c.caption;
}

}  // namespace

namespace {

// The whole road through talvsim's protocol: the driver in this process, the
// machine behind a socket served on the server's threads.
TEST(KovraLedControlOverSocketThreads, SearchAndCommandThroughTheServer) {
    testsupport::ScopedVirtualClock clock;
    testsupport::TempDir dir;
    sim::Profile profile;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile(kMuteThenController, "t.profile", &profile, &error)) << error;
    std::unique_ptr<sim::Machine> machine = sim::BuildMachine(profile);
    // The server serves the machine over a socket in the temporary directory on its own threads.
    // The driver reaches it only through the client backend.
    sim::Server server(*machine);
    ASSERT_TRUE(server.Listen(dir / "sim.sock", &error)) << error;
    server.Start();
    {
        std::unique_ptr<platform::HardwareBackend> client = platform::ConnectSimMachine(dir / "sim.sock", &error);
        ASSERT_TRUE(client) << error;
        testsupport::ScopedHardware hardware(client.get());
        TKovraLEDControl& driver = *TKovraLEDControl::GetInstance();
        EXPECT_EQ(driver.DetectPort(), kKovraOk);
        EXPECT_EQ(driver.GetPortPath(), "\\\\.\\COM12");
        EXPECT_EQ(driver.SendCommand(4, 1, 0xAA, 0xBB, 0xCC, true, true), kKovraOk);
        // Freed while the client backend still exists, so the driver's instance does not outlive
        // the hardware it used.
        TKovraLEDControl::FreeInstance();
    }
    // Once the server has stopped, the machine can be inspected without racing its threads.
    server.Stop();
    auto& controller = dynamic_cast<sim::KovraController&>(*machine->Serial()->Find("COM12"));
    ASSERT_TRUE(controller.StoredEffect());
    EXPECT_EQ(controller.StoredEffect()->type, 4);
    // With extra and resend both set, the last event is the resent type-4 frame with 7 LEDs lit,
    // after the store has captured type 4.
    EXPECT_EQ(controller.Events().back().bytes, Frame(4, 1, 0xAA, 0xBB, 0xCC, 7));
}

}  // namespace
