// Graphics cards with LED microcontrollers: the microcontroller models on
// their own, the profile's vga lines, and the cards as the stand-in display
// library serves them from a profile, keeping the microcontrollers' state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Displaylib.h"
#include "sim/Displaylibrary.h"
#include "sim/Profile.h"
#include "sim/vga/Mcudevice.h"
#include "sim/vga/Vgacards.h"
#include "support/Testsupport.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a 12-byte command packet with `head` copied to the start and the rest zero.
Bytes Packet(std::initializer_list<uint8_t> head) {
    Bytes packet(12, 0);
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

}  // namespace

// ---- the register-map microcontroller ----

TEST(Nu51Model, TakesOnlyBlocksThatFitTheRegister) {
    // A block's first byte is its count. A write is taken only if the register is writable, the
    // count equals the register's size and the block holds exactly count+1 bytes.
    sim::Nu51Device device;
    struct Case {
        uint8_t reg;
        Bytes data;
        bool taken;
    } cases[] = {
        {0x30, {1, 0x14}, true},         // effect
        {0x30, {2, 0x14, 0}, false},     // count larger than the register
        {0x30, {1, 0x14, 0}, false},     // more bytes than the count
        {0x33, {5, 1, 2, 3, 4, 5}, true},
        {0x33, {6, 1, 2, 3, 4, 5, 6}, false},  // the board's six counts
        {0x16, {3, 1, 2, 3}, false},           // no music property here
        {0x35, {1, 1}, false},                 // the board's swap register
        {0x00, {2, 9, 9}, false},              // version is read only
        {0x61, {1, 0}, true},
        {0x62, {1, 0}, false},  // backup takes 0x01 only
        {0x40, {1, 0}, false},
    };
    // Prints the register in hex when a case fails.
    for (const Case& c : cases)
        EXPECT_EQ(device.Write(c.reg, c.data.data(), c.data.size()), c.taken) << std::hex << +c.reg;
    sim::Nu51State state = device.State();
    // The mode comes from the one taken 0x30 block and the counts from the taken 0x33 block.
    // resets is 1 from the 0x61 write, and backups is 0 because 0x62 refused its 0.
    EXPECT_EQ(state.mode, 0x14);
    EXPECT_EQ(state.counts, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(state.resets, 1u);
    EXPECT_EQ(state.backups, 0u);
    // A channel's first LED is the sum of the counts before it: for channel 3 with counts
    // 1,2,3,4,5 that is 1+2+3=6.
    EXPECT_EQ(device.ChannelBase(3), 6);
}

TEST(Nu51Model, ColourWritesPaintTheRangeAndReadsGiveTheIndexedLed) {
    sim::Nu51State initial;
    initial.kind = 2;
    initial.version = 5;
    sim::Nu51Device device(initial);
    // 0x31 sets the start LED to 250, 0x32 the length to 10, and 0x34 paints the colour over that
    // range.
    const Bytes writes[][2] = {{{0x31}, {1, 250}}, {{0x32}, {1, 10}}, {{0x34}, {3, 0x11, 0x22, 0x33}}};
    for (const auto& w : writes) ASSERT_TRUE(device.Write(w[0][0], w[1].data(), w[1].size()));
    sim::Nu51State state = device.State();
    EXPECT_EQ(state.leds[250], 0x112233u);
    // 250+10 would pass the end, so painting stops at LED 255 and nothing earlier than 250
    // changes.
    EXPECT_EQ(state.leds[255], 0x112233u);  // the range ends with the last LED
    EXPECT_EQ(state.leds[249], 0u);
    uint8_t answer[4] = {};
    ASSERT_TRUE(device.Read(0x34, answer, 4));
    // Reading 0x34 gives the count, then the colour of the LED that 0x31 indexed, as red, green,
    // blue.
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{3, 0x11, 0x22, 0x33}));
    uint8_t version[3] = {};
    ASSERT_TRUE(device.Read(0x00, version, 3));
    // The version register reads as count 2, then the initial kind (2) and version (5).
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{2, 2, 5}));
    EXPECT_FALSE(device.Read(0x62, answer, 2));
}

// ---- the command-packet microcontroller ----

TEST(Nu121Model, ReplyRegisterKeepsTheLastAnswer) {
    sim::Nu121State initial;
    initial.channels[4].effect = 9;
    initial.channels[4].red = 0xAA;
    sim::Nu121Device device(initial);
    // A 0x11 packet asks for the channel in byte 1; the answer is then read from register 0x9F.
    Bytes read = Packet({0, 4});
    ASSERT_TRUE(device.Write(0x11, read.data(), read.size()));
    uint8_t reply[12] = {};
    ASSERT_TRUE(device.Read(0x9F, reply, 12));
    // Reply bytes sit two places after the matching packet bytes: effect at 4, red at 5 and speed
    // at 8.
    EXPECT_EQ(reply[4], 9);
    EXPECT_EQ(reply[5], 0xAA);

    // A write sends no reply, a refused request neither: the register still answers channel 4.
    Bytes write = Packet({0, 5, 3, 1, 2, 3, 40, 0xFF, 1, 0});
    ASSERT_TRUE(device.Write(0x10, write.data(), write.size()));
    Bytes bad = Packet({0, 10});
    // Refusals for channel 10, an 11-byte packet and an unknown register; none of them replaces
    // the last answer.
    EXPECT_FALSE(device.Write(0x11, bad.data(), bad.size()));
    EXPECT_FALSE(device.Write(0x11, read.data(), 11));
    EXPECT_FALSE(device.Write(0x42, read.data(), read.size()));
    ASSERT_TRUE(device.Read(0x9F, reply, 12));
    EXPECT_EQ(reply[4], 9);
    // Only 0x9F is readable for answers.
    EXPECT_FALSE(device.Read(0x9E, reply, 12));

    sim::Nu121Channel five = device.State().channels[5];
    EXPECT_EQ(five.effect, 3);
    EXPECT_EQ(five.blue, 3);
    EXPECT_EQ(five.speed, 40);
    EXPECT_EQ(five.sync, 1);
    // writes counts channel writes, and the one taken 0x10 packet gives 1.
    EXPECT_EQ(five.writes, 1u);
}

TEST(Nu121Model, TablesAndIdentify) {
    sim::Nu121State initial;
    initial.id = 0x12345678;
    initial.active = 0x0301;
    sim::Nu121Device device(initial);
    uint8_t reply[12] = {};
    Bytes identify = Packet({});
    // 0xB1 asks for the ID; the answer's bytes 4..7 hold it low byte first, so 0x12345678 reads
    // back as 78 56 34 12.
    ASSERT_TRUE(device.Write(0xB1, identify.data(), identify.size()));
    ASSERT_TRUE(device.Read(0x9F, reply, 12));
    EXPECT_EQ(Bytes(reply + 4, reply + 8), (Bytes{0x78, 0x56, 0x34, 0x12}));

    Bytes active = Packet({0, 1});
    // Table 1 is the active mask, also low byte first: 0x0301 gives 0x01 then 0x03.
    ASSERT_TRUE(device.Write(0x14, active.data(), active.size()));
    ASSERT_TRUE(device.Read(0x9F, reply, 12));
    EXPECT_EQ(reply[4], 0x01);
    EXPECT_EQ(reply[5], 0x03);

    Bytes counts = Packet({0, 2, 1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(device.Write(0x15, counts.data(), counts.size()));
    // Table 3 takes a little-endian swap mask: 0x01,0x02 is 0x0201, which sets channels 0 and 9
    // only.
    Bytes swap = Packet({0, 3, 0x01, 0x02});
    ASSERT_TRUE(device.Write(0x15, swap.data(), swap.size()));
    Bytes activeWrite = Packet({0, 1, 0xFF, 0xFF});
    EXPECT_FALSE(device.Write(0x15, activeWrite.data(), activeWrite.size()));  // read only
    sim::Nu121State state = device.State();
    // Table 2's eight counts go to channels 0..7, so channel 7 gets 8.
    EXPECT_EQ(state.channels[7].ledCount, 8);
    EXPECT_TRUE(state.channels[0].rgSwap);
    EXPECT_TRUE(state.channels[9].rgSwap);
    EXPECT_FALSE(state.channels[1].rgSwap);
    EXPECT_EQ(state.active, 0x0301);

    Bytes table2 = Packet({0, 2});
    ASSERT_TRUE(device.Write(0x14, table2.data(), table2.size()));
    ASSERT_TRUE(device.Read(0x9F, reply, 12));
    // Reading table 2 back gives the eight counts written to it.
    EXPECT_EQ(Bytes(reply + 4, reply + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// ---- state files ----

TEST(McuModelState, SurvivesARestartAndRefusesDamage) {
    testsupport::TempDir dir;
    std::string file = (dir / "vga-a.state");
    {
        sim::Nu121Device device;
        // SetStateFile on a path with no file yet is taken; the device's later changes are then
        // kept in that file.
        ASSERT_TRUE(device.SetStateFile(file));
        Bytes write = Packet({0, 8, 2, 0x10, 0x20, 0x30, 7, 0xFF, 0, 0});
        ASSERT_TRUE(device.Write(0x10, write.data(), write.size()));
        Bytes save = Packet({});
        ASSERT_TRUE(device.Write(0x12, save.data(), save.size()));
    }
    sim::Nu121Device again;
    ASSERT_TRUE(again.SetStateFile(file));
    EXPECT_EQ(again.State().channels[8].green, 0x20);
    // The new device loads channel 8's green and the one 0x12 save from the file.
    EXPECT_EQ(again.State().saves, 1u);

    // Another kind's or a damaged file changes nothing.
    sim::Nu51Device other;
    // Nu121 text is refused by an Nu51, and a truncated text or one with an extra token is refused
    // by an Nu121. No refused load changes the state.
    EXPECT_FALSE(other.LoadState(again.SaveState()));
    std::string text = again.SaveState();
    EXPECT_FALSE(again.LoadState(text.substr(0, text.size() / 2)));
    EXPECT_FALSE(again.LoadState(text + " 1"));
    EXPECT_EQ(again.State().channels[8].green, 0x20);

    {
        std::ofstream out(file, std::ios::trunc);
        // The header matches, but the body cannot be read, so SetStateFile fails and the device
        // keeps its default state.
        out << "talv-nu121-1\n1 2 x\n";
    }
    sim::Nu121Device damaged;
    EXPECT_FALSE(damaged.SetStateFile(file));
    EXPECT_EQ(damaged.State().channels[8].green, 0);

    sim::Nu51State initial;
    initial.counts = {1, 2, 3, 4, 5};
    sim::Nu51Device nu51(initial);
    Bytes mode = {1, 0x1B};
    ASSERT_TRUE(nu51.Write(0x30, mode.data(), mode.size()));
    sim::Nu51Device copy;
    // The same round trip for the other kind keeps both the written mode and the initial counts.
    ASSERT_TRUE(copy.LoadState(nu51.SaveState()));
    EXPECT_EQ(copy.State().mode, 0x1B);
    EXPECT_EQ(copy.State().counts, initial.counts);
}

// ---- profiles ----

namespace {

// Three cards: a has an Nu51, b has an Nu121 with its own device and subsystem IDs, and c has no
// microcontroller.
const char* kCards =
    "vga = a pci=0b:00.0 od=7 mcu=nu51 version=1.3 counts=12,8,0,20,6\n"
    "vga = b pci=0c:00.0 device=0x73BF subsystem=0x1849:0x5042 od=8 mcu=nu121 id=0x121 active=0x1C9\n"
    "vga = c pci=0d:00.0\n";

}  // namespace

TEST(VgaProfile, LinesGiveCardsAndTheirMicrocontrollers) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile(kCards, "t.profile", &p, &error)) << error;
    ASSERT_EQ(p.vga.size(), 3u);
    EXPECT_EQ(p.vga[0].mcu, sim::McuKind::Nu51);
    // version=1.3 keeps 3 as the version; the served version read below also gives the 1 as the
    // kind.
    EXPECT_EQ(p.vga[0].nu51.version, 3);
    EXPECT_EQ(p.vga[0].nu51.counts[3], 20);
    EXPECT_EQ(p.vga[1].mcu, sim::McuKind::Nu121);
    EXPECT_EQ(p.vga[1].nu121.id, 0x121u);
    EXPECT_EQ(p.vga[1].overdrive, 8);
    EXPECT_EQ(p.vga[2].mcu, sim::McuKind::None);

    auto machine = sim::BuildMachine(p);
    // Card a gets the default device ID 0x731F, while b's device=0x73BF replaces it. Vendor 0x1002
    // sits in the low 16 bits.
    EXPECT_EQ(machine->ConfigRead(0x0B, 0, 0, 0x00, 4), 0x731F1002u);
    EXPECT_EQ(machine->ConfigRead(0x0C, 0, 0, 0x00, 4), 0x73BF1002u);
    // subsystem=0x1849:0x5042 reads as vendor 0x1849 low and ID 0x5042 high; card c gets the
    // default 0x50411849.
    EXPECT_EQ(machine->ConfigRead(0x0C, 0, 0, 0x2C, 4), 0x50421849u);
    EXPECT_EQ(machine->ConfigRead(0x0D, 0, 0, 0x2C, 4), 0x50411849u);
    // Offset 0x0A holds the class and subclass; 0x0300 is the PCI class for a VGA-compatible
    // display controller.
    EXPECT_EQ(machine->ConfigRead(0x0B, 0, 0, 0x0A, 2), 0x0300u);
}

TEST(VgaProfile, BadLinesAreNamed) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"vga = a", "t.profile:1: graphics card a needs pci="},
        {"vga =", "t.profile:1: expected 'vga = ID pci=BB:DD.F ...'"},
        {"vga = a pci=0b:00", "t.profile:1: bad value for pci: '0b:00' (expected BB:DD.F)"},
        {"vga = a pci=0b:00.0 od=6", "t.profile:1: bad value for od: '6' (expected 7 or 8)"},
        {"vga = a pci=0b:00.0 mcu=nu52", "t.profile:1: bad value for mcu: 'nu52' (expected none, nu51 or nu121)"},
        {"vga = a pci=0b:00.0 counts=1,2,3", "t.profile:1: bad value for counts: '1,2,3'"},
        {"vga = a pci=0b:00.0 active=0x400", "t.profile:1: bad value for active: '0x400'"},
        {"vga = a pci=0b:00.0 colour=red", "t.profile:1: unknown graphics-card attribute 'colour'"},
        {"vga = a pci=0b:00.0\nvga = a pci=0c:00.0", "t.profile:2: graphics card a given twice"},
        {"vga = a pci=0b:00.0\nvga = b pci=0b:00.0", "t.profile:2: two graphics cards at one PCI function"},
    };
    for (const Case& c : cases) {
        sim::Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c.text, "t.profile", &p, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(VgaProfile, ShippedProfileHasACardOfEachKind) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-amd-vga.profile", &p, &error)) << error;
    // The shipped profile lists the Nu51 card first, then the Nu121 card.
    ASSERT_EQ(p.vga.size(), 2u);
    EXPECT_EQ(p.vga[0].mcu, sim::McuKind::Nu51);
    EXPECT_EQ(p.vga[1].mcu, sim::McuKind::Nu121);
    EXPECT_FALSE(p.smbusSlaves.empty());  // still the whole board
}

// ---- the cards as the stand-in display library serves them ----

namespace {

// Loads the display library from the program folder, parses kCards, and creates an ADL context
// whose allocator is malloc. Each test must call Serve before any transfer.
class ServedCards : public ::testing::Test {
protected:
    ServedCards() : library_(std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll") {
        std::string error;
        EXPECT_TRUE(sim::ParseProfile(kCards, "t.profile", &profile_, &error)) << error;
        auto create = Entry<Adl2MainControlCreate>("ADL2_Main_Control_Create");
        EXPECT_EQ(create([](int size) { return std::malloc(static_cast<size_t>(size)); }, 1, &context_), ADL_OK);
    }

    template <class Fn>
    Fn Entry(const char* name) {
        // Looks the entry up by name in the loaded module and casts it to the given function type.
        return reinterpret_cast<Fn>(GetProcAddress(library_.Module(), name));
    }

    void Serve(const std::string& stateFolder) {
        std::string error;
        // Builds a description from the profile's vga lines and the state folder and loads it;
        // calling Serve again replaces what is served.
        ASSERT_TRUE(library_.Control()->Load(sim::DisplayDescription(profile_.vga, stateFolder), &error)) << error;
    }

    // `data` is both the source for writes and the destination for reads, and its size is the
    // transfer size. The adapter index follows the card order in kCards.
    int Transfer(int adapter, int line, int address, int offset, int action, Bytes* data) {
        ADLI2C request{};
        request.iSize = kAdlI2cRecordSize;
        request.iLine = line;
        request.iAddress = address;
        request.iOffset = offset;
        request.iAction = action;
        request.iSpeed = 100;
        request.iDataSize = static_cast<int>(data->size());
        request.pcData = reinterpret_cast<char*>(data->data());
        return Entry<Adl2DisplayWriteAndReadI2C>("ADL2_Display_WriteAndReadI2C")(context_, adapter, &request);
    }

    testsupport::TempDir dir_;
    sim::DisplayLibrary library_;
    sim::Profile profile_;
    AdlContextHandle context_ = nullptr;
};

}  // namespace

TEST_F(ServedCards, EachMicrocontrollerAnswersOnItsCardsLine) {
    Serve("");
    Bytes version(3, 0);
    ASSERT_EQ(Transfer(0, 4, 0xD4, 0x00, ADL_DL_I2C_ACTIONREAD, &version), ADL_OK);
    EXPECT_EQ(version, (Bytes{2, 1, 3}));
    Bytes counts(6, 0);
    ASSERT_EQ(Transfer(0, 4, 0xD4, 0x33, ADL_DL_I2C_ACTIONREAD, &counts), ADL_OK);
    // Count 5, then the per-channel counts from the profile's counts=12,8,0,20,6.
    EXPECT_EQ(counts, (Bytes{5, 12, 8, 0, 20, 6}));

    Bytes identify = Packet({}), reply(12, 0);
    ASSERT_EQ(Transfer(1, 1, 0x6C, 0xB1, ADL_DL_I2C_ACTIONWRITE, &identify), ADL_OK);
    ASSERT_EQ(Transfer(1, 1, 0x6C, 0x9F, ADL_DL_I2C_ACTIONREAD, &reply), ADL_OK);
    EXPECT_EQ(reply[4], 0x21);
    EXPECT_EQ(reply[5], 0x01);

    // Nothing on the other lines, addresses and the card without one.
    Bytes probe(3, 0);
    EXPECT_NE(Transfer(0, 1, 0xD4, 0x00, ADL_DL_I2C_ACTIONREAD, &probe), ADL_OK);
    EXPECT_NE(Transfer(1, 1, 0xD4, 0x00, ADL_DL_I2C_ACTIONREAD, &probe), ADL_OK);
    EXPECT_NE(Transfer(2, 4, 0xD4, 0x00, ADL_DL_I2C_ACTIONREAD, &probe), ADL_OK);
    EXPECT_NE(Transfer(2, 4, 0x6C, 0xB1, ADL_DL_I2C_ACTIONWRITE, &identify), ADL_OK);
}

TEST_F(ServedCards, MicrocontrollersFailInTheLibrarysFaultKinds) {
    Serve("");
    // A silent fault on a's microcontroller and a held line on b make one request to each fail.
    ASSERT_TRUE(library_.Control()->SetI2cFault("a", 4, 0xD4, sim::I2cFault::Silent, 0));
    ASSERT_TRUE(library_.Control()->HoldLine("b", 1, true));
    Bytes mode = {1, 0x12}, identify = Packet({});
    EXPECT_NE(Transfer(0, 4, 0xD4, 0x30, ADL_DL_I2C_ACTIONWRITE, &mode), ADL_OK);
    EXPECT_NE(Transfer(1, 1, 0x6C, 0xB1, ADL_DL_I2C_ACTIONWRITE, &identify), ADL_OK);
    library_.Control()->ClearFaults();
    // The faults are cleared and the line is released separately; after both, the same requests
    // succeed.
    ASSERT_TRUE(library_.Control()->HoldLine("b", 1, false));
    EXPECT_EQ(Transfer(0, 4, 0xD4, 0x30, ADL_DL_I2C_ACTIONWRITE, &mode), ADL_OK);
    EXPECT_EQ(Transfer(1, 1, 0x6C, 0xB1, ADL_DL_I2C_ACTIONWRITE, &identify), ADL_OK);
}

TEST_F(ServedCards, ChannelStateIsKeptInTheStateFolder) {
    std::string folder = dir_.Path();
    Serve(folder);
    Bytes mode = {1, 0x1C};
    ASSERT_EQ(Transfer(0, 4, 0xD4, 0x30, ADL_DL_I2C_ACTIONWRITE, &mode), ADL_OK);
    // A channel-6 packet with effect 3, red 0xAB and speed 20.
    Bytes write = Packet({0, 6, 3, 0xAB, 0, 0, 20, 0xFF, 0, 0});
    ASSERT_EQ(Transfer(1, 1, 0x6C, 0x10, ADL_DL_I2C_ACTIONWRITE, &write), ADL_OK);
    EXPECT_TRUE(std::filesystem::exists(sim::McuStateFile(folder, "a")));
    EXPECT_TRUE(std::filesystem::exists(sim::McuStateFile(folder, "b")));
    // Card c has no microcontroller, so it gets no state file.
    EXPECT_FALSE(std::filesystem::exists(sim::McuStateFile(folder, "c")));

    // The next program's library builds the microcontrollers from the files.
    Serve(folder);
    Bytes read(2, 0);
    ASSERT_EQ(Transfer(0, 4, 0xD4, 0x30, ADL_DL_I2C_ACTIONREAD, &read), ADL_OK);
    EXPECT_EQ(read, (Bytes{1, 0x1C}));
    Bytes request = Packet({0, 6}), reply(12, 0);
    ASSERT_EQ(Transfer(1, 1, 0x6C, 0x11, ADL_DL_I2C_ACTIONWRITE, &request), ADL_OK);
    ASSERT_EQ(Transfer(1, 1, 0x6C, 0x9F, ADL_DL_I2C_ACTIONREAD, &reply), ADL_OK);
    EXPECT_EQ(reply[4], 3);
    EXPECT_EQ(reply[5], 0xAB);
    // Reply byte 8 is the speed, two places after its packet byte 6.
    EXPECT_EQ(reply[8], 20);
}

TEST_F(ServedCards, McuStatementsAreChecked) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"mcu x nu51", "line 2: mcu on unknown card x"},
        {"mcu a", "line 2: mcu needs a card and a kind (nu51 or nu121)"},
        {"mcu a nu52", "line 2: unknown microcontroller 'nu52'"},
        {"mcu a nu51 counts=1", "line 2: bad mcu option 'counts=1'"},
        {"mcu a nu121 lines", "line 2: bad mcu option 'lines'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(library_.Control()->Load(std::string("card a pci=0b:00.0\n") + c.text + "\n", &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}
