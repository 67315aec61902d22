// Every machine profile the project ships, as the main window's start-up
// meets it in process (virtual time, recording pages, the programmer absent):
// which page set it builds, what the component hub finds and whether the
// board's LED microcontroller answers. Between them the profiles carry every
// memory brand and every component kind the hub knows.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Mainwinrig.h"
#include "Pagerig.h"
#include "Shippedprofiles.h"
#include "Syncpagerig.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "sim/smbus/Ledmcu.h"
#include "support/Testsupport.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Mainform.h"

namespace {

constexpr uint8_t N = comptype::None;
// The hub's detected type per kind: memory, SSD, graphics, external drive, mouse pad.
using Types = std::array<uint8_t, 5>;
using Pages = std::map<int, std::string>;

struct ShippedCase {
    const char* profile;
    Pages pages;           // empty: the start-up stops
    std::string stop;      // the message box it stops with
    Types types{N, N, N, N, N};
    bool boardMcu = false;  // the first-generation board's LED microcontroller answers
};

const Pages kGen1 = {{Onboard, "TTalvikLedPanel"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};
const Pages kGen2 = {{Onboard, "TTalvikLedPanelv2"}, {Chroma, "TChromaPanel"}, {Setting, "TSettingPanel"}};

Pages With(Pages pages, const Pages& more) {
    pages.insert(more.begin(), more.end());
    return pages;
}

using namespace comptype;
const Types kNone{N, N, N, N, N};

const ShippedCase kCases[] = {
    {"gen1-intel", kGen1, "", kNone, true},
    {"gen1-amd", kGen1, "", kNone, true},
    {"gen1-amd-vga",
     With(kGen1, {{VgaCard, "TTalvVgaLedPanel"}, {Component, "TComponentPanel"}}),
     "",
     {CorsairCMR, N, TalvMcu, N, N},
     true},
    {"gen1-amd-isp", With(kGen1, {{Component, "TComponentPanel"}}), "", {Vcolor, N, N, N, N}, true},
    {"gen1-amd-components", With(kGen1, {{Component, "TComponentPanel"}}), "", {UH, AsusSsdV1, N, N, N}, true},
    {"gen1-components", With(kGen1, {{Component, "TComponentPanel"}}), "", {Galax, Phison, Evag, Ene, Ene}, true},
    {"builder-intel",
     With(kGen1, {{Kovrastar, "TKovraLedPanel"}, {Component, "TComponentPanel"}}),
     "",
     {Kingston, N, N, N, N},
     true},
    {"gen2-intel", kGen2, "", kNone, false},
    {"gen2-components", With(kGen2, {{Component, "TComponentPanel"}}), "", {Patriot, AsusSsd, N, N, N}, false},
    {"header-intel",
     {{UsbHeader, "TTalvUsbHeaderPanel"}, {Sync, "TOnlySyncPanel"}, {Setting, "TSettingPanel"}},
     "",
     kNone,
     false},
    {"minipc-intel",
     {{UsbHeader, "TTalvCompactaPanel"}, {Sync, "TOnlySyncPanel"}, {Setting, "TSettingPanel"}},
     "",
     kNone,
     false},
    {"synconly-card",
     {{VgaCard, "TTalvVgaLedPanel"},
      {Sync, "TOnlySyncPanel"},
      {Component, "TComponentPanel"},
      {Setting, "TSettingPanel"}},
     "",
     {Corsair, N, TalvMcu, N, N},
     false},
    {"graphics-only", {{VgaCard, "TTalvVgaNU121Panel"}}, "", {AsusV2, N, TalvMcu, N, N}, false},
    {"isp-board-current", kGen2, "", kNone, false},
    {"isp-board-oldapp", kGen2, "", kNone, false},
    {"isp-board-oldloader", kGen2, "", kNone, false},
    {"isp-board-updater", kGen2, "", kNone, false},
    {"isp-card-od7", kGen1, "", kNone, true},
    {"isp-none", {}, "There is no Talv graphics card and Talv USB LED Header!", kNone, false},
};

// The row of a profile; null when the table has none.
const ShippedCase* RowOf(const std::string& profile) {
    for (const ShippedCase& c : kCases)
        if (profile == c.profile) return &c;
    return nullptr;
}

class ShippedProfile : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedProfile, StartsTheProgramWithWhatItCarries) {
    const ShippedCase* row = RowOf(GetParam());
    ASSERT_NE(row, nullptr) << GetParam() << " is shipped without a row in the table";
    const ShippedCase& c = *row;
    // The other tests of the shipped machines run the program only where it does not stop.
    EXPECT_EQ(shippedprofiles::StopsTheProgram(c.profile), c.pages.empty());
    pagetest::PageRig rig(pagetest::RigSpec(std::string(c.profile) + ".profile"));
    kit::TWindowOpsRecorder windowOps;
    kit::SetWindowOps(&windowOps);
    mainwintest::Trace trace(rig.Root());
    mainwintest::TraceDialogs dialogs(trace);
    mainwintest::ChildPrograms programs(trace, rig.Root());
    mainwintest::RecordingPages pages(trace);

    auto form = std::make_unique<TMainForm>(pages.Factory(), programs.Services());
    form->ShowMainWindow();

    std::vector<std::string> boxes;
    for (const platform::DialogRequest& box : dialogs.Shown()) boxes.push_back(box.text);
    if (c.pages.empty()) {
        EXPECT_TRUE(form->IsTerminated());
        EXPECT_EQ(boxes, std::vector<std::string>{c.stop});
    } else {
        EXPECT_FALSE(form->IsTerminated());
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    Pages built;
    for (const auto& [tab, page] : form->PageMap()) built[tab] = mainwintest::PageClassOf(page);
    EXPECT_EQ(built, c.pages);

    TCOMPLedCtrl* hub = TCOMPLedCtrl::GetInstance();
    Types found{};
    for (int kind = 0; kind < 5; ++kind) found[kind] = hub->DetectedType(kind);
    EXPECT_EQ(found, c.types);

    auto mcu = rig.LedMcu();
    EXPECT_EQ(mcu != nullptr, c.boardMcu);
    if (c.boardMcu) {
        ASSERT_NE(g_TalvLedControl, nullptr);
        EXPECT_TRUE(g_TalvLedControl->IsSupported());
        EXPECT_EQ(g_TalvLedControl->GetFirmwareVersion(), mcu->Version());
    }
    form.reset();
    kit::SetWindowOps(nullptr);
}

// Every profile in the shipped folder, so a new one cannot go unchecked.
INSTANTIATE_TEST_SUITE_P(Profiles, ShippedProfile, ::testing::ValuesIn(shippedprofiles::All()),
                         [](const auto& info) { return shippedprofiles::TestName(info.param); });

// A profile added to the folder without a row above would go unchecked.
TEST(ShippedProfiles, EveryShippedProfileHasItsCase) {
    std::set<std::string> shipped, listed;
    for (const std::string& profile : shippedprofiles::All()) shipped.insert(profile);
    for (const ShippedCase& c : kCases) listed.insert(c.profile);
    EXPECT_EQ(listed, shipped);
}

// Every memory brand and component kind the hub detects is on some shipped
// machine (each row is checked against its machine above).
TEST(ShippedProfiles, CarryEveryMemoryBrandAndComponentKind) {
    const std::array<std::set<uint8_t>, 5> kinds = {
        std::set<uint8_t>{Patriot, Kingston, Vcolor, Corsair, Galax, CorsairCMR, AsusV2, UH},
        std::set<uint8_t>{AsusSsd, Phison, AsusSsdV1},
        std::set<uint8_t>{Evag, TalvMcu},
        std::set<uint8_t>{Ene},
        std::set<uint8_t>{Ene},
    };
    std::array<std::set<uint8_t>, 5> carried;
    for (const ShippedCase& c : kCases)
        for (size_t kind = 0; kind < carried.size(); ++kind)
            if (c.types[kind] != N) carried[kind].insert(c.types[kind]);
    for (size_t kind = 0; kind < kinds.size(); ++kind) EXPECT_EQ(carried[kind], kinds[kind]) << "kind " << kind;
}

}  // namespace
