// The five lighting-HAL drivers over simulated servers registered by class id:
// detection and its lines, references and COM initialisation given back, every
// effect code as the devices show it, the period table and effect steps.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Outsidetest.h"
#include "devices/outside/Haldriver.h"
#include "platform/Classregistry.h"
#include "sim/outside/Halservers.h"

using namespace outsidetest;
using platform::Guid;

namespace {

// The two values used as the second member of each expected LogLine. Attempt and the tests give R
// to the line before creation and to the not-supported line, and G to the HAL, hr, count and
// supported lines.
constexpr uint16_t G = 10, R = 12;

// The parse result is dereferenced without a check, so every text passed in must be a class id
// that ParseGuid accepts; all texts used here come from platform constants.
Guid Class(const char* text) { return *platform::ParseGuid(text); }

// Everything the shared tests need to drive any of the five drivers the same way: how to reach and
// free its singleton, which class ids it tries, and the log texts it is expected to write.
struct HalKind {
    std::string name;
    // Selects this driver's lines from the captured log through Lines(tag); kSsd and kSsdV1 share
    // the same tag.
    std::string tag;
    std::function<HalLedDriver*()> get;
    std::function<void()> free;
    // Class ids in the order the driver tries them. Only kSsd has two, and one creation attempt is
    // logged for each id that is tried.
    std::vector<const char*> classes;
    // Text that precedes the device count in the last line of a successful attempt.
    std::string countLabel;
    std::string supported, unsupported;
    // True only for kSsdV1, whose codes are checked in FirstStyleCodes rather than
    // SecondStyleCodes.
    bool firstStyle;
};

const HalKind kMemory{"ASUSTypeMemV2", "MemCtrl", [] { return ASUSTypeMemV2::GetInstance(); },
                      [] { ASUSTypeMemV2::FreeInstance(); }, {platform::kHalMemoryV2Class}, "MemCount = ",
                      "ASUS Type Mem v2 Support!", "ASUS Type Mem v2 Not Support!", false};
const HalKind kSsd{"ASUSTypeSSD", "SSDCtrl", [] { return ASUSTypeSSD::GetInstance(); },
                   [] { ASUSTypeSSD::FreeInstance(); }, {platform::kHalSsdClass, platform::kHalSsdAltClass},
                   "DeviceCount = ", "ASUS Type SSD Support!", "ASUS Type SSD Not Support!", false};
const HalKind kSsdV1{"ASUSTypeSSDv1", "SSDCtrl", [] { return ASUSTypeSSDv1::GetInstance(); },
                     [] { ASUSTypeSSDv1::FreeInstance(); }, {platform::kHalSsdV1Class}, "SSDCount = ",
                     "ASUS Type SSD v1 Support!", "ASUS Type SSD v1 Not Support!", true};
const HalKind kExtHdd{"EneExtHDD", "ExtHddCtrl", [] { return EneExtHDD::GetInstance(); },
                      [] { EneExtHDD::FreeInstance(); }, {platform::kHalExtHddClass}, "DeviceCount = ",
                      "ENE Type EXTHDD Support!", "ENE Type EXTHDD Not Support!", false};
const HalKind kMousePad{"EneMousePad", "MousePadCtrl", [] { return EneMousePad::GetInstance(); },
                        [] { EneMousePad::FreeInstance(); }, {platform::kHalMousePadClass}, "DeviceCount = ",
                        "ENE Type MousePad Support!", "ENE Type MousePad Not Support!", false};

// The kinds looped over by the shared tests and freed by the fixture after each test.
const HalKind* const kKinds[] = {&kMemory, &kSsd, &kSsdV1, &kExtHdd, &kMousePad};

// Builds one device spec per entry, each with that many LEDs and every other spec field left at
// its default; Devices({8, 8}) gives two devices of eight LEDs.
std::vector<sim::HalDeviceSpec> Devices(std::vector<int> leds) {
    std::vector<sim::HalDeviceSpec> out;
    for (int n : leds) {
        sim::HalDeviceSpec spec;
        spec.leds = n;
        out.push_back(spec);
    }
    return out;
}

// Casts to the IHalServer interface first because the driver logs the interface pointer it was
// handed, and under multiple inheritance that address can differ from the object's own.
std::string Pointer(sim::HalServer* server) {
    return std::to_string(reinterpret_cast<uintptr_t>(static_cast<platform::IHalServer*>(server)));
}

// The lines of one creation attempt.
std::vector<LogLine> Attempt(const HalKind& kind, sim::HalServer* server, std::optional<int> count) {
    std::vector<LogLine> lines{{"CoCreateInstance before", R}};
    // A null server stands for an unregistered class id. The attempt then logs a null HAL and the
    // failure code as an unsigned decimal, and stops there with three lines.
    if (server == nullptr) {
        lines.push_back({"HAL:0", G});
        lines.push_back({"hr:" + std::to_string(0x80040154u), G});
        return lines;
    }
    // A success logs five lines, so the count line has index 4, which DeviceCountIsBounded reads
    // directly. Here count must hold a value, because it is dereferenced unchecked.
    lines.push_back({"HAL:" + Pointer(server), G});
    lines.push_back({"hr:0", G});
    lines.push_back({"AddRef", R});
    lines.push_back({kind.countLabel + std::to_string(*count), G});
    return lines;
}

// Concatenates the expected groups in order, so a test can describe the log as one group per
// creation attempt followed by the closing supported or not-supported line.
std::vector<LogLine> Join(std::vector<std::vector<LogLine>> parts) {
    std::vector<LogLine> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class HalDrivers : public ::testing::Test {
protected:
    // Starts each test from an empty log capture, so Lines sees only this test's output.
    HalDrivers() { testsupport::LogCapture().Clear(); }
    ~HalDrivers() override {
        // Frees every driver singleton, used or not, so no initialised driver carries into the
        // next test. This runs before servers_ is destroyed, so the drivers give their references
        // back to servers that still exist.
        for (const HalKind* kind : kKinds) kind->free();
        EXPECT_EQ(platform::ComInitCount(), 0) << "every driver gives its COM initialisation back";
    }
    // Simulated registry for this test. The drivers find the servers added here on creation, and
    // Remove unregisters them.
    sim::HalServers servers_;
};

}  // namespace

TEST_F(HalDrivers, NoServerRegistered) {
    for (const HalKind* kind : kKinds) {
        testsupport::LogCapture().Clear();
        HalLedDriver* driver = kind->get();
        EXPECT_FALSE(driver->IsSupported()) << kind->name << " before Init";
        driver->Init();
        EXPECT_FALSE(driver->IsSupported()) << kind->name;
        EXPECT_EQ(driver->CreationResult(), platform::REGDB_E_CLASSNOTREG) << kind->name;
        std::vector<std::vector<LogLine>> parts;
        // One failed attempt is expected for each listed class id, so kSsd logs two failures
        // before its not-supported line and each other kind logs one.
        for (size_t i = 0; i < kind->classes.size(); ++i) parts.push_back(Attempt(*kind, nullptr, std::nullopt));
        parts.push_back({{kind->unsupported, R}});
        EXPECT_EQ(Lines(kind->tag), Join(parts)) << kind->name;
        // Frees the singleton so the next kind in the loop, and any later test, starts from a new
        // driver.
        kind->free();
    }
}

TEST_F(HalDrivers, ServerWithDevices) {
    for (const HalKind* kind : kKinds) {
        testsupport::LogCapture().Clear();
        // Registers two eight-LED devices under the first class id only; for kSsd the second id is
        // then never tried.
        sim::HalServer& server = servers_.Add(Class(kind->classes[0]), Devices({8, 8}));
        HalLedDriver* driver = kind->get();
        driver->Init();
        EXPECT_TRUE(driver->IsSupported()) << kind->name;
        EXPECT_EQ(driver->DeviceCount(), 2u);
        // LedCount is 8 here, not the 16 of both devices together.
        EXPECT_EQ(driver->LedCount(), 8u);
        ASSERT_EQ(driver->Descriptions().size(), 2u);
        EXPECT_EQ(driver->Descriptions()[0].device.at(0).layout.led_count, 8);
        // Init fetches the description of each device once.
        EXPECT_EQ(server.Device(0).Shown().descriptionCalls, 1);
        EXPECT_EQ(Lines(kind->tag), Join({Attempt(*kind, &server, 2), {{kind->supported, G}}})) << kind->name;
        // The driver holds the server twice and each device once; COM once on this thread.
        EXPECT_EQ(server.References(), 2);
        EXPECT_EQ(server.Device(0).References(), 1);
        EXPECT_EQ(platform::ComInitCount(), 1);
        kind->free();
        // Freeing gives back both server references, each device reference and the one COM
        // initialisation.
        EXPECT_EQ(server.References(), 0) << kind->name;
        EXPECT_EQ(server.Device(1).References(), 0) << kind->name;
        EXPECT_EQ(platform::ComInitCount(), 0);
        // Unregistered so the registry holds nothing from this kind when the loop moves on.
        servers_.Remove(Class(kind->classes[0]));
    }
}

TEST_F(HalDrivers, ServerWithoutDevices) {
    for (const HalKind* kind : kKinds) {
        testsupport::LogCapture().Clear();
        std::vector<std::vector<LogLine>> parts;
        std::vector<sim::HalServer*> made;
        for (const char* id : kind->classes) {
            made.push_back(&servers_.Add(Class(id), {}));
            // A server with no devices is still created and counted. Its count of 0 makes the
            // driver try the next id, so every attempt logs five lines ending in 0.
            parts.push_back(Attempt(*kind, made.back(), 0));
        }
        parts.push_back({{kind->unsupported, R}});
        HalLedDriver* driver = kind->get();
        driver->Init();
        EXPECT_FALSE(driver->IsSupported()) << kind->name;
        EXPECT_EQ(Lines(kind->tag), Join(parts)) << kind->name;
        // References are released inside Init once the driver gives up, but COM stays initialised
        // until free.
        for (sim::HalServer* server : made) EXPECT_EQ(server->References(), 0) << kind->name;
        EXPECT_EQ(platform::ComInitCount(), 1);
        kind->free();
        for (const char* id : kind->classes) servers_.Remove(Class(id));
    }
}

TEST_F(HalDrivers, SsdSecondClassId) {
    // The first id has no devices, so the driver passes it over and uses the alternative id.
    sim::HalServer& first = servers_.Add(Class(platform::kHalSsdClass), {});
    sim::HalServer& second = servers_.Add(Class(platform::kHalSsdAltClass), Devices({4, 4}));
    ASUSTypeSSD* driver = ASUSTypeSSD::GetInstance();
    driver->Init();
    EXPECT_TRUE(driver->IsSupported());
    EXPECT_EQ(driver->DeviceCount(), 2u);
    EXPECT_EQ(first.Creations(), 1);
    EXPECT_EQ(second.Creations(), 1);
    // The empty first server is released once passed over; the second is held twice, like any
    // server in use.
    EXPECT_EQ(first.References(), 0);
    EXPECT_EQ(second.References(), 2);
    EXPECT_EQ(Lines("SSDCtrl"),
              Join({Attempt(kSsd, &first, 0), Attempt(kSsd, &second, 2), {{"ASUS Type SSD Support!", G}}}));
    // 0x00FF00 is unchanged by the byte reversal seen in InitAgainKeepsOnlyTheSecondRun, so the
    // device shows the colour as given.
    driver->SetEffect(1, 0x00FF00);
    EXPECT_EQ(second.Device(1).Shown().colours, std::vector<uint32_t>(4, 0x00FF00));
    EXPECT_EQ(first.DeviceCount(), 0u);
}

TEST_F(HalDrivers, SsdFirstClassIdAloneIsEnough) {
    sim::HalServer& first = servers_.Add(Class(platform::kHalSsdClass), Devices({4}));
    sim::HalServer& second = servers_.Add(Class(platform::kHalSsdAltClass), Devices({4}));
    ASUSTypeSSD::GetInstance()->Init();
    EXPECT_TRUE(ASUSTypeSSD::GetInstance()->IsSupported());
    // Devices under the first id are enough, so the second server is never created.
    EXPECT_EQ(first.Creations(), 1);
    EXPECT_EQ(second.Creations(), 0);
}

// A device gone between the count and the fetch.
TEST_F(HalDrivers, FetchThatBringsNoDevice) {
    for (const HalKind* kind : kKinds) {
        testsupport::LogCapture().Clear();
        // For kSsd, classes.back() is the alternative id, so its first attempt fails before this
        // server is found. For the other kinds it is their only id.
        sim::HalServer& server = servers_.Add(Class(kind->classes.back()), Devices({8}));
        // The server reports one device when counted but brings none when fetched.
        server.LoseDevicesOnFetch(1);
        HalLedDriver* driver = kind->get();
        driver->Init();
        std::vector<LogLine> lines = Lines(kind->tag);
        // Only kSsd, kExtHdd and kMousePad notice the shortfall. kMemory and kSsdV1 stay supported
        // with no devices.
        const bool checks = kind != &kMemory && kind != &kSsdV1;
        if (checks) {
            EXPECT_FALSE(driver->IsSupported()) << kind->name;
            ASSERT_GE(lines.size(), 2u);
            // The second-last log line records the count dropping to zero, the last line is the
            // not-supported text, and the server is already released inside Init.
            EXPECT_EQ(lines[lines.size() - 2], (LogLine{"Enumerate fail. DeviceCount change to 0.", R})) << kind->name;
            EXPECT_EQ(lines.back(), (LogLine{kind->unsupported, R}));
            EXPECT_EQ(server.References(), 0) << kind->name;
        } else {
            // No check here: supported without a device, so nothing is ever sent.
            EXPECT_TRUE(driver->IsSupported()) << kind->name;
            EXPECT_EQ(driver->DeviceCount(), 0u);
            driver->SetEffect(1, 0xFFFFFF);
            EXPECT_EQ(server.Device(0).Shown().colourCalls, 0);
        }
        kind->free();
        // Either way, free gives back every reference.
        EXPECT_EQ(server.References(), 0) << kind->name;
        servers_.Remove(Class(kind->classes.back()));
    }
}

// A server claiming more devices than a machine can have.
TEST_F(HalDrivers, DeviceCountIsBounded) {
    sim::HalServer& server = servers_.Add(Class(platform::kHalMousePadClass), Devices({2, 2, 2}));
    // The server claims 0xFFFFFFFF devices while holding three. The driver still reports 3, and
    // the count line of the first attempt prints the claim read as a signed 32-bit number, -1.
    server.ClaimCount(0xFFFFFFFFu);
    EneMousePad::GetInstance()->Init();
    EXPECT_TRUE(EneMousePad::GetInstance()->IsSupported());
    EXPECT_EQ(EneMousePad::GetInstance()->DeviceCount(), 3u);
    EXPECT_EQ(Lines("MousePadCtrl").at(4), (LogLine{"DeviceCount = -1", G}));
}

TEST_F(HalDrivers, InitAgainKeepsOnlyTheSecondRun) {
    sim::HalServer& before = servers_.Add(Class(platform::kHalExtHddClass), Devices({8, 8}));
    EneExtHDD* driver = EneExtHDD::GetInstance();
    driver->Init();
    ASSERT_EQ(driver->DeviceCount(), 2u);
    // Registering the same id again makes this new server the one the second Init creates.
    sim::HalServer& after = servers_.Add(Class(platform::kHalExtHddClass), Devices({5, 5, 5}));
    driver->Init();
    EXPECT_TRUE(driver->IsSupported());
    EXPECT_EQ(driver->DeviceCount(), 3u);
    EXPECT_EQ(driver->Descriptions().size(), 3u);
    EXPECT_EQ(driver->LedCount(), 5u);
    // The second run releases the first run's server and devices, and does not add a second COM
    // initialisation.
    EXPECT_EQ(before.References(), 0);
    EXPECT_EQ(before.Device(0).References(), 0);
    EXPECT_EQ(platform::ComInitCount(), 1);
    driver->SetEffect(1, 0x010203);
    EXPECT_EQ(before.Device(0).Shown().colourCalls, 0);
    // 0x010203 reaches every LED of every device with its three low bytes reversed, 0x030201,
    // while the first server gets no colour call.
    EXPECT_EQ(after.Device(2).Shown().colours, std::vector<uint32_t>(5, 0x030201));

    // A third run whose creation fails leaves nothing behind.
    servers_.Remove(Class(platform::kHalExtHddClass));
    // With the id unregistered, creation fails. The driver drops the second run's devices and
    // descriptions and releases that server, so the next SetEffect reaches nothing and the call
    // count stays at 1.
    driver->Init();
    EXPECT_FALSE(driver->IsSupported());
    EXPECT_EQ(driver->DeviceCount(), 0u);
    EXPECT_TRUE(driver->Descriptions().empty());
    EXPECT_EQ(after.References(), 0);
    driver->SetEffect(1, 0x010203);
    EXPECT_EQ(after.Device(2).Shown().colourCalls, 1);
}

TEST_F(HalDrivers, FreeInstanceMakesANewDriver) {
    servers_.Add(Class(platform::kHalMousePadClass), Devices({8}));
    EneMousePad* first = EneMousePad::GetInstance();
    first->Init();
    EXPECT_TRUE(first->IsSupported());
    // After FreeInstance, GetInstance gives a driver that has not run Init and so is not
    // supported, even though the server is still registered.
    EneMousePad::FreeInstance();
    EXPECT_FALSE(EneMousePad::GetInstance()->IsSupported());
}

// The expected outcome of one effect code.
struct CodeCase {
    int code;
    const char* how;  // "colors", "effect" or null: nothing sent
};

TEST_F(HalDrivers, SecondStyleCodes) {
    std::vector<CodeCase> cases{{0, "colors"}, {1, "colors"}};
    for (int code = 2; code <= 13; ++code) cases.push_back({code, "effect"});
    for (int code : {14, 100, 238, 255}) cases.push_back({code, nullptr});
    // kSsdV1 is left out because its codes follow FirstStyleCodes.
    for (const HalKind* kind : {&kMemory, &kSsd, &kExtHdd, &kMousePad}) {
        // Device 0 has six LEDs and device 1 has three, so the six colours expected on device 1
        // show that the first device's count is used for all.
        sim::HalServer& server = servers_.Add(Class(kind->classes[0]), Devices({6, 3}));
        HalLedDriver* driver = kind->get();
        driver->Init();
        ASSERT_TRUE(driver->IsSupported());
        for (const CodeCase& c : cases) {
            // Call counts are taken from device 1 before each code, and for codes that send
            // nothing each device's colour plus effect calls are compared with that sum.
            const sim::HalDeviceView before = server.Device(1).Shown();
            // 0xAB123456 becomes 0x563412 on every LED: the top byte is dropped and the other
            // three are reversed.
            driver->SetEffect(static_cast<uint8_t>(c.code), 0xAB123456u);
            for (size_t d = 0; d < 2; ++d) {
                const sim::HalDeviceView shown = server.Device(d).Shown();
                if (c.how == nullptr) {
                    EXPECT_EQ(shown.colourCalls + shown.effectCalls, before.colourCalls + before.effectCalls)
                        << kind->name << " code " << c.code;
                    continue;
                }
                EXPECT_EQ(shown.how, c.how) << kind->name << " code " << c.code;
                EXPECT_EQ(shown.code, static_cast<uint32_t>(c.code));
                // Every device gets the first device's number of colours, each 0x00BBGGRR.
                EXPECT_EQ(shown.colours, std::vector<uint32_t>(6, 0x563412)) << kind->name << " code " << c.code;
                if (std::string(c.how) == "effect") {
                    // Effect calls carry arg1 0 and arg2 1 for every code from 2 to 13.
                    EXPECT_EQ(shown.arg1, 0u);
                    EXPECT_EQ(shown.arg2, 1u);
                }
            }
        }
        kind->free();
        servers_.Remove(Class(kind->classes[0]));
    }
}

TEST_F(HalDrivers, FirstStyleCodes) {
    sim::HalServer& server = servers_.Add(Class(platform::kHalSsdV1Class), Devices({4}));
    ASUSTypeSSDv1* driver = ASUSTypeSSDv1::GetInstance();
    driver->Init();
    ASSERT_TRUE(driver->IsSupported());
    // Codes 1 to 5 and 255 send colours; 0, 6, 13 and 238 send nothing; no code ever uses the
    // effect call.
    const CodeCase cases[] = {{0, nullptr}, {1, "colors"}, {2, "colors"}, {3, "colors"}, {4, "colors"},
                              {5, "colors"}, {6, nullptr},  {13, nullptr}, {238, nullptr}, {255, "colors"}};
    for (const CodeCase& c : cases) {
        const int callsBefore = server.Device(0).Shown().colourCalls;
        driver->SetEffect(static_cast<uint8_t>(c.code), 0x123456);
        const sim::HalDeviceView shown = server.Device(0).Shown();
        EXPECT_EQ(shown.effectCalls, 0);
        if (c.how == nullptr) {
            EXPECT_EQ(shown.colourCalls, callsBefore) << c.code;
        } else {
            EXPECT_EQ(shown.colourCalls, callsBefore + 1) << c.code;
            EXPECT_EQ(shown.code, static_cast<uint32_t>(c.code));
            EXPECT_EQ(shown.colours, std::vector<uint32_t>(4, 0x563412));
        }
    }
}

// The LED count comes from outside: sizes that no buffer should take.
TEST_F(HalDrivers, LedCountBounds) {
    struct LedCase {
        std::string description;
        uint32_t leds;
    };
    // Builds a document with one device whose led_count element holds the given text.
    auto doc = [](const std::string& count) {
        return "<hal><device><layout><led_count>" + count + "</led_count></layout></device></hal>";
    };
    // Only counts from 1 to 1024 are kept. 1025, a negative, an overflowing number, zero, text
    // that is not XML and a document without a device all give LedCount 0.
    const LedCase cases[] = {
        {doc("8"), 8},          {doc("1024"), 1024}, {doc("1025"), 0}, {doc("-4"), 0},
        {doc("99999999999"), 0}, {doc("0"), 0},       {"not xml", 0},   {"<hal/>", 0},
    };
    for (const LedCase& c : cases) {
        sim::HalDeviceSpec spec;
        spec.description = c.description;
        // Each case registers a new server under the same id and calls Init again on the same
        // singleton, so the rerun replaces the previous one, as InitAgainKeepsOnlyTheSecondRun
        // checks.
        sim::HalServer& server = servers_.Add(Class(platform::kHalMemoryV2Class), {spec});
        ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
        driver->Init();
        EXPECT_TRUE(driver->IsSupported()) << c.description;
        EXPECT_EQ(driver->Descriptions().size(), 1u);
        EXPECT_EQ(driver->LedCount(), c.leds) << c.description;
        driver->SetEffect(1, 0x123456);
        EXPECT_EQ(server.Device(0).Shown().colours.size(), c.leds) << c.description;
        // The driver stays supported with 0 LEDs, but SetEffect then makes no colour call.
        EXPECT_EQ(server.Device(0).Shown().colourCalls, c.leds == 0 ? 0 : 1) << c.description;
    }
}

// One expectation for EffectPeriod: effect code, speed, LED count and the period it must return.
struct PeriodCase {
    int code;
    int64_t speed;
    uint32_t leds;
    uint64_t period;
};

// gtest finds this PrintTo by argument-dependent lookup to name a failing parameter; the period is
// left out because it is the value being checked.
void PrintTo(const PeriodCase& c, std::ostream* out) {
    *out << "code " << c.code << " speed " << c.speed << " leds " << c.leds;
}

std::vector<PeriodCase> PeriodCases() {
    // The row is the code and the column is speed plus 2, for speeds -2 to 2 with eight LEDs. For
    // example, code 7 at speed 0 reads rows[7][2], which is 100.
    const uint64_t rows[][5] = {
        {1, 1, 1, 1, 1},        {1, 1, 1, 1, 1},        {10, 20, 30, 40, 50},   {30, 35, 40, 45, 50},
        {9, 20, 31, 42, 53},    {20, 25, 30, 35, 40},   {10, 20, 30, 40, 50},   {60, 80, 100, 120, 140},
        {60, 80, 100, 120, 140}, {33, 40, 47, 54, 61},  {33, 40, 47, 54, 61},   {26, 33, 40, 47, 54},
        {57, 75, 92, 110, 127}, {18, 25, 32, 39, 46},
    };
    std::vector<PeriodCase> cases;
    for (int code = 0; code <= 13; ++code)
        for (int speed = -2; speed <= 2; ++speed) cases.push_back({code, speed, 8, rows[code][speed + 2]});
    // Code 12 from half the LED count: 9 LEDs count as 8; too few LEDs give no period.
    cases.push_back({12, -2, 9, 57});
    // 100 LEDs count as 50, giving 1593. Both 1 LED and 0 LEDs halve to 0, giving period 0.
    cases.push_back({12, 2, 100, 1593});
    cases.push_back({12, 0, 1, 0});
    cases.push_back({12, 1, 0, 0});
    // Outside the table.
    for (int64_t speed : {int64_t{3}, int64_t{-3}, int64_t{100}}) {
        // Speeds beyond ±2 give 1 for code 0 and 0 for codes 2 and 13.
        cases.push_back({0, speed, 8, 1});
        cases.push_back({2, speed, 8, 0});
        cases.push_back({13, speed, 8, 0});
    }
    // Codes with no row give 0.
    cases.push_back({14, 0, 8, 0});
    cases.push_back({255, 0, 8, 0});
    // Only the low 32 bits of the speed count, as a signed number.
    cases.push_back({7, int64_t{1} << 32, 8, 100});
    // The low 32 bits are 0xFFFFFFFE, which is -2 signed, so row 7 column 0 gives 60. The next
    // case's low bits are 2, giving 140.
    cases.push_back({7, static_cast<int64_t>(0x00000001FFFFFFFEull), 8, 60});
    cases.push_back({7, static_cast<int64_t>(0xFFFFFFFF00000002ull), 8, 140});
    return cases;
}

class HalPeriods : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(HalPeriods, Table) {
    const PeriodCase& c = GetParam();
    // EffectPeriod is static, so it is checked without a driver or a server.
    EXPECT_EQ(ASUSTypeMemV2::EffectPeriod(static_cast<uint32_t>(c.code), c.speed, c.leds), c.period);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalPeriods, ::testing::ValuesIn(PeriodCases()));

TEST_F(HalDrivers, GetEffectPeriodUsesTheLedCount) {
    servers_.Add(Class(platform::kHalMemoryV2Class), Devices({8}));
    ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
    // Before Init the driver has no LEDs, so code 12 halves a count of 0 and gets period 0.
    EXPECT_EQ(driver->GetEffectPeriod(12, -2), 0u) << "no LEDs before Init";
    driver->Init();
    // After Init with one eight-LED device, the values match row 12 of the period table.
    EXPECT_EQ(driver->GetEffectPeriod(12, -2), 57u);
    EXPECT_EQ(driver->GetEffectPeriod(12, -1), 75u);
    EXPECT_EQ(driver->GetEffectPeriod(12, 1), 110u);
    EXPECT_EQ(driver->GetEffectPeriod(12, 2), 127u);
}

TEST_F(HalDrivers, StepEffect) {
    sim::HalServer& server = servers_.Add(Class(platform::kHalMemoryV2Class), Devices({8, 8}));
    ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
    driver->Init();
    driver->SetEffect(7, 0xFF0000);
    // The step is elapsed × 30 / period. Code 7 at speed 0 has period 100, so 1000 gives 300, and
    // it is sent with the code to both devices.
    driver->StepEffect(7, 1000, 0);
    for (size_t d = 0; d < 2; ++d) {
        EXPECT_EQ(server.Device(d).Shown().step, 300u);
        EXPECT_EQ(server.Device(d).Shown().code, 7u);
    }
    driver->StepEffect(7, 1000, int64_t{1} << 32);  // counts as speed 0
    // The second call gives a second advance with the same step, 300.
    EXPECT_EQ(server.Device(0).Shown().advanceCalls, 2);
    EXPECT_EQ(server.Device(0).Shown().step, 300u);
    driver->StepEffect(2, 1001, -2);  // 1001 * 30 / 10
    EXPECT_EQ(server.Device(1).Shown().step, 3003u);
    driver->StepEffect(1, 5, 0);  // period 1
    // 5 × 30 / 1 = 150.
    EXPECT_EQ(server.Device(1).Shown().step, 150u);
}

// A period of 0 sends no step at all, rather than dividing by it.
TEST_F(HalDrivers, StepWithoutPeriodSendsNothing) {
    sim::HalServer& server = servers_.Add(Class(platform::kHalMemoryV2Class), Devices({1}));
    ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
    driver->Init();
    // Code 14 has no period, code 3 at speed 5 is outside the table, and code 12 with one LED
    // halves to 0, so none of the three sends a step.
    driver->StepEffect(14, 1000, 0);
    driver->StepEffect(3, 1000, 5);
    driver->StepEffect(12, 1000, 0);  // one LED: half of it is 0
    EXPECT_EQ(server.Device(0).Shown().advanceCalls, 0);
    // Code 3 at speed 0 has period 40, so one step is sent.
    driver->StepEffect(3, 1000, 0);
    EXPECT_EQ(server.Device(0).Shown().advanceCalls, 1);
}

TEST_F(HalDrivers, UnsupportedDriverSendsNothing) {
    // No server is registered, so Init fails. SetEffect and StepEffect must then return without
    // sending anything, and the device count stays 0.
    ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
    driver->Init();
    driver->SetEffect(1, 0x123456);
    driver->StepEffect(7, 1000, 0);
    EXPECT_EQ(driver->DeviceCount(), 0u);
}
