// The simulated LED microcontroller and memory modules at transfer level:
// register widths and what the devices refuse, the LED colours a colour
// write reaches, commits and applies, and the microcontroller's saved state.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/Smbusslaves.h"
#include "sim/smbus/Ledmcu.h"
#include "sim/smbus/Memorymodules.h"
#include "support/Testsupport.h"

namespace {

using sim::SmbusProtocol;
using sim::SmbusTransfer;

// The payload is moved into data; the devices compare its length with the register's width and
// refuse others.
SmbusTransfer BlockWrite(uint8_t command, std::vector<uint8_t> data) {
    SmbusTransfer t;
    t.protocol = SmbusProtocol::Block;
    t.command = command;
    t.data = std::move(data);
    return t;
}

// Carries no data; the device fills data and sets announced to the register's width.
SmbusTransfer BlockRead(uint8_t command) {
    SmbusTransfer t;
    t.read = true;
    t.protocol = SmbusProtocol::Block;
    t.command = command;
    return t;
}

// Keeps protocol at the transfer's default, which the devices take as a single-byte access with
// this one data byte.
SmbusTransfer ByteWrite(uint8_t command, uint8_t value) {
    SmbusTransfer t;
    t.command = command;
    t.data = {value};
    return t;
}

SmbusTransfer ByteRead(uint8_t command) {
    SmbusTransfer t;
    t.read = true;
    t.command = command;
    return t;
}

// Version 0x0102 and six layout bytes summing to 100; register 0x00 reads the version back high
// byte first and 0x33 the layout.
sim::SmbusLedMcu Mcu() { return sim::SmbusLedMcu(0x0102, {2, 3, 4, 5, 6, 80}); }

}  // namespace

TEST(SmbusLedMcu, BlockReadsAnnounceTheRegistersWidth) {
    auto mcu = Mcu();
    struct Case {
        uint8_t reg;
        std::vector<uint8_t> bytes;
    };
    // Two bytes for the version, six for the layout, three zero bytes for 0x16, one for the mode
    // at 0x30; 0x40 and 0x11 announce zero and return nothing.
    for (const Case& c : {Case{0x00, {0x01, 0x02}}, Case{0x33, {2, 3, 4, 5, 6, 80}}, Case{0x16, {0, 0, 0}},
                          Case{0x30, {0}}, Case{0x40, {}}, Case{0x11, {}}}) {
        SCOPED_TRACE(int(c.reg));
        SmbusTransfer t = BlockRead(c.reg);
        mcu.Move(t);
        EXPECT_EQ(t.announced, c.bytes.size());
        EXPECT_EQ(t.data, c.bytes);
    }
}

TEST(SmbusLedMcu, WritesOfAnotherWidthOrToTheVersionChangeNothing) {
    auto mcu = Mcu();
    const SmbusTransfer refused[] = {BlockWrite(0x33, {1, 2, 3}), BlockWrite(0x30, {17, 18}), BlockWrite(0x00, {9, 9}),
                                     BlockWrite(0x34, {1, 2, 3, 4}), ByteWrite(0x34, 0xFF), BlockWrite(0x50, {1})};
    // Each refused transfer counts once: wrong widths on 0x33, 0x30 and 0x34, a write to the
    // version, a byte write to the three-byte colour register and a write to 0x50; none touches
    // layout, mode, version or the colour-write log.
    for (SmbusTransfer t : refused) mcu.Move(t);
    EXPECT_EQ(mcu.Rejected(), std::size(refused));
    EXPECT_EQ(mcu.Layout(), (std::array<uint8_t, 6>{2, 3, 4, 5, 6, 80}));
    EXPECT_EQ(mcu.Mode(), 0);
    EXPECT_EQ(mcu.Version(), 0x0102);
    EXPECT_TRUE(mcu.ColourWrites().empty());

    SmbusTransfer mode = ByteWrite(0x30, 17);  // a one-byte register takes a byte write
    mcu.Move(mode);
    EXPECT_EQ(mcu.Mode(), 17);
    // A byte read of the six-byte layout register returns just its first byte.
    SmbusTransfer read = ByteRead(0x33);
    mcu.Move(read);
    EXPECT_EQ(read.data, std::vector<uint8_t>{2});
}

TEST(SmbusLedMcu, AColourWriteReachesTheIndexAndTheLedsAfterIt) {
    auto mcu = Mcu();
    // Index 250 in 0x31, count 20 in 0x32, then the colour in 0x34: the run covers index through
    // index + after, 250..270, cut at LED 255, and leaves 249 at 0.
    for (SmbusTransfer t : {BlockWrite(0x31, {250}), BlockWrite(0x32, {20}), BlockWrite(0x34, {1, 2, 3})}) mcu.Move(t);
    EXPECT_EQ(mcu.LedColour(249), 0u);
    EXPECT_EQ(mcu.LedColour(250), 0x010203u);
    EXPECT_EQ(mcu.LedColour(255), 0x010203u);  // the run ends at the last LED
    ASSERT_EQ(mcu.ColourWrites().size(), 1u);
    EXPECT_EQ(mcu.ColourWrites()[0].after, 20);

    // Index 25 with after 79 covers LEDs 25..104; ShownColour is checked only after the 0x35
    // write.
    for (SmbusTransfer t : {BlockWrite(0x31, {25}), BlockWrite(0x32, {79}), BlockWrite(0x34, {0x10, 0x20, 0x30}),
                            BlockWrite(0x35, {1})})
        mcu.Move(t);
    // Group 5 starts at 2+3+4+5+6 = 20, so its LED 79 is index 99, inside the run 25..104.
    EXPECT_EQ(mcu.ShownColour(5, 79), 0x201030u);  // header LEDs with red and green exchanged
    // LedColour keeps the bytes in written order; 104 is the run's last LED.
    EXPECT_EQ(mcu.LedColour(104), 0x102030u);
    SmbusTransfer read = BlockRead(0x34);
    mcu.Move(read);
    EXPECT_EQ(read.data, (std::vector<uint8_t>{0x10, 0x20, 0x30}));  // the LED at the index
    // Onboard LEDs by the layout: PCH starts at 9.
    for (SmbusTransfer t : {BlockWrite(0x31, {10}), BlockWrite(0x32, {0}), BlockWrite(0x34, {7, 7, 7})}) mcu.Move(t);
    // Group 3 starts at 2+3+4 = 9, so index 10 is its LED 1.
    EXPECT_EQ(mcu.ShownColour(3, 1), 0x070707u);
}

TEST(SmbusLedMcu, StateRoundTripsAndForeignStateIsRefused) {
    auto mcu = Mcu();
    for (SmbusTransfer t : {BlockWrite(0x30, {28}), BlockWrite(0x31, {3}), BlockWrite(0x34, {9, 8, 7}),
                            BlockWrite(0x16, {1, 2, 3})})
        mcu.Move(t);
    // The saved string carries version and layout along with registers and colours, since loading
    // it into a device built with 0x0300 and a zero layout replaces both.
    const std::string state = mcu.SaveState();
    sim::SmbusLedMcu other(0x0300, {0, 0, 0, 0, 0, 0});
    // A truncated copy and a same-length string of other bytes are both refused, and a refused
    // load leaves the version as built.
    EXPECT_FALSE(other.LoadState(state.substr(1)));
    EXPECT_FALSE(other.LoadState(std::string(state.size(), 'x')));
    EXPECT_EQ(other.Version(), 0x0300);
    ASSERT_TRUE(other.LoadState(state));
    EXPECT_EQ(other.Mode(), 28);
    EXPECT_EQ(other.Version(), 0x0102);
    EXPECT_EQ(other.LedColour(3), 0x090807u);
    EXPECT_EQ(other.Register(0x16), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(other.Layout(), (std::array<uint8_t, 6>{2, 3, 4, 5, 6, 80}));
}

TEST(SmbusMemoryModules, CorsairCommitsOnlyCompleteStreams) {
    sim::SmbusCorsairModule module;
    // Register 0x44 reads 2 as the module's identity.
    SmbusTransfer identity = ByteRead(0x44);
    module.Move(identity);
    EXPECT_EQ(identity.data, std::vector<uint8_t>{2});
    auto write = [&](uint8_t reg, uint8_t value) {
        SmbusTransfer t = ByteWrite(reg, value);
        module.Move(t);
    };
    // 0x21 starts a stream, each 0x20 byte appends, and 0x82 commits with its value as the mode;
    // with mode 1 a 19-byte stream is refused and counted.
    write(0x21, 0);
    for (int i = 0; i < 19; ++i) write(0x20, static_cast<uint8_t>(i + 1));
    write(0x82, 1);  // one byte short
    EXPECT_EQ(module.EffectCommits(), 0);
    EXPECT_EQ(module.Rejected(), 1u);
    // The refused commit kept the 19 bytes, so this 20th byte completes the stream without a new
    // 0x21.
    write(0x20, 20);
    write(0x82, 1);
    EXPECT_EQ(module.EffectCommits(), 1);
    EXPECT_EQ(module.Shown().Mode(), 1);
    EXPECT_EQ(module.Shown().block[19], 20);
    // A new stream of ten 4-byte groups committed with value 2 yields StaticColour 0x112233 from
    // the 0x11, 0x22, 0x33 bytes.
    write(0x21, 0);
    for (int i = 0; i < 10; ++i)
        for (uint8_t b : {0x11, 0x22, 0x33, 0xFF}) write(0x20, b);
    write(0x82, 2);
    EXPECT_EQ(module.StaticColour(), 0x112233u);
    // A write to 0xF0 counts one step.
    write(0xF0, 0);
    EXPECT_EQ(module.Steps(), 1);
}

TEST(SmbusMemoryModules, KingstonShowsOnlyACompleteBracket) {
    sim::SmbusKingstonModule module;
    auto write = [&](uint8_t reg, uint8_t value) {
        SmbusTransfer t = ByteWrite(reg, value);
        module.Move(t);
    };
    write(0xE4, 9);
    write(0xE1, 3);  // no bracket opened
    EXPECT_EQ(module.Shows(), 0);
    // 1 to 0xE1 opens the bracket; mode 9 in 0xE4 and red, green, blue in 0xEC..0xEE are held
    // until 2 and then 3 reach 0xE1, after which Shows counts one.
    for (auto [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{
             {0xE1, 1}, {0xE4, 9}, {0xEC, 1}, {0xED, 2}, {0xEE, 3}, {0xE1, 2}, {0xE1, 3}})
        write(reg, value);
    EXPECT_EQ(module.Shows(), 1);
    EXPECT_EQ(module.Shown().mode, 9);
    EXPECT_TRUE(module.Shown().coloured);
    EXPECT_EQ(module.Shown().rgb, 0x010203u);
}

TEST(SmbusMemoryModules, VcolorAppliesTheLastFullBlock) {
    sim::SmbusVcolorModule module;
    std::vector<uint8_t> block(32, 0);
    block[9] = 5;
    // A 31-byte block is refused and counted; only 32 bytes are stored, with the mode in byte 9.
    SmbusTransfer shortBlock = BlockWrite(0x20, std::vector<uint8_t>(31, 1));
    module.Move(shortBlock);
    EXPECT_EQ(module.Rejected(), 1u);
    SmbusTransfer full = BlockWrite(0x20, block);
    module.Move(full);
    EXPECT_EQ(module.Shown().Mode(), 0);  // not yet applied
    // Only the 0x28 write applies the stored block, so the mode becomes 5 and Applies 1.
    SmbusTransfer apply = BlockWrite(0x28, {1});
    module.Move(apply);
    EXPECT_EQ(module.Shown().Mode(), 5);
    EXPECT_EQ(module.Applies(), 1);
}

TEST(SmbusMemoryModules, CmrStartsWhatItsRegistersHold) {
    sim::SmbusCorsairCmrModule module;
    SmbusTransfer identity = ByteRead(0xA0);
    module.Move(identity);
    // Register 0xA0 reads 0xBA as the module's identity.
    EXPECT_EQ(identity.data, std::vector<uint8_t>{0xBA});
    // 0xA4 and 0xB0 are held; the 0xA6 write starts one effect with what they hold, 0xFF in 0xB0
    // showing as red 0xFF0000 and 2 as the start value.
    for (auto [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{{0xA4, 9}, {0xB0, 0xFF}, {0xA6, 2}}) {
        SmbusTransfer t = ByteWrite(reg, value);
        module.Move(t);
    }
    EXPECT_EQ(module.Starts(), 1);
    EXPECT_EQ(module.Shown().a4, 9);
    EXPECT_EQ(module.Shown().rgb, 0xFF0000u);
    EXPECT_EQ(module.Shown().start, 2);
}

// The shipped board's microcontroller keeps its registers and LED colours in
// the machine's state folder, as talvsim saves it between runs.
TEST(SmbusLedMcu, ShippedBoardKeepsItsStateInTheStateFolder) {
    testsupport::TempDir dir;
    std::string error;
    sim::Profile profile;
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-amd.profile", &profile, &error)) << error;
    {
        // This machine lives only in the block, so its state reaches the second machine only
        // through the saved folder.
        auto machine = sim::BuildMachine(profile);
        // dynamic_pointer_cast yields null unless the device at 0xD4 is an SmbusLedMcu, which the
        // ASSERT stops on.
        auto mcu = std::dynamic_pointer_cast<sim::SmbusLedMcu>(machine->Smbus()->Find(0xD4));
        ASSERT_NE(mcu, nullptr);
        for (SmbusTransfer t : {BlockWrite(0x30, {29}), BlockWrite(0x31, {2}), BlockWrite(0x34, {5, 6, 7})}) mcu->Move(t);
        ASSERT_TRUE(machine->SaveState(dir.Path(), &error)) << error;
    }
    auto machine = sim::BuildMachine(profile);
    // Mode 29 and the colour at LED 2 can come back only through LoadState, since this machine is
    // built fresh from the profile.
    ASSERT_TRUE(machine->LoadState(dir.Path(), &error)) << error;
    auto mcu = std::dynamic_pointer_cast<sim::SmbusLedMcu>(machine->Smbus()->Find(0xD4));
    EXPECT_EQ(mcu->Mode(), 29);
    EXPECT_EQ(mcu->LedColour(2), 0x050607u);
}
