// Finding the graphics cards' LED microcontrollers: which kind, which cards,
// in which order, and what a probe that gets no proper answer gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/vga/Mcuadapterbuilder.h"
#include "devices/vga/Nu121adapter.h"
#include "devices/vga/Nu51adapter.h"
#include "support/Testsupport.h"
#include "vga/Mcucard.h"

using vgatest::CardSpec;
using vgatest::McuCards;

namespace {

// Model ids passed as each card's fourth spec field; AnotherModelIsLeftOut shows that a kModelX
// card listed after a kModelY card is still kept, while the kModelY card is dropped.
constexpr uint32_t kModelX = 0x50411849;
constexpr uint32_t kModelY = 0x50421849;

// Which simulated microcontroller a card gets: None attaches nothing, and Both attaches both kinds
// so that the case can show which probe answer is used.
enum class Mcu { None, Nu51, Nu121, Both };

// One scenario: the cards with their microcontrollers, the type GetMcuType must report, and the
// card indexes the adapter list must hold, in list order.
struct BuildCase {
    const char* name;
    std::vector<std::pair<CardSpec, Mcu>> cards;
    uint8_t type;
    std::vector<size_t> kept;  // cards whose microcontroller is in the list, in order
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }

// The destructor frees the builder singleton, so the next test's GetInstance probes the cards
// afresh instead of reusing this test's result.
class Choice : public ::testing::TestWithParam<BuildCase> {
protected:
    Choice() { testsupport::LogCapture(); }
    ~Choice() override { TMCUAdapterBuilder::FreeInstance(); }
};

// Drops the Mcu labels, leaving the card specs McuCards needs to build the simulated cards.
std::vector<CardSpec> Specs(const BuildCase& c) {
    std::vector<CardSpec> specs;
    for (const auto& [spec, mcu] : c.cards) specs.push_back(spec);
    return specs;
}

}  // namespace

// Card i reports an LED count of i + 1 through whichever kind it has, so each adapter's count
// names the card it drives; reading them in list order checks both the selection and the order.
TEST_P(Choice, KeepsTheFirstKindOnCardsOfTheFirstModel) {
    const BuildCase& c = GetParam();
    McuCards cards(Specs(c));
    std::vector<std::shared_ptr<sim::McuDevice>> devices;
    for (size_t i = 0; i < c.cards.size(); ++i) {
        Mcu mcu = c.cards[i].second;
        sim::Nu51State nu51;
        // GetChannelLedNum(0) reads the first of these counts, so card i answers i + 1.
        nu51.counts = {static_cast<uint8_t>(i + 1), 0, 0, 0, 0};  // tells the cards apart
        sim::Nu121State nu121;
        // The packet kind reports this count once channel 0 is selected.
        nu121.channels[0].ledCount = static_cast<uint8_t>(i + 1);
        if (mcu == Mcu::Nu51 || mcu == Mcu::Both) cards.AttachNu51(i, nu51);
        if (mcu == Mcu::Nu121 || mcu == Mcu::Both) cards.AttachNu121(i, nu121);
    }

    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_EQ(builder->GetMcuType(), c.type);
    // A microcontroller is reported only when at least one adapter was kept.
    EXPECT_EQ(builder->IsMcuExist(), !c.kept.empty());
    auto adapters = builder->GetAdapters();
    ASSERT_EQ(adapters->size(), c.kept.size());
    for (size_t k = 0; k < c.kept.size(); ++k) {
        IMcuAdapter* adapter = (*adapters)[k].get();
        uint8_t count = 0;
        // The two kinds read a count differently: the register-map kind takes the channel as an
        // argument, while the packet kind needs SetChannel first.
        if (c.type == McuTypeNu51) {
            ASSERT_NE(dynamic_cast<TNU51Adapter*>(adapter), nullptr);
            EXPECT_TRUE(adapter->GetChannelLedNum(0, &count));
        } else {
            ASSERT_NE(dynamic_cast<TNU121Adapter*>(adapter), nullptr);
            ASSERT_TRUE(adapter->SetChannel(0));
            EXPECT_TRUE(adapter->GetAddressableLedNum(&count));
        }
        // Example: in AnotherModelIsLeftOut, kept is {0, 2}, so the two adapters must answer 1 and
        // 3.
        EXPECT_EQ(count, c.kept[k] + 1) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Choice,
    ::testing::Values(
        BuildCase{"TwoPacketCardsOfOneModel",
                  {{{"A", 0x03, 7, kModelX}, Mcu::Nu121}, {{"B", 0x0C, 8, kModelX}, Mcu::Nu121}},
                  McuTypeNu121,
                  {0, 1}},
        BuildCase{"TwoRegisterMapCardsOfOneModel",
                  {{{"A", 0x03, 8, kModelX}, Mcu::Nu51}, {{"B", 0x0C, 7, kModelX}, Mcu::Nu51}},
                  McuTypeNu51,
                  {0, 1}},
        BuildCase{"RegisterMapFirstLeavesOutAPacketCard",
                  {{{"A", 0x03, 7, kModelX}, Mcu::Nu51}, {{"B", 0x0C, 7, kModelX}, Mcu::Nu121}},
                  McuTypeNu51,
                  {0}},
        BuildCase{"PacketFirstLeavesOutARegisterMapCard",
                  {{{"A", 0x03, 7, kModelX}, Mcu::Nu121}, {{"B", 0x0C, 7, kModelX}, Mcu::Nu51}},
                  McuTypeNu121,
                  {0}},
        BuildCase{"AnotherModelIsLeftOut",
                  {{{"A", 0x03, 7, kModelX}, Mcu::Nu121},
                   {{"B", 0x0C, 7, kModelY}, Mcu::Nu121},
                   {{"C", 0x0D, 7, kModelX}, Mcu::Nu121}},
                  McuTypeNu121,
                  {0, 2}},
        BuildCase{"CardWithoutMicrocontrollerIsSkipped",
                  {{{"A", 0x03, 7, kModelX}, Mcu::None}, {{"B", 0x0C, 7, kModelX}, Mcu::Nu51}},
                  McuTypeNu51,
                  {1}},
        BuildCase{"RegisterMapAnswerWinsOnACardWithBoth",
                  {{{"A", 0x03, 7, kModelX}, Mcu::Both}},
                  McuTypeNu51,
                  {0}},
        BuildCase{"NoMicrocontrollerAnywhere",
                  {{{"A", 0x03, 7, kModelX}, Mcu::None}, {{"B", 0x0C, 8, kModelX}, Mcu::None}},
                  McuTypeNone,
                  {}}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

namespace {

// Same teardown as Choice: the singleton is freed after every test.
class Builder : public ::testing::Test {
protected:
    Builder() { testsupport::LogCapture(); }
    ~Builder() override { TMCUAdapterBuilder::FreeInstance(); }

    // The texts of the captured log lines filed under one tag, in the order they were written.
    static std::vector<std::string> Messages(const std::string& tag) {
        std::vector<std::string> out;
        for (const auto& line : gputest::LogLines(tag)) out.push_back(line.text);
        return out;
    }
};

}  // namespace

// The register-map probe comes first and settles the card, so the packet microcontroller on the
// same card receives no request at all.
TEST_F(Builder, RegisterMapCardGetsNoPacketProbe) {
    McuCards cards({{"A", 0x03, 7, kModelX}});
    cards.AttachNu51(0, {});
    auto nu121 = cards.AttachNu121(0, {});
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_EQ(builder->GetMcuType(), McuTypeNu51);
    EXPECT_EQ(nu121->Requests(), 0u);
    EXPECT_EQ(Messages("CheckMcuNu51"), (std::vector<std::string>{"NU51 Version: 1.0"}));
}

TEST_F(Builder, PacketProbeIdentifiesThenReadsTheReply) {
    McuCards cards({{"A", 0x03, 8, kModelX}});
    sim::Nu121State state;
    // Logged as eight hex digits, with leading zeros kept.
    state.id = 0x00ABCDEF;
    cards.AttachNu121(0, state);
    auto builder = TMCUAdapterBuilder::GetInstance();
    ASSERT_TRUE(builder->IsMcuExist());
    auto transfers = cards.Transfers();
    // The register-map probe on line 1, nobody at 0xD4; then identify and its reply.
    ASSERT_GE(transfers.size(), 3u);
    // The first transfer is the register-map probe at 0xD4, which fails because only a packet
    // device is attached.
    EXPECT_EQ(transfers[0].address, 0xD4);
    EXPECT_FALSE(transfers[0].ok);
    // Identify request: twelve zero bytes at offset 0xB1.
    EXPECT_EQ(transfers[1].offset, 0xB1);
    EXPECT_EQ(transfers[1].data, std::vector<uint8_t>(12, 0));
    // The reply to it is read from offset 0x9F.
    EXPECT_EQ(transfers[2].offset, 0x9F);
    for (const auto& t : transfers) EXPECT_EQ(t.line, 1);
    // The sub-device id logged is the card's spec id, kModelX.
    EXPECT_EQ(Messages("CheckMcuNu121"),
              (std::vector<std::string>{"NU121 DeviceId: 00ABCDEF", "Check NU121 SubDeviceId: 50411849"}));
    EXPECT_EQ(Messages("TMCUAdapterBuilder"), (std::vector<std::string>{"PhysicalAdapter index: 0"}));
}

// Answers that do not come from a microcontroller.
TEST_F(Builder, AllOnesOrAllZeroAnswersAreNoMicrocontroller) {
    // Card 0 answers all-ones, card 1 answers zeros at 0xD4 and an all-ones id at the packet
    // address, and card 2 has only a packet device with id 0.
    McuCards cards({{"A", 0x03, 7, kModelX}, {"B", 0x0C, 7, kModelX}, {"C", 0x0D, 7, kModelX}});
    sim::Nu51State ones;
    ones.kind = 0xFF;
    ones.version = 0xFF;
    cards.AttachNu51(0, ones);
    cards.Attach(1, 0xD4, std::make_shared<gputest::RegisterDevice>());  // answers zeros
    sim::Nu121State none;
    none.id = 0;
    cards.AttachNu121(2, none);
    sim::Nu121State floating;
    floating.id = 0xFFFFFFFF;
    cards.AttachNu121(1, floating);
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_FALSE(builder->IsMcuExist());
    EXPECT_EQ(builder->GetMcuType(), McuTypeNone);
    // All three register-map probes get an answer, and each answer is rejected.
    EXPECT_EQ(Messages("CheckMcuNu51"), std::vector<std::string>(3, "NU51 Not Support!"));
    // Only cards 1 and 2 have a packet device to answer; card 0's failed packet probe writes no
    // log line.
    EXPECT_EQ(Messages("CheckMcuNu121"), std::vector<std::string>(2, "NU121 Not Support!"));
}

namespace {

// count is passed through to SetI2cFault; when held is true, the line is held and fault and count
// are not used.
struct FaultCase {
    const char* name;
    sim::I2cFault fault;
    int count;
    bool held;
};

class ProbeFault : public ::testing::TestWithParam<FaultCase> {
protected:
    ProbeFault() { testsupport::LogCapture(); }
    ~ProbeFault() override { TMCUAdapterBuilder::FreeInstance(); }
};

}  // namespace

// No answer, a late one, noise or a held line on either kind: no adapter, and a
// failed packet probe writes no log line.
TEST_P(ProbeFault, FindsNoMicrocontroller) {
    const FaultCase& c = GetParam();
    McuCards cards({{"A", 0x03, 7, kModelX}, {"B", 0x0C, 7, kModelX}});
    cards.AttachNu51(0, {});
    cards.AttachNu121(1, {});
    // Card A's microcontroller is the register-map kind and card B's the packet kind, so each
    // fault or hold reaches the probe of one kind.
    if (c.held) {
        ASSERT_TRUE(cards.Control().HoldLine("A", 4, true));
        ASSERT_TRUE(cards.Control().HoldLine("B", 4, true));
    } else {
        ASSERT_TRUE(cards.Control().SetI2cFault("A", 4, 0xD4, c.fault, c.count));
        ASSERT_TRUE(cards.Control().SetI2cFault("B", 4, 0x6C, c.fault, c.count));
    }
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_FALSE(builder->IsMcuExist());
    EXPECT_TRUE(builder->GetAdapters()->empty());
    // rfind with position 0 is a prefix test: no line may begin with "NU121 DeviceId".
    for (const auto& line : gputest::LogLines("CheckMcuNu121")) EXPECT_NE(line.text.rfind("NU121 DeviceId", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Probes, ProbeFault,
                         ::testing::Values(FaultCase{"Silent", sim::I2cFault::Silent, 0, false},
                                           FaultCase{"Late", sim::I2cFault::Late, 1, false},
                                           FaultCase{"Held", sim::I2cFault::None, 0, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Garbage from the register-map kind is logged as unsupported, unlike a packet probe that gets no
// answer.
TEST_F(Builder, NoiseOnTheRegisterMapProbeIsNoMicrocontroller) {
    McuCards cards({{"A", 0x03, 7, kModelX}});
    cards.AttachNu51(0, {});
    ASSERT_TRUE(cards.Control().SetI2cFault("A", 4, 0xD4, sim::I2cFault::Garbage, 0));
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_FALSE(builder->IsMcuExist());
    EXPECT_EQ(Messages("CheckMcuNu51"), (std::vector<std::string>{"NU51 Not Support!"}));
}

// With no cards, the builder logs the empty adapter list.
TEST_F(Builder, NoCardsOrNoLibrary) {
    McuCards cards({});
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_FALSE(builder->IsMcuExist());
    EXPECT_EQ(builder->GetMcuType(), McuTypeNone);
    EXPECT_EQ(Messages("TMCUAdapterBuilder"), (std::vector<std::string>{"pAdapters size is 0"}));
}

// The builder is a shared singleton that writes TalvISP.ini in the program directory on its first
// GetInstance and deletes it when it is freed.
TEST_F(Builder, ReleaseDeletesTheSettingsFileAndTheNextCallProbesAgain) {
    McuCards cards({{"A", 0x03, 7, kModelX}});
    auto builder = TMCUAdapterBuilder::GetInstance();
    EXPECT_FALSE(builder->IsMcuExist());
    std::string ini = cards.Sim().ProgramDir() + "/TalvISP.ini";
    EXPECT_EQ(builder->GetIniPath(), ini);
    EXPECT_TRUE(std::filesystem::exists(ini));
    // While alive, the same instance is returned and the cards are not probed again.
    EXPECT_EQ(TMCUAdapterBuilder::GetInstance(), builder);
    // The test's own reference is dropped first, so FreeInstance leaves nothing holding the
    // builder.
    builder.reset();
    TMCUAdapterBuilder::FreeInstance();
    EXPECT_FALSE(std::filesystem::exists(ini));

    // The microcontroller answers now; a new builder finds it.
    auto device = cards.AttachNu121(0, {});
    auto again = TMCUAdapterBuilder::GetInstance();
    EXPECT_TRUE(again->IsMcuExist());
    EXPECT_EQ(again->GetMcuType(), McuTypeNu121);
}

// The adapter list handed out by GetAdapters keeps the builder alive, together with its settings
// file, past FreeInstance.
TEST_F(Builder, AHeldListOutlivesTheRelease) {
    McuCards cards({{"A", 0x03, 7, kModelX}});
    auto device = cards.AttachNu121(0, {});
    auto adapters = TMCUAdapterBuilder::GetInstance()->GetAdapters();
    ASSERT_EQ(adapters->size(), 1u);
    std::string ini = cards.Sim().ProgramDir() + "/TalvISP.ini";
    TMCUAdapterBuilder::FreeInstance();
    // The page still drives its card; the builder goes when the page lets go.
    EXPECT_TRUE(std::filesystem::exists(ini));
    // Channel 8 is selected and the colour 0x00FF00 is sent, so only its green byte becomes 0xFF.
    ASSERT_TRUE((*adapters)[0]->SetChannel(8));
    EXPECT_TRUE((*adapters)[0]->SetLedColor(0x00FF00));
    EXPECT_EQ(device->State().channels[8].green, 0xFF);
    adapters.reset();
    // Dropping the last reference to the list is what finally deletes the file.
    EXPECT_FALSE(std::filesystem::exists(ini));
}
