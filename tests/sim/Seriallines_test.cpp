// The machine's serial ports, the case controller model and their profile lines.
#include "sim/serial/Seriallines.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Uniquefd.h"
#include "sim/Profile.h"
#include "sim/serial/Kovracontroller.h"

namespace {

using sim::KovraEvent;

// A probe is 74 bytes of 0xC0; the controller answers a complete probe with the single byte 1.
std::vector<uint8_t> Probe() { return std::vector<uint8_t>(74, 0xC0); }

// Builds a 74-byte effect frame: type, speed, then 72 colour bytes counting up from seed and
// wrapping at 256. The controller reads these as 24 LEDs of three bytes, so seed 0x10 gives LED 0
// = 10 11 12 and LED 23 = 55 56 57.
std::vector<uint8_t> Effect(uint8_t type, uint8_t speed, uint8_t seed) {
    std::vector<uint8_t> frame = {type, speed};
    for (int i = 0; i < 72; ++i) frame.push_back(static_cast<uint8_t>(seed + i));
    return frame;
}

// Hands all bytes to the device in one call and returns its reply; an empty vector means the
// device stayed silent.
std::vector<uint8_t> Feed(sim::SerialDevice& device, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> answer;
    device.Receive(bytes.data(), bytes.size(), &answer);
    return answer;
}

TEST(KovraController, AnswersProbesAndEffectFrames) {
    sim::KovraController controller;
    // A probe in two pieces is one probe.
    std::vector<uint8_t> probe = Probe();
    // The first 30 bytes draw no answer; the controller buffers them until the remaining 44
    // complete the frame.
    EXPECT_TRUE(Feed(controller, std::vector<uint8_t>(probe.begin(), probe.begin() + 30)).empty());
    EXPECT_EQ(Feed(controller, std::vector<uint8_t>(probe.begin() + 30, probe.end())), std::vector<uint8_t>{1});
    // A probe by itself sets no effect.
    EXPECT_FALSE(controller.Effect());

    EXPECT_EQ(Feed(controller, Effect(3, 2, 0x10)), std::vector<uint8_t>{1});
    ASSERT_TRUE(controller.Effect());
    EXPECT_EQ(controller.Effect()->type, 3);
    EXPECT_EQ(controller.Effect()->speed, 2);
    EXPECT_EQ(controller.Effect()->leds[0], (std::array<uint8_t, 3>{0x10, 0x11, 0x12}));
    EXPECT_EQ(controller.Effect()->leds[23], (std::array<uint8_t, 3>{0x10 + 69, 0x10 + 70, 0x10 + 71}));
    // An effect frame sets the current effect but does not store it.
    EXPECT_FALSE(controller.StoredEffect());

    // 0x55 where a frame begins keeps the effect; inside a frame it is colour.
    EXPECT_EQ(Feed(controller, {0x55}), std::vector<uint8_t>{1});
    EXPECT_EQ(controller.StoredEffect(), controller.Effect());
    EXPECT_EQ(Feed(controller, Effect(1, 0x55, 0x55)), std::vector<uint8_t>{1});
    EXPECT_EQ(controller.Effect()->speed, 0x55);

    // Unknown types are dropped unanswered; nothing changes.
    EXPECT_TRUE(Feed(controller, Effect(5, 0, 0)).empty());
    EXPECT_TRUE(Feed(controller, Effect(0xC0, 0, 0)).empty());
    EXPECT_EQ(controller.Effect()->type, 1);

    using K = KovraEvent::Kind;
    // Events logs one entry per complete frame or store byte, in order and including dropped
    // frames; the split probe counts once.
    std::vector<K> kinds;
    for (const KovraEvent& e : controller.Events()) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector{K::Probe, K::Effect, K::Store, K::Effect, K::Dropped, K::Dropped}));
}

TEST(KovraController, ANewSessionForgetsAHalfFrame) {
    sim::KovraController controller;
    std::vector<uint8_t> frame = Effect(1, 0, 0);
    // These 40 bytes are left half a frame. Reset discards them; otherwise the new frame's bytes
    // would be taken as the rest of the old one.
    Feed(controller, std::vector<uint8_t>(frame.begin(), frame.begin() + 40));
    controller.Reset();
    EXPECT_EQ(Feed(controller, Effect(2, 1, 7)), std::vector<uint8_t>{1});
    EXPECT_EQ(controller.Effect()->type, 2);
}

// SaveState carries both the current and the stored effect. LoadState rejects a short text and
// keeps the existing state, while loading a fresh controller's state clears the effect.
TEST(KovraController, KeepsItsEffectsAcrossProcesses) {
    sim::KovraController before;
    Feed(before, Effect(4, 3, 9));
    Feed(before, {0x55});
    Feed(before, Effect(6, 1, 2));
    sim::KovraController after;
    ASSERT_TRUE(after.LoadState(before.SaveState()));
    EXPECT_EQ(after.Effect(), before.Effect());
    EXPECT_EQ(after.StoredEffect(), before.StoredEffect());
    EXPECT_FALSE(after.LoadState("short"));
    EXPECT_EQ(after.Effect(), before.Effect());
    sim::KovraController fresh;
    ASSERT_TRUE(after.LoadState(fresh.SaveState()));
    EXPECT_FALSE(after.Effect());
}

// A program's side of a line: the pseudo-terminal opened raw at 19200 8N1.
platform::UniqueFd OpenNode(const std::string& node, speed_t speed = B19200) {
    // O_NONBLOCK keeps the open and later reads from blocking. The termios setup runs only if the
    // open and tcgetattr succeed, and an empty fd is returned otherwise.
    platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    if (fd && ::tcgetattr(fd.Get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(fd.Get(), TCSANOW, &t);
    }
    return fd;
}

// Polls at most 200 times for 10 ms each, about two seconds, and stops once want bytes have
// arrived. It may return fewer or more bytes than want.
std::vector<uint8_t> ReadSome(int fd, size_t want) {
    std::vector<uint8_t> got;
    uint8_t buffer[256];
    for (int tries = 0; got.size() < want && tries < 200; ++tries) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// Add refuses a repeated name and any name outside the COMn form. Open starts a session and
// reports the pseudo-terminal node a program should open.
TEST(SerialLines, SessionsOverThePseudoTerminal) {
    sim::SerialLines lines;
    auto controller = std::make_shared<sim::KovraController>();
    ASSERT_TRUE(lines.Add("COM12", "USB Serial Device", controller));
    EXPECT_FALSE(lines.Add("COM12", "again", controller));
    EXPECT_FALSE(lines.Add("COM0", "bad", controller));
    EXPECT_FALSE(lines.Add("ttyUSB0", "bad", controller));

    platform::SerialOpening opening;
    ASSERT_TRUE(lines.Open("COM12", &opening));
    EXPECT_EQ(opening.node, lines.Node("COM12"));
    platform::UniqueFd fd = OpenNode(opening.node);
    ASSERT_TRUE(fd);
    const std::vector<uint8_t> probe = Probe();
    ASSERT_EQ(::write(fd.Get(), probe.data(), probe.size()), 74);
    platform::SerialSettled settled;
    // Settle takes the session and the number of bytes written. Here the probe drew exactly one
    // answer and no late time was reported.
    ASSERT_TRUE(lines.Settle("COM12", opening.session, 74, &settled));
    EXPECT_EQ(settled.answered, 1u);
    EXPECT_EQ(settled.lateMs, 0u);
    EXPECT_EQ(ReadSome(fd.Get(), 1), std::vector<uint8_t>{1});
    EXPECT_EQ(controller->Events().size(), 1u);

    // A new open ends the old session.
    platform::SerialOpening second;
    // A second Open gives a new session id. Settle then fails for the old id, and also for the new
    // id under another port's name.
    ASSERT_TRUE(lines.Open("COM12", &second));
    EXPECT_NE(second.session, opening.session);
    EXPECT_FALSE(lines.Settle("COM12", opening.session, 0, &settled));
    EXPECT_FALSE(lines.Settle("COM13", second.session, 0, &settled));
}

TEST(SerialLines, AWrongSpeedIsNoise) {
    sim::SerialLines lines;
    auto controller = std::make_shared<sim::KovraController>();
    ASSERT_TRUE(lines.Add("COM4", "USB Serial Device", controller));
    platform::SerialOpening opening;
    ASSERT_TRUE(lines.Open("COM4", &opening));
    // The line is opened at 9600 instead of 19200, so the probe counts as noise: nothing is
    // answered and no event is logged.
    platform::UniqueFd fd = OpenNode(opening.node, B9600);
    const std::vector<uint8_t> probe = Probe();
    ASSERT_EQ(::write(fd.Get(), probe.data(), probe.size()), 74);
    platform::SerialSettled settled;
    ASSERT_TRUE(lines.Settle("COM4", opening.session, 74, &settled));
    EXPECT_EQ(settled.answered, 0u);
    EXPECT_TRUE(controller->Events().empty());
}

TEST(SerialLines, UnplugAndPlug) {
    sim::SerialLines lines;
    // Captions are the description followed by the name in parentheses, and List returned COM3
    // before COM4.
    ASSERT_TRUE(lines.Add("COM3", "USB-SERIAL CH340", std::make_shared<sim::MuteSerialDevice>()));
    ASSERT_TRUE(lines.Add("COM4", "USB Serial Device", std::make_shared<sim::KovraController>()));
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(lines.List(&ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].caption, "USB-SERIAL CH340 (COM3)");
    EXPECT_EQ(ports[1].caption, "USB Serial Device (COM4)");

    platform::SerialOpening opening;
    ASSERT_TRUE(lines.Open("COM3", &opening));
    platform::UniqueFd fd = OpenNode(opening.node);
    // Unplugging an opened port hangs up the open fd, removes the port from List and Node, and
    // makes Open fail. A second Unplug fails because the port is already gone.
    ASSERT_TRUE(lines.Unplug("COM3"));
    EXPECT_FALSE(lines.Unplug("COM3"));
    ASSERT_TRUE(lines.List(&ports));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "COM4");
    EXPECT_EQ(lines.Node("COM3"), "");
    EXPECT_FALSE(lines.Open("COM3", &opening));
    uint8_t byte = 0;
    EXPECT_EQ(::write(fd.Get(), &byte, 1), -1);  // the open port hung up

    // Plug brings the port back. Opens reports 3 after two successful opens and one refused while
    // the port was unplugged.
    ASSERT_TRUE(lines.Plug("COM3"));
    ASSERT_TRUE(lines.List(&ports));
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_TRUE(lines.Open("COM3", &opening));
    EXPECT_EQ(lines.Opens("COM3"), 3u);
}

TEST(SerialProfile, Lines) {
    sim::Profile p;
    std::string error;
    // A serial line is NAME DEVICE, then optional name=value attributes, then an optional quoted
    // description at the end. The kovra line without a description gets "USB Serial Device", and
    // COM9999 is the highest name accepted.
    ASSERT_TRUE(sim::ParseProfile("serial = COM3 mute baud=19200 \"USB-SERIAL CH340\"\n"
                                  "serial = COM12 kovra\n"
                                  "serial = COM9999 mute colour=red \"A (B)\"\n",
                                  "t.profile", &p, &error))
        << error;
    ASSERT_EQ(p.serial.size(), 3u);
    EXPECT_EQ(p.serial[0].name, "COM3");
    EXPECT_EQ(p.serial[0].kind, sim::SerialSpec::Kind::Mute);
    EXPECT_EQ(p.serial[0].baud, 19200u);
    EXPECT_EQ(p.serial[0].description, "USB-SERIAL CH340");
    EXPECT_EQ(p.serial[1].kind, sim::SerialSpec::Kind::Kovra);
    EXPECT_EQ(p.serial[1].description, "USB Serial Device");
    EXPECT_EQ(p.serial[2].description, "A (B)");
    // The unknown colour attribute only warns, and its line still loads.
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0], "t.profile:3: unknown serial device attribute 'colour' skipped");

    auto machine = sim::BuildMachine(p);
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(machine->SerialPorts(&ports));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].caption, "USB-SERIAL CH340 (COM3)");
    EXPECT_EQ(ports[1].caption, "USB Serial Device (COM12)");
    // Find returns the device behind a port, and the kovra line builds a KovraController.
    EXPECT_NE(std::dynamic_pointer_cast<sim::KovraController>(machine->Serial()->Find("COM12")), nullptr);

    // A machine without serial lines lists none.
    ASSERT_TRUE(sim::ParseProfile("", "t.profile", &p, &error));
    ASSERT_TRUE(sim::BuildMachine(p)->SerialPorts(&ports));
    EXPECT_TRUE(ports.empty());
}

TEST(SerialProfile, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A description must be one closed quoted text at the very end, port numbers run from 1 to
    // 9999, and each port takes one device.
    const Case cases[] = {
        {"serial = COM3", "t.profile:1: expected 'serial = NAME kovra|mute ... \"DESCRIPTION\"'"},
        {"serial = COM0 kovra", "t.profile:1: bad serial port name 'COM0' (expected COM1 to COM9999)"},
        {"serial = COM10000 kovra", "t.profile:1: bad serial port name 'COM10000' (expected COM1 to COM9999)"},
        {"serial = ttyUSB0 kovra", "t.profile:1: bad serial port name 'ttyUSB0' (expected COM1 to COM9999)"},
        {"serial = COM3 modem", "t.profile:1: unknown serial device 'modem' (expected kovra or mute)"},
        {"serial = COM3 mute baud=fast", "t.profile:1: bad value for baud: 'fast'"},
        {"serial = COM3 mute baud", "t.profile:1: expected 'name=value', not 'baud'"},
        {"serial = COM3 kovra \"open", "t.profile:1: the description must be one text in double quotes at the end of the line"},
        {"serial = COM3 kovra \"a\" b", "t.profile:1: the description must be one text in double quotes at the end of the line"},
        {"serial = COM3 kovra\nserial = COM3 mute", "t.profile:2: two serial devices on COM3"},
    };
    for (const Case& c : cases) {
        sim::Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c.text, "t.profile", &p, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// The shipped builder profile lists a mute device on COM3 and then a controller on COM11.
TEST(SerialProfile, TheSystemBuilderBoard) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/builder-intel.profile", &p, &error)) << error;
    auto machine = sim::BuildMachine(p);
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(machine->SerialPorts(&ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].caption, "USB-SERIAL CH340 (COM3)");
    EXPECT_NE(std::dynamic_pointer_cast<sim::MuteSerialDevice>(machine->Serial()->Find("COM3")), nullptr);
    EXPECT_EQ(ports[1].caption, "USB Serial Device (COM11)");
    EXPECT_NE(std::dynamic_pointer_cast<sim::KovraController>(machine->Serial()->Find("COM11")), nullptr);
}

}  // namespace
