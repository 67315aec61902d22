// Serial ports: the host side over a fake sysfs and real terminals, the
// simulated side over the machine's pseudo-terminals in virtual time.
#include "platform/Serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Lasterror.h"
#include "platform/Serialhost.h"
#include "platform/Uniquefd.h"
#include "sim/Machine.h"
#include "sim/serial/Seriallines.h"
#include "support/Simparts.h"
#include "support/Serialfaults.h"
#include "support/Testsupport.h"

namespace {

namespace fs = std::filesystem;
using sim::SerialEvent;
using sim::SerialFault;
using sim::SerialFaultKind;

using testsupport::GarbageSerialAnswer;
using testsupport::LateSerialAnswer;
using testsupport::SerialFaultOn;

// Answers every byte it hears with the byte plus one.
class Echo final : public sim::SerialDevice {
public:
    void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) override {
        for (size_t i = 0; i < size; ++i) answer->push_back(static_cast<uint8_t>(data[i] + 1));
        heard += size;
    }
    uint32_t Baud() const override { return 19200; }
    size_t heard = 0;
};

// Whether the terminal at `node` is held in exclusive mode: a user without
// root's rights cannot open it at all then.
bool LineExclusive(const std::string& node) {
    platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // Opened non-blocking and without taking the terminal as controlling one, so the probe neither
    // waits on the line nor changes the test process's session.
    if (!fd) return errno == EBUSY;
    // Under Linux an exclusive terminal refuses an open by a user without root's rights with
    // EBUSY. Any other open failure returns false, as if the line were not exclusive.
    int exclusive = 0;
    // For a root test process the open succeeds even on an exclusive line, so TIOCGEXCL reads the
    // flag instead. A failing ioctl also counts as exclusive.
    return ::ioctl(fd.Get(), TIOCGEXCL, &exclusive) != 0 || exclusive != 0;
}

// --- Host: the port search over a fake sysfs ---

class HostSerial : public ::testing::Test {
protected:
    // Only dev is created here, so each test decides which class/tty entries exist. The port
    // search stays pointed at these roots until TearDown clears them.
    void SetUp() override {
        roots_ = {dir_ / "sys", dir_ / "dev"};
        fs::create_directories(roots_.dev);
        platform::SetHostSerialRoots(&roots_);
    }
    void TearDown() override { platform::SetHostSerialRoots(nullptr); }
    // The device subfolder marks the entry as backed by hardware; without it the entry is skipped.
    // No node is made under dev, so opening a port made only here fails.
    void Port(const std::string& node, bool device = true) {
        fs::create_directories(fs::path(roots_.sys) / "class/tty" / node);
        if (device) fs::create_directories(fs::path(roots_.sys) / "class/tty" / node / "device");
    }

    testsupport::TempDir dir_;
    platform::HostSerialRoots roots_;
    // Selects the host backend for every test of this fixture; the variable is restored at its
    // end.
    testsupport::ScopedEnv machine_{"TALV_MACHINE", "host"};
};

// Only ttyUSB<n> and ttyACM<n> with a plain number and hardware count. ttyUSB<n> becomes COM<n+1>
// captioned Serial Port, and ttyACM<n> becomes COM<513+n> captioned Serial Device, so ttyACM2 is
// COM515 and ttyACM511 is COM1024. ttyUSB01, ttyUSBx, ttyS0 and tty1 are left out, and the list is
// sorted by COM number, not by creation order.
TEST_F(HostSerial, ListsUsbSerialPortsWithCaptionsInComOrder) {
    for (const char* node : {"ttyACM2", "ttyUSB11", "ttyS0", "ttyUSB0", "tty1", "ttyUSB01", "ttyUSBx", "ttyACM511"})
        Port(node);
    Port("ttyUSB5", false);  // a minor without hardware behind it
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(platform::ListSerialPorts(&ports));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : ports) got.emplace_back(p.caption, p.name);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"USB Serial Port (COM1)", "COM1"},
                       {"USB Serial Port (COM12)", "COM12"},
                       {"USB Serial Device (COM515)", "COM515"},
                       {"USB Serial Device (COM1024)", "COM1024"},
                   }));
}

TEST_F(HostSerial, NoPortIsNoErrorButNoSysfsIs) {
    // Prefilled so the check proves that a successful search replaces the vector's contents rather
    // than appending to them.
    std::vector<platform::SerialPortEntry> ports{{"x", "y"}};
    fs::create_directories(fs::path(roots_.sys) / "class/tty");
    ASSERT_TRUE(platform::ListSerialPorts(&ports));
    EXPECT_TRUE(ports.empty());
    // With class/tty gone the search itself fails, with code 3 instead of the 2 an absent port
    // gives.
    fs::remove_all(roots_.sys);
    EXPECT_FALSE(platform::ListSerialPorts(&ports));
    EXPECT_EQ(platform::GetLastError(), 3u);
}

TEST_F(HostSerial, NamesMapToTheirNodes) {
    Port("ttyUSB0");
    Port("ttyUSB11");
    Port("ttyACM0");
    EXPECT_EQ(platform::HostSerialNode(roots_, "COM1"), roots_.dev + "/ttyUSB0");
    EXPECT_EQ(platform::HostSerialNode(roots_, "COM12"), roots_.dev + "/ttyUSB11");
    EXPECT_EQ(platform::HostSerialNode(roots_, "COM513"), roots_.dev + "/ttyACM0");
    // COM2 and COM514 are well formed but map to ttyUSB1 and ttyACM1, which were never listed.
    // COM0, COM1025, COM01 and LPT1 are not names the mapping takes.
    for (const char* absent : {"COM2", "COM514", "COM0", "COM1025", "LPT1", "COM01"}) {
        EXPECT_EQ(platform::HostSerialNode(roots_, absent), "") << absent;
        EXPECT_EQ(platform::GetLastError(), 2u);
    }
}

TEST_F(HostSerial, OpenFailures) {
    Port("ttyUSB0");
    // Listed, but the node is missing.
    EXPECT_FALSE(platform::OpenSerialPort("\\\\.\\COM1"));
    EXPECT_EQ(platform::GetLastError(), 2u);
    // Not listed at all; no port name.
    EXPECT_FALSE(platform::OpenSerialPort("COM2"));
    EXPECT_EQ(platform::GetLastError(), 2u);
    // A device path is not a port name: only COM names are looked up.
    EXPECT_FALSE(platform::OpenSerialPort("/dev/ttyUSB0"));
    EXPECT_EQ(platform::GetLastError(), 2u);
    // A node that is no terminal opens, but takes no line settings.
    testsupport::WriteFile(roots_.dev + "/ttyUSB0", "");
    std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("COM1");
    ASSERT_TRUE(port);
    platform::CommState state;
    EXPECT_FALSE(port->GetCommState(&state));
    EXPECT_FALSE(port->SetCommState({19200, 8, platform::kNoParity, platform::kOneStopBit}));
    EXPECT_FALSE(port->PurgeComm(platform::kPurgeRxClear));
}

// A real terminal behind a host port name: the far side of a pseudo-terminal.
class HostTerminal : public HostSerial {
protected:
    void SetUp() override {
        HostSerial::SetUp();
        // grantpt and unlockpt must succeed before the slave path from ptsname_r can be opened.
        master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        char node[128];
        ASSERT_TRUE(master_ && ::grantpt(master_.Get()) == 0 && ::unlockpt(master_.Get()) == 0 &&
                    ::ptsname_r(master_.Get(), node, sizeof node) == 0);
        // ttyUSB3 maps to COM4, and the dev entry is a symlink to the slave, so opening COM4 opens
        // a real terminal whose other end the test holds in master_.
        Port("ttyUSB3");
        fs::create_symlink(node, fs::path(roots_.dev) / "ttyUSB3");
        node_ = node;
    }
    platform::UniqueFd master_;
    std::string node_;
};

TEST_F(HostTerminal, APortIsNotShared) {
    // While one SerialPort holds COM4, a second open is refused with 5. The line is also put in
    // exclusive mode, so other programs are kept out, and releasing the port must clear that mode.
    std::unique_ptr<platform::SerialPort> first = platform::OpenSerialPort("COM4");
    ASSERT_TRUE(first);
    EXPECT_FALSE(platform::OpenSerialPort("COM4"));
    EXPECT_EQ(platform::GetLastError(), 5u);
    EXPECT_TRUE(LineExclusive(node_));
    first.reset();
    // Let go, the line is free for any program of any user.
    EXPECT_FALSE(LineExclusive(node_));
    EXPECT_TRUE(platform::OpenSerialPort("COM4"));
}

TEST_F(HostTerminal, LineSettings) {
    std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("COM4");
    ASSERT_TRUE(port);
    const platform::CommState settings[] = {
        {19200, 8, platform::kNoParity, platform::kOneStopBit},
        {9600, 8, platform::kNoParity, platform::kTwoStopBits},
        {115200, 8, platform::kNoParity, platform::kOneStopBit},
    };
    // Each accepted setting must read back field by field through GetCommState.
    for (const platform::CommState& s : settings) {
        ASSERT_TRUE(port->SetCommState(s));
        platform::CommState back;
        ASSERT_TRUE(port->GetCommState(&back));
        EXPECT_EQ(back.baudRate, s.baudRate);
        EXPECT_EQ(back.byteSize, s.byteSize);
        EXPECT_EQ(back.parity, s.parity);
        EXPECT_EQ(back.stopBits, s.stopBits);
    }
    // Settings no line takes, and ones this line (a pseudo-terminal carries 8
    // bits without parity) does not take, are refused and change nothing.
    const platform::CommState refused[] = {
        {19201, 8, platform::kNoParity, platform::kOneStopBit},
        {19200, 9, platform::kNoParity, platform::kOneStopBit},
        {19200, 8, 5, platform::kOneStopBit},
        {19200, 8, platform::kNoParity, platform::kOne5StopBits},
        {19200, 7, platform::kNoParity, platform::kOneStopBit},
        {19200, 8, platform::kEvenParity, platform::kOneStopBit},
    };
    // After each refusal the last accepted settings, the 115200 8N1 left by the loop above, must
    // still be in place.
    for (const platform::CommState& s : refused) {
        EXPECT_FALSE(port->SetCommState(s));
        EXPECT_EQ(platform::GetLastError(), 87u);
        platform::CommState back;
        ASSERT_TRUE(port->GetCommState(&back));
        EXPECT_EQ(back.baudRate, 115200u);
        EXPECT_EQ(back.byteSize, 8);
        EXPECT_EQ(back.parity, platform::kNoParity);
    }
    // A zero input queue size is refused while equal sizes of 80 are taken; PurgeComm refuses the
    // mask 0x10.
    EXPECT_FALSE(port->SetupComm(0, 80));
    EXPECT_TRUE(port->SetupComm(80, 80));
    EXPECT_FALSE(port->PurgeComm(0x10));
}

// Real time, bounded: the far side answers on the kernel's schedule.
TEST_F(HostTerminal, BytesCrossBothWays) {
    std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("COM4");
    ASSERT_TRUE(port);
    // Fields run read interval, read multiplier, read constant, write multiplier, write constant.
    // Here only the totals are set: a request waits at most 2000 ms.
    ASSERT_TRUE(port->SetCommTimeouts({0, 0, 2000, 0, 2000}));
    // Newline, carriage return, XON, XOFF and DEL are the bytes a cooked terminal would alter or
    // act on.
    const uint8_t out[] = {0x0A, 0x0D, 0x11, 0x13, 0x7F};  // no translation, no flow control
    uint32_t done = 0;
    ASSERT_TRUE(port->Write(out, sizeof out, &done));
    EXPECT_EQ(done, sizeof out);
    uint8_t heard[8] = {};
    size_t got = 0;
    // The master is polled up to 200 times at 10 ms each, about two seconds in all, gathering the
    // bytes as the kernel delivers them, possibly in pieces.
    for (int tries = 0; got < sizeof out && tries < 200; ++tries) {
        pollfd p{master_.Get(), POLLIN, 0};
        ::poll(&p, 1, 10);
        ssize_t n = ::read(master_.Get(), heard + got, sizeof heard - got);
        if (n > 0) got += static_cast<size_t>(n);
    }
    ASSERT_EQ(got, sizeof out);
    EXPECT_EQ(std::vector<uint8_t>(heard, heard + got), std::vector<uint8_t>(out, out + sizeof out));
    ASSERT_EQ(::write(master_.Get(), "\x01\x0D", 2), 2);
    uint8_t answer[2] = {};
    // The carriage return written on the master must arrive unchanged, not turned into a newline.
    ASSERT_TRUE(port->Read(answer, 2, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[1], 0x0D);
    // The far side hangs up: reads and writes fail.
    master_.Reset();
    EXPECT_FALSE(port->Read(answer, 2, &done));
    EXPECT_EQ(platform::GetLastError(), 1167u);
    EXPECT_FALSE(port->Write(out, 1, &done));
}

// --- Simulated ports ---

class SimSerial : public ::testing::Test {
protected:
    void SetUp() override {
        // One echo device on COM12. The machine shares the line table, so tests can add lines and
        // faults through lines_ after SetUp.
        lines_ = std::make_shared<sim::SerialLines>();
        ASSERT_TRUE(lines_->Add("COM12", "USB Serial Device", echo_));
        machine_.SetSerialLines(lines_);
    }
    std::unique_ptr<platform::SerialPort> Open() {
        std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("\\\\.\\COM12");
        if (port) {
            EXPECT_TRUE(port->SetCommState({19200, 8, platform::kNoParity, platform::kOneStopBit}));
            EXPECT_TRUE(port->SetCommTimeouts({0, 0, 300, 0, 300}));
        }
        return port;
    }
    // Writes `bytes`, then reads up to `want`. The result is shrunk to what arrived within the
    // time-out, so an empty vector means no answer.
    std::vector<uint8_t> Exchange(platform::SerialPort& port, std::vector<uint8_t> bytes, uint32_t want) {
        uint32_t done = 0;
        EXPECT_TRUE(port.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &done));
        std::vector<uint8_t> answer(want);
        EXPECT_TRUE(port.Read(answer.data(), want, &done));
        answer.resize(done);
        return answer;
    }

    // Declared first, so virtual time is in force before the machine exists and ends after it.
    // hardware_ comes last because it points at machine_ and must be destroyed before it.
    testsupport::ScopedVirtualClock clock_;
    std::shared_ptr<Echo> echo_ = std::make_shared<Echo>();
    std::shared_ptr<sim::SerialLines> lines_;
    sim::Machine machine_;
    testsupport::ScopedHardware hardware_{&machine_};
};

TEST_F(SimSerial, ListsTheMachinesPorts) {
    // COM12 comes before COM3, so the list is not ordered by port number the way the host list is.
    ASSERT_TRUE(lines_->Add("COM3", "USB-SERIAL CH340", std::make_shared<Echo>()));
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(platform::ListSerialPorts(&ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].caption, "USB Serial Device (COM12)");
    EXPECT_EQ(ports[1].caption, "USB-SERIAL CH340 (COM3)");
    EXPECT_EQ(ports[1].name, "COM3");
}

// Virtual time moves only while a read waits. Two bytes asked and two answered cost nothing;
// asking 100 and getting one costs the whole 300 ms read constant (multiplier 0, so 300 + 0 ×
// 100).
TEST_F(SimSerial, AReadWaitsItsTimeOutInVirtualTime) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    const uint64_t start = clock_->NowMs();
    // All it asked for: back at once.
    EXPECT_EQ(Exchange(*port, {1, 2}, 2), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(clock_->NowMs(), start);
    // More than comes: what came, after the whole time-out; no failure.
    EXPECT_EQ(Exchange(*port, {5}, 100), (std::vector<uint8_t>{6}));
    EXPECT_EQ(clock_->NowMs(), start + 300);
    EXPECT_EQ(echo_->heard, 3u);
}

TEST_F(SimSerial, ReadTimeOutForms) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    struct Case {
        platform::CommTimeouts timeouts;
        uint32_t want;
        uint64_t elapsed;
    };
    // Worked: the largest interval with zero totals returns at once. 10 wanted × 10 ms + 100 ms
    // gives 200 ms. A 50 ms interval ends the read 50 ms after the single answer byte, long before
    // its 1000 ms total.
    const Case cases[] = {
        {{platform::kMaxDword, 0, 0, 0, 0}, 10, 0},  // return what is there
        {{0, 10, 100, 0, 0}, 10, 200},                // total: constant plus per byte
        {{50, 0, 1000, 0, 0}, 10, 50},                // the gap after the last byte
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(port->SetCommTimeouts(c.timeouts));
        const uint64_t start = clock_->NowMs();
        EXPECT_EQ(Exchange(*port, {7}, c.want), std::vector<uint8_t>{8});
        EXPECT_EQ(clock_->NowMs() - start, c.elapsed);
    }
}

TEST_F(SimSerial, TimeOutsStayWithThePort) {
    // The first port is configured, then closed; a plain reopen must find its time-outs and speed
    // still set.
    Open().reset();
    std::unique_ptr<platform::SerialPort> port = platform::OpenSerialPort("COM12");
    ASSERT_TRUE(port);
    platform::CommTimeouts timeouts;
    ASSERT_TRUE(port->GetCommTimeouts(&timeouts));
    EXPECT_EQ(timeouts.readTotalConstant, 300u);
    EXPECT_EQ(timeouts.writeTotalConstant, 300u);
    platform::CommState state;
    ASSERT_TRUE(port->GetCommState(&state));
    EXPECT_EQ(state.baudRate, 19200u);  // the line keeps its settings too
}

TEST_F(SimSerial, LateAnswersComeWhenTheyAreDue) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    // The answer to the next write is held 500 ms. The 300 ms read gives up empty, a second read
    // waits the remaining 200 ms, and the fault is then spent.
    ASSERT_TRUE(lines_->AddFault("COM12", LateSerialAnswer(500, 1)));
    const uint64_t start = clock_->NowMs();
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{});  // gave up after 300 ms
    EXPECT_EQ(clock_->NowMs(), start + 300);
    uint8_t byte = 0;
    uint32_t done = 0;
    ASSERT_TRUE(port->Read(&byte, 1, &done));  // the answer arrives 500 ms after the write
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(byte, 2);
    EXPECT_EQ(clock_->NowMs(), start + 500);
    EXPECT_EQ(Exchange(*port, {3}, 1), std::vector<uint8_t>{4});  // worn off
}

TEST_F(SimSerial, AnswerFaults) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    // A silenced answer: the device still hears the byte, which the final count of 5 (1 + 1 + 2 +
    // 1) includes, but nothing comes back.
    ASSERT_TRUE(lines_->AddFault("COM12", SerialFaultOn(SerialFaultKind::Silent, SerialEvent::Answer, 0, 1)));
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{});
    // This fault lets one answer through untouched, then replaces the next whole answer, both
    // bytes, with 0xEE; answers after that are plain again.
    ASSERT_TRUE(lines_->AddFault("COM12", GarbageSerialAnswer(0xEE, 1, 1)));
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{2});  // skipped once
    EXPECT_EQ(Exchange(*port, {1, 1}, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{2});
    EXPECT_EQ(echo_->heard, 5u);
}

TEST_F(SimSerial, PurgeDropsWhatCameAndNothingAfter) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    uint32_t done = 0;
    const uint8_t bytes[] = {1, 2, 3};
    // Three bytes queue answers 2, 3 and 4. After one is read, the purge must drop 3 and 4, so the
    // next exchange sees only 10 and waits out the time-out for the four bytes it never gets.
    ASSERT_TRUE(port->Write(bytes, 3, &done));
    uint8_t first = 0;
    ASSERT_TRUE(port->Read(&first, 1, &done));
    EXPECT_EQ(first, 2);
    ASSERT_TRUE(port->PurgeComm(platform::kPurgeRxAbort | platform::kPurgeRxClear));
    EXPECT_EQ(Exchange(*port, {9}, 5), std::vector<uint8_t>{10});
}

TEST_F(SimSerial, AWrongLineIsNoiseToTheDevice) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    // Both a wrong speed and a wrong stop-bit count at the right speed keep every byte from the
    // device, so heard stays 0 and no answer comes.
    ASSERT_TRUE(port->SetCommState({9600, 8, platform::kNoParity, platform::kOneStopBit}));
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{});
    ASSERT_TRUE(port->SetCommState({19200, 8, platform::kNoParity, platform::kTwoStopBits}));
    EXPECT_EQ(Exchange(*port, {1}, 1), std::vector<uint8_t>{});
    EXPECT_EQ(echo_->heard, 0u);
}

TEST_F(SimSerial, OpenFailures) {
    // An unknown name fails with 2, and a held port with 5.
    EXPECT_FALSE(platform::OpenSerialPort("COM13"));
    EXPECT_EQ(platform::GetLastError(), 2u);
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    EXPECT_FALSE(platform::OpenSerialPort("COM12"));
    EXPECT_EQ(platform::GetLastError(), 5u);
    port.reset();
    // The Gone fault fails only the next open, with the 2 an unknown name gives; the open after it
    // succeeds.
    ASSERT_TRUE(lines_->AddFault("COM12", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Open, 0, 1)));
    EXPECT_FALSE(platform::OpenSerialPort("COM12"));
    EXPECT_EQ(platform::GetLastError(), 2u);
    EXPECT_TRUE(platform::OpenSerialPort("COM12"));  // back again
    // Four opens of COM12 in all: the first, the one refused while it was held, the one the fault
    // failed, and the last.
    EXPECT_EQ(lines_->Opens("COM12"), 4u);
}

// The machine's pseudo-terminal outlives every open of its port, so a port
// let go must not leave it exclusive: a program without root's rights could
// then talk to the device only once (the case controller found at start-up,
// every later command refused).
TEST_F(SimSerial, APortLetGoLeavesTheLineFreeForTheNextOpen) {
    const std::string node = lines_->Node("COM12");
    // Two rounds: the second open proves the line can be taken again after the first release.
    for (int open = 0; open < 2; ++open) {
        std::unique_ptr<platform::SerialPort> port = Open();
        ASSERT_TRUE(port);
        EXPECT_TRUE(LineExclusive(node));
        EXPECT_EQ(Exchange(*port, {6}, 1), std::vector<uint8_t>{7});
        port.reset();
        EXPECT_FALSE(LineExclusive(node)) << "after open " << open;
    }
}

TEST_F(SimSerial, ADeviceThatGoesAway) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    // Unplugging drops the port from the list at once, and I/O on the open port fails with 1167.
    // Reopening fails until Plug puts the port back, after which echoes work as before.
    ASSERT_TRUE(lines_->Unplug("COM12"));
    std::vector<platform::SerialPortEntry> ports;
    ASSERT_TRUE(platform::ListSerialPorts(&ports));
    EXPECT_TRUE(ports.empty());
    uint8_t byte = 1;
    uint32_t done = 0;
    EXPECT_FALSE(port->Write(&byte, 1, &done));
    EXPECT_EQ(platform::GetLastError(), 1167u);
    EXPECT_FALSE(port->Read(&byte, 1, &done));
    EXPECT_EQ(platform::GetLastError(), 1167u);
    port.reset();
    EXPECT_FALSE(platform::OpenSerialPort("COM12"));
    ASSERT_TRUE(lines_->Plug("COM12"));
    port = Open();
    ASSERT_TRUE(port);
    EXPECT_EQ(Exchange(*port, {4}, 1), std::vector<uint8_t>{5});
}

TEST_F(SimSerial, ADeviceThatRefusesBytesStillAnswersWhatItHeard) {
    std::unique_ptr<platform::SerialPort> port = Open();
    ASSERT_TRUE(port);
    uint32_t done = 0;
    const uint8_t byte = 1;
    ASSERT_TRUE(port->Write(&byte, 1, &done));
    // The first byte reached the device before this fault was added. The faulted write fails, yet
    // the read still returns the one answer to the first byte, and the next exchange is normal.
    ASSERT_TRUE(lines_->AddFault("COM12", SerialFaultOn(SerialFaultKind::Gone, SerialEvent::Write, 0, 1)));
    EXPECT_FALSE(port->Write(&byte, 1, &done));
    uint8_t answer[2] = {};
    ASSERT_TRUE(port->Read(answer, 2, &done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(answer[0], 2);
    EXPECT_EQ(Exchange(*port, {2}, 1), std::vector<uint8_t>{3});
}

TEST(SerialMachineChoice, AnUnreachableMachineIsNeverTheHost) {
    testsupport::TempDir dir;
    // The socket named after sim: does not exist in a fresh temporary folder, so the machine
    // cannot be reached.
    testsupport::ScopedEnv machine("TALV_MACHINE", "sim:" + dir / "none.sock");
    // The machine is chosen once per process: an earlier test's choice goes first.
    testsupport::ScopedHardware chosenAfresh(nullptr);
    // Neither listing nor opening falls back to host ports; both fail with 1167.
    std::vector<platform::SerialPortEntry> ports;
    EXPECT_FALSE(platform::ListSerialPorts(&ports));
    EXPECT_EQ(platform::GetLastError(), 1167u);
    EXPECT_FALSE(platform::OpenSerialPort("COM1"));
    EXPECT_EQ(platform::GetLastError(), 1167u);
}

TEST(SerialPortName, WholeNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"COM1", "COM1"},     {"\\\\.\\COM12", "COM12"}, {"com7", "COM7"}, {"COM1024", "COM1024"},
        {"COM0", ""},         {"COM", ""},               {"COM1a", ""},    {"\\\\.\\LPT1", ""},
        {"COM12345", ""},     {"/dev/ttyUSB0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SerialPortName(c.path), c.name) << c.path;
}

}  // namespace
