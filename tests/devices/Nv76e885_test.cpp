// The board's LED microcontroller driver against the simulated microcontroller
// at 0xD4: the probe, every register pair by what the device holds
// afterwards, the block read width rule, and an unsupported MCU.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Debugconsole.h"
#include "devices/Mcuregisters.h"
#include "devices/smbus/Nv76e885.h"
#include "Ledboard.h"
#include "sim/Smbusslaves.h"
#include "Smbustrace.h"

namespace {

using Lines = std::vector<platform::CaptureConsole::Line>;

// Returns the captured log lines that carry exactly this tag, in the order they were captured.
Lines LinesTagged(const std::string& tag) {
    Lines out;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag) out.push_back(line);
    return out;
}

// One register's pair of operations.
struct Pair {
    // The name labels the SCOPED_TRACE, and reg is checked against mcu::Width. The getter and
    // setter are called through member pointers.
    const char* name;
    uint8_t reg;
    bool (TNV76E885::*get)(uint8_t*);
    bool (TNV76E885::*set)(const uint8_t*);
};

// Lists the mode, index, span, layout and swap registers (0x30..0x35) and the effect registers
// 0x12..0x1E. The widths asserted below are 3 bytes for 0x16, 6 for 0x33, and 1 byte for every
// other register.
const Pair kPairs[] = {
    {"Mode", 0x30, &TNV76E885::GetLedMode, &TNV76E885::SetLedMode},
    {"Index", 0x31, &TNV76E885::GetLedIndex, &TNV76E885::SetLedIndex},
    {"NumAftIdx", 0x32, &TNV76E885::GetLedNumAftIdx, &TNV76E885::SetLedNumAftIdx},
    {"CHControllerNum", 0x33, &TNV76E885::GetLedCHControllerNum, &TNV76E885::SetLedCHControllerNum},
    {"ADSBRGSwap", 0x35, &TNV76E885::GetLedADSBRGSwap, &TNV76E885::SetLedADSBRGSwap},
    {"Breathing", 0x12, &TNV76E885::GetLedBreathingProperty, &TNV76E885::SetLedBreathingProperty},
    {"Strobe", 0x13, &TNV76E885::GetLedStrobeProperty, &TNV76E885::SetLedStrobeProperty},
    {"Cycling", 0x14, &TNV76E885::GetLedCyclingProperty, &TNV76E885::SetLedCyclingProperty},
    {"Random", 0x15, &TNV76E885::GetLedRandomProperty, &TNV76E885::SetLedRandomProperty},
    {"Music", 0x16, &TNV76E885::GetLedMusicProperty, &TNV76E885::SetLedMusicProperty},
    {"Wave", 0x17, &TNV76E885::GetLedWaveProperty, &TNV76E885::SetLedWaveProperty},
    {"Spring", 0x18, &TNV76E885::GetLedSpringProperty, &TNV76E885::SetLedSpringProperty},
    {"Stack", 0x19, &TNV76E885::GetLedStackProperty, &TNV76E885::SetLedStackProperty},
    {"Cram", 0x1A, &TNV76E885::GetLedCramProperty, &TNV76E885::SetLedCramProperty},
    {"Scan", 0x1B, &TNV76E885::GetLedScanProperty, &TNV76E885::SetLedScanProperty},
    {"Neon", 0x1C, &TNV76E885::GetLedNeonProperty, &TNV76E885::SetLedNeonProperty},
    {"Water", 0x1D, &TNV76E885::GetLedWaterProperty, &TNV76E885::SetLedWaterProperty},
    {"Rainbow", 0x1E, &TNV76E885::GetLedRainbowProperty, &TNV76E885::SetLedRainbowProperty},
};

// Exact-size heap buffers: a byte stored past the end is an ASan error.
std::unique_ptr<uint8_t[]> Buffer(size_t size, uint8_t fill) {
    auto buffer = std::make_unique<uint8_t[]>(size);
    // The fill byte makes bytes that a call never wrote easy to see.
    std::memset(buffer.get(), fill, size);
    return buffer;
}

}  // namespace

TEST(Nv76e885, ProbeReadsTheVersionAndLogsIt) {
    struct Case {
        uint16_t version;
        const char* message;
    };
    // The version is logged as high byte, a dot, low byte, then the whole value in decimal. For
    // example, 0x0205 becomes "2.5(517".
    for (const Case& c : {Case{0x0100, "NV51 Version: 1.0(256"}, Case{0x0205, "NV51 Version: 2.5(517"},
                          Case{0xFFFF, "NV51 Version: 255.255(65535"}}) {
        SCOPED_TRACE(c.message);
        LedBoard board;
        board.Mcu()->SetVersion(c.version);
        TNV76E885 mcu(board.Smbus());
        EXPECT_TRUE(mcu.IsSupported());
        uint16_t version = 0;
        EXPECT_TRUE(mcu.GetVersion(version));
        EXPECT_EQ(version, c.version);
        const Lines lines = LinesTagged("NV51");
        // Two green NV51 lines are logged, the creation line and then the version.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "TNV76E885 Create");
        EXPECT_EQ(lines[0].colour, LogColour::Green);
        EXPECT_EQ(lines[1].text, c.message);
        EXPECT_EQ(lines[1].colour, LogColour::Green);
    }
}

TEST(Nv76e885, EveryRegisterPairWritesItsWidthAndReadsItBack) {
    LedBoard board;
    auto device = board.Mcu();
    TNV76E885 mcu(board.Smbus());
    ASSERT_TRUE(mcu.IsSupported());
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        const size_t width = mcu::Width(pair.reg);
        ASSERT_EQ(width, pair.reg == 0x16 ? 3u : pair.reg == 0x33 ? 6u : 1u);
        std::vector<uint8_t> value(width);
        // Each register's bytes are distinct and tied to its number. For reg 0x33 they are 0x34,
        // 0x3B, 0x42, 0x49, 0x50, 0x57.
        for (size_t i = 0; i < width; ++i) value[i] = static_cast<uint8_t>(pair.reg + 7 * i + 1);
        auto in = Buffer(width, 0);
        std::memcpy(in.get(), value.data(), width);
        const uint64_t rejected = device->Rejected();
        EXPECT_TRUE((mcu.*pair.set)(in.get()));
        EXPECT_EQ(device->Register(pair.reg), value);
        // An unchanged rejection count shows the setter sent neither more nor fewer bytes than the
        // width.
        EXPECT_EQ(device->Rejected(), rejected);  // the device took exactly its width

        // The device's copy is overwritten with 0xC5 so the getter's result cannot be the value
        // just written.
        device->SetRegister(pair.reg, std::vector<uint8_t>(width, 0xC5));
        auto out = Buffer(width, 0);
        EXPECT_TRUE((mcu.*pair.get)(out.get()));
        EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + width), std::vector<uint8_t>(width, 0xC5));
    }
}

TEST(Nv76e885, ColourWritesReachTheIndexedRun) {
    LedBoard board;
    auto device = board.Mcu();
    TNV76E885 mcu(board.Smbus());
    const uint8_t index = 3, after = 2, rgb[3] = {0x12, 0x34, 0x56};
    ASSERT_TRUE(mcu.SetLedIndex(&index));
    ASSERT_TRUE(mcu.SetLedNumAftIdx(&after));
    ASSERT_TRUE(mcu.SetLedColor(rgb));
    // Index 3 with 2 LEDs after it paints LEDs 3, 4 and 5 and leaves every other LED at 0.
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(device->LedColour(i), i >= 3 && i <= 5 ? 0x123456u : 0u) << int(i);
    // The device keeps index and count: a further colour reaches the same LEDs.
    const uint8_t again[3] = {1, 2, 3};
    ASSERT_TRUE(mcu.SetLedColor(again));
    EXPECT_EQ(device->LedColour(5), 0x010203u);
    EXPECT_EQ(device->LedColour(6), 0u);
    uint8_t back[3] = {};
    // Reading back returns the last colour in the order it was written: 1 first, 3 last.
    ASSERT_TRUE(mcu.GetLedColor(back));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
}

TEST(Nv76e885, SetLedModeLogsAndWritesOneByte) {
    LedBoard board;
    TNV76E885 mcu(board.Smbus());
    testsupport::LogCapture().Clear();
    const uint8_t mode = 30;
    ASSERT_TRUE(mcu.SetLedMode(&mode));
    EXPECT_EQ(board.Mcu()->Mode(), 0x1E);
    const Lines lines = LinesTagged("SetLedMode");
    ASSERT_EQ(lines.size(), 1u);
    // Mode 30 is logged as 0x1E, in red, under its own tag.
    EXPECT_EQ(lines[0].text, "Mode = 0x1E");
    EXPECT_EQ(lines[0].colour, LogColour::Red);

    testsupport::LogCapture().Clear();
    uint8_t index = 0;
    board.Mcu()->SetRegister(0x31, {0xAB});
    ASSERT_TRUE(mcu.GetLedIndex(&index));
    ASSERT_EQ(LinesTagged("GetLedIndex").size(), 1u);
    EXPECT_EQ(LinesTagged("GetLedIndex")[0].text, "Index = 0xAB");  // logged after the read
    // The temporary array lives until the end of the full expression, which covers the call.
    ASSERT_TRUE(mcu.GetLedColor(std::array<uint8_t, 3>{}.data()));
    ASSERT_EQ(LinesTagged("GetLedColor").size(), 1u);
    // GetLedColor logs a line with empty text.
    EXPECT_EQ(LinesTagged("GetLedColor")[0].text, "");
}

TEST(Nv76e885, ASilentMcuIsUnsupportedAndEveryOperationFailsWithoutTraffic) {
    LedBoard board;
    // The failure at 0xD4 is in place only while the probe runs, so the MCU is marked unsupported.
    board.AddFault(sim::FaultKind::Fail, 0xD4);
    TNV76E885 mcu(board.Smbus());
    EXPECT_FALSE(mcu.IsSupported());
    const Lines lines = LinesTagged("NV51");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "NV51 Not Support!");
    EXPECT_EQ(lines[1].colour, LogColour::Red);

    board.ClearFaults();
    testsupport::LogCapture().Clear();
    board.Machine().SetTracing(true);
    // With the faults cleared, an unsupported MCU fails every pair without a single SMBus
    // transaction. Each call still logs its own line.
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        uint8_t buffer[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_FALSE((mcu.*pair.set)(buffer));
        EXPECT_FALSE((mcu.*pair.get)(buffer));
    }
    EXPECT_EQ(TakeSmbusTransactions(board.Machine()), 0u);
    EXPECT_EQ(board.Mcu()->Mode(), 0);
    // Each operation still logged its line.
    EXPECT_EQ(LinesTagged("SetLedMode").size(), 1u);
    EXPECT_EQ(LinesTagged("SetLedRainbowProperty").size(), 1u);
    // The version read alone goes to the device.
    uint16_t version = 0;
    // GetVersion bypasses the support flag, and the simulated device answers with 0x0102.
    EXPECT_TRUE(mcu.GetVersion(version));
    EXPECT_EQ(version, 0x0102);
    EXPECT_FALSE(mcu.IsSupported());  // decided once, at construction
}

TEST(Nv76e885, NoBufferIsRefusedWithoutTraffic) {
    LedBoard board;
    TNV76E885 mcu(board.Smbus());
    board.Machine().SetTracing(true);
    // Null buffers are refused before anything reaches the bus, and that includes the raw
    // ReadRegister and WriteRegister primitives.
    EXPECT_FALSE(mcu.SetLedMode(nullptr));
    EXPECT_FALSE(mcu.GetLedColor(nullptr));
    int count = 3;
    EXPECT_FALSE(mcu.ReadRegister(0x34, nullptr, count));
    EXPECT_FALSE(mcu.WriteRegister(0x34, nullptr, 3));
    EXPECT_EQ(TakeSmbusTransactions(board.Machine()), 0u);
}

// A device announcing another count than the register's width fails the
// read, and nothing lands beyond the caller's buffer.
TEST(Nv76e885, ABlockOfAnotherWidthFailsTheRead) {
    struct Case {
        const char* name;
        uint8_t announce;
        uint8_t reg;
    };
    // Register 0x34 is 3 bytes wide (announcements of 6 and 2), 0x30 is 1 byte (an announcement of
    // 2), and 0x33 is 6 bytes (announcements of 0 and 5).
    for (const Case& c : {Case{"longer", 6, 0x34}, Case{"shorter", 2, 0x34}, Case{"longer by one", 2, 0x30},
                          Case{"none", 0, 0x33}, Case{"short layout", 5, 0x33}}) {
        SCOPED_TRACE(c.name);
        LedBoard board;
        TNV76E885 mcu(board.Smbus());
        ASSERT_TRUE(mcu.IsSupported());
        // Every register of the replacement file holds 0x77. It is swapped in after construction,
        // so the probe has already succeeded against the real device.
        auto other = std::make_shared<sim::SmbusRegisterFile>();
        for (int r = 0; r < 256; ++r) other->Set(static_cast<uint8_t>(r), 0x77);
        other->SetAnnounce(c.announce);
        board.Bus().Detach(0xD4);
        board.Bus().Attach(0xD4, other);
        const size_t width = mcu::Width(c.reg);
        auto buffer = Buffer(width, 0x11);
        int count = static_cast<int>(width);
        const bool read = c.reg == 0x34 ? mcu.GetLedColor(buffer.get())
                          : c.reg == 0x30 ? mcu.GetLedMode(buffer.get())
                                          : mcu.GetLedCHControllerNum(buffer.get());
        EXPECT_FALSE(read);
        // The primitive itself reports what the device announced.
        EXPECT_EQ(mcu.ReadRegister(c.reg, buffer.get(), count), c.announce > 0 && c.announce <= width);
        EXPECT_EQ(count, c.announce);
    }
}
