// The simulated microcontroller with a boot loader: its flash and packet
// engine, its places in a profile (behind a USB application, as the generic
// boot loader, on a graphics card's line) and its state across runs.
#include <gtest/gtest.h>

#include <functional>

#include "sim/Profile.h"
#include "sim/isp/I2cloader.h"
#include "sim/isp/Ispchip.h"
#include "sim/isp/Ispprofile.h"
#include "sim/isp/Usbloader.h"
#include "support/Testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A request's 64-byte packet area.
Bytes Packet(uint16_t code, uint16_t number, const Bytes& payload = {}, size_t width = 4) {
    // Layout of a 64-byte packet: the command code is little-endian at byte 0, the packet number
    // is at offset width, and the payload starts at 2 × width. With width 4 (USB) the number sits
    // at bytes 4–5 and the payload at byte 8. With width 2 (I2C) they sit at bytes 2–3 and byte 4.
    // A payload longer than 64 − 2 × width bytes would run past the end.
    Bytes packet(64, 0);
    packet[0] = static_cast<uint8_t>(code);
    packet[1] = static_cast<uint8_t>(code >> 8);
    packet[width] = static_cast<uint8_t>(number);
    packet[width + 1] = static_cast<uint8_t>(number >> 8);
    std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<long>(2 * width));
    return packet;
}

// Word splits a 32-bit value into four little-endian bytes, for payloads.
Bytes Word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// ReplyWord reads the first payload word of a reply, little-endian at offset 2 × width. It
// dereferences the reply, so it must only be given an answer that has one.
uint32_t ReplyWord(const sim::IspAnswer& answer, size_t width = 4) {
    const Bytes& r = *answer.reply;
    return uint32_t{r[2 * width]} | uint32_t{r[2 * width + 1]} << 8 | uint32_t{r[2 * width + 2]} << 16 |
           uint32_t{r[2 * width + 3]} << 24;
}

// Send always uses packet number 1 and hands the chip the packet with its layout width. It returns
// the whole answer: the optional reply and the restart flag.
sim::IspAnswer Send(sim::IspChip& chip, uint16_t code, const Bytes& payload = {}, size_t width = 4) {
    Bytes packet = Packet(code, 1, payload, width);
    return chip.Handle(packet.data(), width);
}

// Writes an image into an area from the boot loader, packet by packet (USB layout).
void WriteArea(sim::IspChip& chip, uint16_t code, const Bytes& image) {
    Bytes first = Word(0);
    auto size = Word(static_cast<uint32_t>(image.size()));
    first.insert(first.end(), size.begin(), size.end());
    size_t n = std::min<size_t>(image.size(), 48);
    first.insert(first.end(), image.begin(), image.begin() + static_cast<long>(n));
    ASSERT_TRUE(Send(chip, code, first).reply);
    for (size_t at = n; at < image.size(); at += 56) {
        Bytes part(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(std::min(image.size(), at + 56)));
        ASSERT_TRUE(Send(chip, 0, part).reply);
    }
}

// LoaderOnly is the default chip with an empty APROM, so it powers up in the boot loader. Its
// APROM then reads as 0x8000 bytes of 0xFF.
sim::IspChipSpec LoaderOnly() {
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom.clear();
    return spec;
}

}  // namespace

// The area sizes come from the device id alone. Code 0xB1 answers with that id.
TEST(IspChip, AreaSizesFollowTheDeviceId) {
    struct Case {
        uint32_t id;
        size_t aprom, ldrom, data;
    };
    const Case cases[] = {
        {0x00D482E0, 0x80000, 0x1200, 0x1000},
        {0x00D48750, 0x80000, 0x1200, 0x1000},
        {0x00D48510, 0x80000, 0x1200, 0x1000},
        {0x00012F20, 0x8000, 0x1200, 0x800},
    };
    for (const Case& c : cases) {
        sim::IspChipSpec spec = sim::DefaultIspChip();
        spec.deviceId = c.id;
        sim::IspChip chip(spec);
        EXPECT_EQ(chip.Aprom().size(), c.aprom) << std::hex << c.id;
        EXPECT_EQ(chip.Ldrom().size(), c.ldrom);
        EXPECT_EQ(chip.DataFlash().size(), c.data);
        EXPECT_EQ(ReplyWord(Send(chip, 0xB1)), c.id);
    }
}

// The reply's first half-word is the sum of the request's bytes: 0xA6 + 0x34 + 0x12, the code plus
// both bytes of number 0x1234. Its number is the request's plus one, 0x1235.
TEST(IspChip, ReplyEchoesTheChecksumAndTheNextNumber) {
    sim::IspChip chip(sim::DefaultIspChip());
    Bytes packet = Packet(0xA6, 0x1234);
    sim::IspAnswer answer = chip.Handle(packet.data(), 4);
    ASSERT_TRUE(answer.reply);
    const Bytes& reply = *answer.reply;
    EXPECT_EQ(reply[0] | reply[1] << 8, 0xA6 + 0x34 + 0x12);
    EXPECT_EQ(reply[4] | reply[5] << 8, 0x1235);
    EXPECT_EQ(ReplyWord(answer), 0x00010000u);
}

// The loader chip takes an application through code 0xA0, and reset code 0xAD restarts into it.
// Code 0xA6 then answers with 0x0207, the version given to MakeIspImage.
TEST(IspChip, BootsWhatItHoldsAndDiesOnAnEmptyArea) {
    sim::IspChip chip(LoaderOnly());
    EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);
    // The boot loader writes an application; a reset boots it.
    WriteArea(chip, 0xA0, sim::MakeIspImage(300, 0x0207, 0x20250101, 0));
    EXPECT_TRUE(Send(chip, 0xAD).restart);
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    EXPECT_EQ(ReplyWord(Send(chip, 0xA6)), 0x0207u);
    EXPECT_EQ(ReplyWord(Send(chip, 0xCA)), 0x20u);
    // Back in the loader: erase, then a jump to the empty APROM leaves a dead chip.
    Send(chip, 0xAC);
    ASSERT_TRUE(Send(chip, 0xA3).reply);
    EXPECT_EQ(chip.Aprom(), Bytes(0x8000, 0xFF));
    Send(chip, 0xAB);
    EXPECT_EQ(chip.Running(), sim::IspRunning::None);
    EXPECT_FALSE(Send(chip, 0xA6).reply);
    chip.PowerCycle();
    EXPECT_EQ(chip.Running(), sim::IspRunning::Ldrom);
}

// CONFIG0 bit 7 chooses where a reset and a power-up start; the run commands
// go where they say whatever it holds.
TEST(IspChip, ResetStartsWhereTheConfigurationSays) {
    struct Case {
        uint32_t config0;
        sim::IspRunning afterReset;
    };
    const Case cases[] = {
        {0xF7FFFB7E, sim::IspRunning::Aprom},
        {0xF7FFFBFE, sim::IspRunning::Ldrom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config0);
        sim::IspChip chip(sim::DefaultIspChip());  // both areas hold an image
        Send(chip, 0xAC);
        // Code 0xA1, sent from the boot loader, writes CONFIG0 then CONFIG1 as two little-endian
        // words.
        ASSERT_TRUE(Send(chip, 0xA1, [&] {
                        Bytes words = Word(c.config0);
                        const Bytes config1 = Word(0x7A00);
                        words.insert(words.end(), config1.begin(), config1.end());
                        return words;
                    }()).reply);
        EXPECT_TRUE(Send(chip, 0xAD).restart);
        EXPECT_EQ(chip.Running(), c.afterReset);
        // Code 0xAB always ends in APROM here, whatever CONFIG0 says. A power cycle, and a chip
        // loaded from the saved state, start where a reset does.
        Send(chip, 0xAB);
        EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
        chip.PowerCycle();
        EXPECT_EQ(chip.Running(), c.afterReset);
        sim::IspChip loaded(sim::DefaultIspChip());
        ASSERT_TRUE(loaded.LoadState(chip.SaveState()));
        EXPECT_EQ(loaded.Running(), c.afterReset);
    }
}

TEST(IspChip, UnfinishedApplicationWriteKeepsTheBootLoaderRunning) {
    // The running application 0x0207 is rewritten with 0x0300, and the write
    // is cut off after two of its packets.
    sim::IspChipSpec spec = sim::DefaultIspChip();
    spec.aprom = sim::MakeIspImage(300, 0x0207, 0x20250101, 0);
    spec.ldrom = sim::MakeIspImage(0x400, 0x0200, 0x20210601, 0, 2);
    sim::IspChip chip(spec);
    ASSERT_EQ(chip.Running(), sim::IspRunning::Aprom);
    Send(chip, 0xAC);
    const Bytes image = sim::MakeIspImage(600, 0x0300, 0x20260101, 0);
    Bytes first = Word(0);
    const Bytes size = Word(static_cast<uint32_t>(image.size()));
    first.insert(first.end(), size.begin(), size.end());
    first.insert(first.end(), image.begin(), image.begin() + 48);
    // The first packet and one 56-byte packet put 48 + 56 = 104 of the 600 image bytes into flash.
    // The rest never arrives.
    ASSERT_TRUE(Send(chip, 0xA0, first).reply);
    ASSERT_TRUE(Send(chip, 0, Bytes(image.begin() + 48, image.begin() + 104)).reply);
    // The new version's name is in flash already ...
    const Bytes aprom = chip.Aprom();
    ASSERT_TRUE(std::equal(image.begin(), image.begin() + 104, aprom.begin()));
    // The state saved mid-write carries an "unfinished aprom" line, which the older-state check
    // below cuts away.
    const std::string state = chip.SaveState();

    // ... but neither a reset, a power-up nor a run command starts it: the
    // boot loader answers, with its own version.
    struct Case {
        const char* name;
        std::function<void(sim::IspChip&)> restart;
    };
    const Case cases[] = {
        {"reset", [](sim::IspChip& c) { EXPECT_TRUE(Send(c, 0xAD).restart); }},
        {"run APROM", [](sim::IspChip& c) { EXPECT_TRUE(Send(c, 0xAB).restart); }},
        {"power cycle", [](sim::IspChip& c) { c.PowerCycle(); }},
        {"loaded state", [&state](sim::IspChip& c) { ASSERT_TRUE(c.LoadState(state)); }},
    };
    // Each way of restarting is tried on a fresh chip loaded from the mid-write state. Every one
    // ends in the boot loader, which answers 0x0200, its own image's version, while the partly
    // written APROM stays as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::IspChip again(spec);
        ASSERT_TRUE(again.LoadState(state));
        c.restart(again);
        EXPECT_EQ(again.Running(), sim::IspRunning::Ldrom);
        EXPECT_EQ(ReplyWord(Send(again, 0xCA)), 0x02u);
        EXPECT_EQ(ReplyWord(Send(again, 0xA6)), 0x0200u);
        EXPECT_EQ(again.Aprom(), aprom);
    }
    // A whole write makes it an application again; so does a chip whose state
    // was saved before unfinished writes were kept.
    WriteArea(chip, 0xA0, image);
    EXPECT_TRUE(Send(chip, 0xAD).restart);
    EXPECT_EQ(chip.Running(), sim::IspRunning::Aprom);
    EXPECT_EQ(ReplyWord(Send(chip, 0xA6)), 0x0300u);
    EXPECT_EQ(chip.SaveState().find("unfinished"), std::string::npos);
    // Cutting the state before the mark gives a state without it. That chip boots the APROM it
    // holds. A mark for ldrom is not accepted.
    const std::string older = state.substr(0, state.find("unfinished aprom\n"));
    ASSERT_NE(older, state);
    sim::IspChip old(spec);
    ASSERT_TRUE(old.LoadState(older));
    EXPECT_EQ(old.Running(), sim::IspRunning::Aprom);
    EXPECT_FALSE(old.LoadState(older + "unfinished ldrom\n"));
    // An erase ends the unfinished write with the area: a jump finds nothing to run.
    sim::IspChip erased(spec);
    ASSERT_TRUE(erased.LoadState(state));
    ASSERT_TRUE(Send(erased, 0xA3).reply);
    Send(erased, 0xAB);
    EXPECT_EQ(erased.Running(), sim::IspRunning::None);
}

// Applications differ in what they do with the loader's configuration read
// and run-LDROM command; a profile says which kind a chip runs.
TEST(IspChip, ApplicationsMayIgnoreTheConfigurationReadOrTheBootLoaderCommand) {
    struct Case {
        const char* options;
        bool answersConfig, switches;
    };
    const Case cases[] = {
        {"", true, true},
        {"appconfig=no", false, true},
        {"appldrom=no", true, false},
        {"appconfig=yes appldrom=no", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        sim::IspSpec spec;
        std::string problem;
        std::vector<std::string_view> words = {"26ce:01a2", "loader=01a1"};
        const std::string options = c.options;
        for (size_t at = 0; at < options.size();) {
            // Options are split at single blanks. When no blank is left, find gives npos and min
            // clamps it to the end. The views point into `options`, which outlives `words` within
            // each pass.
            const size_t blank = std::min(options.find(' ', at), options.size());
            words.push_back(std::string_view(options).substr(at, blank - at));
            at = blank + 1;
        }
        ASSERT_TRUE(sim::ParseIspSpec(words, &spec, &problem)) << problem;
        sim::IspChip chip(spec.chip);
        ASSERT_EQ(chip.Running(), sim::IspRunning::Aprom);
        // The application's answer to the configuration read, when it gives one, is CONFIG0.
        const sim::IspAnswer config = Send(chip, 0xA2);
        EXPECT_EQ(config.reply.has_value(), c.answersConfig);
        if (c.answersConfig) {
            EXPECT_EQ(ReplyWord(config), chip.Config0());
        }
        const sim::IspAnswer run = Send(chip, 0xAC);
        EXPECT_EQ(run.restart, c.switches);
        EXPECT_EQ(chip.Running(), c.switches ? sim::IspRunning::Ldrom : sim::IspRunning::Aprom);
        // Its boot loader answers the read either way.
        if (c.switches) {
            EXPECT_TRUE(Send(chip, 0xA2).reply.has_value());
        }
    }
    sim::IspSpec spec;
    std::string problem;
    // A value other than the ones accepted is reported by attribute name and value.
    EXPECT_FALSE(sim::ParseIspSpec({"26ce:01a2", "loader=01a1", "appldrom=maybe"}, &spec, &problem));
    EXPECT_EQ(problem, "bad value for appldrom: 'maybe'");
}

// Code 0xC3 writes the data flash. With bit 0 of CONFIG0 set the write is not taken, and the first
// 100 bytes stay 0xFF. With it clear they hold the image.
TEST(IspChip, DataFlashTakesWritesOnlyWhenEnabled) {
    for (uint32_t config0 : {0xFFFFFF7Eu, 0xFFFFFF7Fu}) {
        sim::IspChipSpec spec = LoaderOnly();
        spec.config0 = config0;
        sim::IspChip chip(spec);
        const Bytes image(100, 0x42);
        WriteArea(chip, 0xC3, image);
        Bytes data = chip.DataFlash();
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 100), (config0 & 1) ? Bytes(100, 0xFF) : image) << config0;
    }
}

// The 0xA1 payload bytes make CONFIG0 0xFFFFFF7E and CONFIG1 0x7800, little-endian. Because bit 7
// of CONFIG0 is clear, the loaded chip powers up into APROM.
TEST(IspChip, StateRoundTripsAndRejectsWhatItDoesNotKnow) {
    sim::IspChip written(LoaderOnly());
    const Bytes image = sim::MakeIspImage(500, 0x0301, 0x20260101, 0);
    WriteArea(written, 0xA0, image);
    Send(written, 0xA1, {0x7E, 0xFF, 0xFF, 0xFF, 0x00, 0x78, 0x00, 0x00});
    const std::string state = written.SaveState();

    sim::IspChip loaded(LoaderOnly());
    // Both an unknown header and a truncated state are rejected, and the chip is left as it was:
    // its APROM is still all 0xFF.
    EXPECT_FALSE(loaded.LoadState("ispchip 2\n"));
    EXPECT_FALSE(loaded.LoadState(state.substr(0, state.size() / 2)));
    EXPECT_EQ(loaded.Aprom(), Bytes(0x8000, 0xFF));
    ASSERT_TRUE(loaded.LoadState(state));
    EXPECT_EQ(loaded.Aprom(), written.Aprom());
    EXPECT_EQ(loaded.Config0(), 0xFFFFFF7Eu);
    EXPECT_EQ(loaded.Config1(), 0x7800u);
    EXPECT_EQ(loaded.Running(), sim::IspRunning::Aprom);  // powers up into what it holds
}

// The isp line shares the identity 26ce:01a2 with the echo device, so only one device is listed.
// It answers both the application's protocol and boot-loader packets.
TEST(IspProfile, BootLoaderBehindAnApplicationsIdentity) {
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("hid = 26ce:01a2 echo\n"
                                  "isp = 26ce:01a2 loader=01a1 deviceid=0x00D48750 aprom=0x0102,0x20240101 delay=200\n",
                                  "t.profile", &p, &error))
        << error;
    ASSERT_EQ(p.isp.size(), 1u);
    EXPECT_EQ(p.isp[0].chip.deviceId, 0x00D48750u);
    testsupport::ScopedVirtualClock clock;
    auto machine = sim::BuildMachine(p);
    auto list = machine->Hid()->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].productId, 0x01A2);

    sim::HidConnection program{machine->Hid()};
    auto handle = program.Open(list[0].path, platform::HidAccess::ReadWrite);
    // exchange puts report number 0 in front of a 64-byte packet to make a 65-byte report, then
    // reads one 65-byte answer.
    auto exchange = [&](const Bytes& packet) {
        Bytes report{0};
        report.insert(report.end(), packet.begin(), packet.end());
        size_t count = 0;
        EXPECT_EQ(handle->Write(report.data(), report.size(), &count, 500, nullptr), platform::HidStatus::Ok);
        Bytes answer(65);
        EXPECT_EQ(handle->Read(answer.data(), 65, &count, 500, nullptr), platform::HidStatus::Ok);
        return answer;
    };
    // The application's own protocol still answers (here: an echo) ...
    Bytes own(64, 0);
    own[0] = 0x12;
    EXPECT_EQ(exchange(own)[1], 0x12);
    // ... and so does the boot-loader command set.
    Bytes reply = exchange(Packet(0xA6, 3));
    // Byte 0 of the answer is the report number, so the payload starts at 1 + 8 = 9. It holds
    // 0x0102, the version given by aprom=.
    EXPECT_EQ(reply[9] | reply[10] << 8, 0x0102);
    // Into the boot loader: gone, back as 01A1 after the delay.
    Bytes run = Packet(0xAC, 5);
    run.insert(run.begin(), 0);
    size_t count = 0;
    ASSERT_EQ(handle->Write(run.data(), run.size(), &count, 500, nullptr), platform::HidStatus::Ok);
    EXPECT_TRUE(machine->Hid()->Enumerate().empty());
    clock->Advance(200);
    list = machine->Hid()->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].productId, 0x01A1);
}

TEST(IspProfile, GenericLoaderAndStateKeptAcrossRuns) {
    testsupport::TempDir folder;
    sim::Profile p;
    std::string error;
    // With loader=generic and aprom=none the chip powers up in a boot loader listed as 0416:A316.
    ASSERT_TRUE(sim::ParseProfile("isp = 26ce:01b1 loader=generic aprom=none\n", "t.profile", &p, &error)) << error;
    testsupport::ScopedVirtualClock clock;
    {
        auto machine = sim::BuildMachine(p);
        auto list = machine->Hid()->Enumerate();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].vendorId, 0x0416);
        EXPECT_EQ(list[0].productId, 0xA316);
        // The boot loader takes an application image.
        sim::HidConnection program{machine->Hid()};
        auto handle = program.Open(list[0].path, platform::HidAccess::ReadWrite);
        // One packet carries start address 0, size 8 and all eight image bytes, so the write is
        // complete. The state is saved inside the block, before that machine is destroyed.
        Bytes first = Word(0);
        Bytes size = Word(8);
        first.insert(first.end(), size.begin(), size.end());
        for (uint8_t b : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}) first.push_back(b);
        Bytes report = Packet(0xA0, 3, first);
        report.insert(report.begin(), 0);
        size_t count = 0;
        ASSERT_EQ(handle->Write(report.data(), report.size(), &count, 500, nullptr), platform::HidStatus::Ok);
        ASSERT_TRUE(machine->SaveState(folder.Path(), &error)) << error;
    }
    // A new machine built from the same profile loads the saved state and powers up from its
    // flash. The application then runs under 26CE:01B1.
    auto machine = sim::BuildMachine(p);
    ASSERT_TRUE(machine->LoadState(folder.Path(), &error)) << error;
    // Powered up from the kept flash: the application runs under its own identity.
    auto list = machine->Hid()->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].vendorId, 0x26CE);
    EXPECT_EQ(list[0].productId, 0x01B1);
}

TEST(IspProfile, BadLinesNameTheirProblem) {
    const char* cases[][2] = {
        {"isp = 26ce loader=01a1", "t.profile:1: expected 'isp = VVVV:PPPP loader=PPPP|generic ...' (ids in hexadecimal)"},
        {"isp = 26ce:01a2", "t.profile:1: isp needs loader=PPPP or loader=generic"},
        {"isp = 26ce:01a2 loader=xyz", "t.profile:1: bad value for loader: 'xyz' (expected a product id or generic)"},
        {"isp = 26ce:01a2 loader=01a1 aprom=1", "t.profile:1: bad value for aprom: '1'"},
        {"isp = 26ce:01a2 loader=01a1 speed=3", "t.profile:1: unknown boot-loader attribute 'speed'"},
        {"isp = 26ce:01a2 loader=01a1\nisp = 26ce:01a2 loader=generic",
         "t.profile:2: two boot loaders behind one USB identity"},
    };
    // Each bad isp line fails the parse with a message that names its line. Two loaders behind one
    // identity are reported at the second line.
    for (const auto& c : cases) {
        sim::Profile p;
        std::string error;
        EXPECT_FALSE(sim::ParseProfile(c[0], "t.profile", &p, &error)) << c[0];
        EXPECT_EQ(error, c[1]);
    }
}

TEST(IspProfile, CardCarriesTheChipAtItsLine) {
    testsupport::TempDir folder;
    sim::Profile p;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile("vga = A pci=03:00.0 od=8 mcu=isp deviceid=0x00D48750 aprom=0x0405,0x20230303\n",
                                  "t.profile", &p, &error))
        << error;
    ASSERT_EQ(p.vga.size(), 1u);
    EXPECT_EQ(p.vga[0].mcu, sim::McuKind::Isp);
    // The display description gives the card an mcu statement that ends with a quoted state= path
    // to the file McuStateFile names.
    const std::string description = sim::DisplayDescription(p.vga, folder.Path());
    const std::string stateFile = sim::McuStateFile(folder.Path(), "A");
    EXPECT_NE(description.find("mcu A isp deviceid=0x00D48750 aprom=0x0405,0x20230303 \"state=" + stateFile + "\""),
              std::string::npos)
        << description;

    std::vector<std::string> words = {"mcu", "A", "isp", "deviceid=0x00D48750", "aprom=0x0405,0x20230303",
                                      "state=" + stateFile};
    sim::McuPlacement placement;
    ASSERT_TRUE(sim::ParseMcuStatement(words, 8, &placement, &error)) << error;
    EXPECT_EQ(placement.line, 1);
    EXPECT_EQ(placement.address, 0x6C);
    // An I2C request: offset the code's low byte, the rest of the packet as data.
    Bytes packet = Packet(0xB1, 7, {}, 2);
    ASSERT_TRUE(placement.device->Write(packet[0], packet.data() + 1, 4));
    uint8_t reply[8] = {};
    ASSERT_TRUE(placement.device->Read(0, reply, 8));
    EXPECT_EQ(reply[2], 8);
    EXPECT_EQ(reply[4] | reply[5] << 8 | reply[6] << 16 | reply[7] << 24, 0x00D48750);
    // A change reaches the state file; a chip made from it holds it.
    Bytes run = Packet(0xAC, 9, {}, 2);
    ASSERT_TRUE(placement.device->Write(run[0], run.data() + 1, 4));
    Bytes erase = Packet(0xA3, 9, {}, 2);
    ASSERT_TRUE(placement.device->Write(erase[0], erase.data() + 1, 4));
    sim::McuPlacement again;
    ASSERT_TRUE(sim::ParseMcuStatement(words, 8, &again, &error)) << error;
    auto* loader = dynamic_cast<sim::IspI2cLoader*>(again.device.get());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Chip().Aprom(), Bytes(0x80000, 0xFF));
    EXPECT_EQ(loader->Chip().Running(), sim::IspRunning::Ldrom);
}

TEST(IspProfile, ShippedProfilePlacesBothLoaders) {
    sim::Profile p;
    std::string error;
    // The shipped profile loads without warnings, puts an isp chip on its card and lists one USB
    // device, 26CE:01B1.
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-amd-isp.profile", &p, &error)) << error;
    EXPECT_TRUE(p.warnings.empty());
    ASSERT_EQ(p.vga.size(), 1u);
    EXPECT_EQ(p.vga[0].mcu, sim::McuKind::Isp);
    EXPECT_NE(sim::DisplayDescription(p.vga, "").find("mcu gpu0 isp deviceid=0x00D48750"), std::string::npos);
    testsupport::ScopedVirtualClock clock;
    auto machine = sim::BuildMachine(p);
    auto list = machine->Hid()->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].vendorId, 0x26CE);
    EXPECT_EQ(list[0].productId, 0x01B1);
}
