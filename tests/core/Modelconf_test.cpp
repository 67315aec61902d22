/*
 * Tests how TModelConf finds and reads a board's model description. The board name is hashed with
 * MD5ModelKey and looked up in Model/ModelConf.xml to get a folder, and that folder's Model.xml
 * supplies components, items, pictures, channel names and control options. Each test builds a
 * simulated board through BoardFixture and writes the index and model file into a temporary
 * program root. It then constructs a TModelConf and inspects its public fields. Tests that build
 * several boards free the SMBIOS and read-write singletons between cases, so each construction
 * reads the board just built.
 */
#include "core/Modelconf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/Debugconsole.h"
#include "core/Md5.h"
#include "core/picture/Qtpicture.h"
#include "platform/Paths.h"
#include "tests/core/Boardfixture.h"

namespace fs = std::filesystem;

namespace {

using boardtest::BoardFixture;
using boardtest::kBareBoard;
using boardtest::kMakerPci;
using testsupport::WriteFile;

// Compared with the first pixel decoded from red.png.
constexpr uint32_t kRed = 0xFFFF0000;

// A board whose firmware block names it `name`.
std::string BoardNamed(const std::string& name) {
    // Appends to the bare profile an SMBIOS product name, SMBIOS and block addresses, and a block
    // model entry that quotes `name`.
    return std::string(kBareBoard) + "board.product = Smbios Name\nsmbios = 0xF0000\nblock = 0xF1003\nblock.model = \"" +
           name + "\"\n";
}

// A program root in a fresh folder: bin/VantorixRGB, Model/, and pictures
// copied from the theme fixture.
class ModelTest : public BoardFixture {
public:
    // Pointing the module file name at root/bin/VantorixRGB makes root the program root, so
    // lookups under Model/ land in the temporary folder. The pictures cover each case: readable
    // ones inside Model/Board, an undecodable one, one elsewhere under Model and one above it.
    void SetUp() override {
        testsupport::LogCapture().Clear();
        platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
        fs::create_directories(root / "Model/Board/sub");
        // TALV_TEST_DATA must name the test data folder; if it is unset, the ASSERT ends SetUp.
        const char* data = std::getenv("TALV_TEST_DATA");
        ASSERT_NE(data, nullptr);
        const std::string pictures = std::string(data) + "/Theme/Themes/Fixture/";
        fs::copy_file(pictures + "red.png", root / "Model/Board/red.png");
        fs::copy_file(pictures + "green.png", root / "Model/Board/sub/green.png");
        fs::copy_file(pictures + "broken.png", root / "Model/Board/broken.png");
        fs::copy_file(pictures + "red.png", root / "Model/outside.png");
        fs::copy_file(pictures + "red.png", root / "escape.png");
        // The decoder must be in place before a model file is read, or no picture could load.
        // TearDown removes it together with the module name override.
        InstallQtPictureDecoder();
    }
    void TearDown() override {
        SetPictureDecoder(nullptr);
        platform::SetModuleFileNameOverride("");
    }

    // The index maps `name`'s key to the folder "Board", whose model file is `model`.
    void Files(const std::string& name, const std::string& model) {
        // The index holds the key, not the name, so this entry matches only a board whose name
        // hashes to that key.
        Index("<Model>\n  <Item Name=\"" + MD5ModelKey(name) + "\" Folder=\"Board\"/>\n</Model>\n");
        WriteFile(root / "Model/Board/Model.xml", model);
    }
    void Index(const std::string& xml) { WriteFile(root / "Model/ModelConf.xml", xml); }

    testsupport::TempDir root;
};

TEST_F(ModelTest, BoardFoundThroughItsKeyLoadsItsModel) {
    Build(BoardNamed("XY1000 Pro"));
    Files("XY1000 Pro",
          "<Root><Component Name=\"MB\">"
          "<Item Index=\"3\" Name=\"Audio\" Normal=\"red.png\" Selected=\"sub\\green.png\" ChannelId=\"2\" RGB=\"0\" "
          "DefaultColor=\"0x0000FF\"/></Component></Root>");
    // Construction does the whole lookup: name, key, index, model file, pictures and log.
    TModelConf model;
    EXPECT_TRUE(model.m_ModelFound);
    EXPECT_EQ(model.m_ModelName, "XY1000 Pro");
    EXPECT_EQ(model.m_ModelKey, MD5ModelKey("XY1000 Pro"));
    EXPECT_EQ(model.m_ModelFolder, "Board");
    ASSERT_EQ(model.m_Components.count("MB"), 1u);
    const TModelItem& item = *model.m_Components.at("MB").at(0);
    EXPECT_EQ(item.Index, 3);
    EXPECT_EQ(item.Name, "Audio");
    EXPECT_EQ(item.ChannelId, 2);
    EXPECT_EQ(item.RGB, 0);
    EXPECT_EQ(item.DefaultColor, 0xFF);
    // Files keeps the attribute text as written. The Selected picture still loads, so a backslash
    // separator is accepted.
    EXPECT_EQ(item.Files.at("Selected"), "sub\\green.png");
    ASSERT_NE(item.Pictures.at("Normal"), nullptr);
    EXPECT_EQ(item.Pictures.at("Normal")->Width(), 2);
    EXPECT_EQ(item.Pictures.at("Normal")->Pixels()[0], kRed);
    EXPECT_EQ(item.Pictures.at("Selected")->Width(), 1);
    // Each item's ChannelId maps to its Name, here 2 to Audio.
    EXPECT_EQ(model.m_ChannelNames.at(2), "Audio");

    const auto lines = testsupport::LogCapture().Lines();
    ASSERT_FALSE(lines.empty());
    // The first log line is the key, tagged with the class name plus a trailing space and shown in
    // green. The model name appears later in the text.
    EXPECT_EQ(lines[0].tag, "TModelConf ");
    EXPECT_EQ(lines[0].text, "Model To MD5 : " + MD5ModelKey("XY1000 Pro"));
    EXPECT_EQ(lines[0].colour, LogColour::Green);
    EXPECT_NE(testsupport::LogCapture().Text().find("ModelName: [XY1000 Pro]\n"), std::string::npos);
}

struct NameCase {
    const char* what;
    std::string profile;
    const char* name;
};

TEST_F(ModelTest, ModelNameComesFromTheBlockThenTheIdentityThenSmbios) {
    const std::string smbiosOnly = std::string(kBareBoard) + "smbios = 0xF0000\n";
    const NameCase cases[] = {
        {"the block's name as it stands, blanks and dots kept", BoardNamed("XY1000 Pro. "), "XY1000 Pro. "},
        {"a blank block name falls through to SMBIOS", BoardNamed("   "), "Smbios Name"},
        {"no block on a maker's board: the identity's name without dots",
         smbiosOnly + kMakerPci + "board.product = \" XY2000 Max.. \"\n", "XY2000 Max"},
        {"not a maker's board: the SMBIOS model", smbiosOnly + "board.product = Other Board.\n", "Other Board"},
        {"nothing anywhere: the empty name", kBareBoard, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes an index keyed on its own expected name, so a model is found only if
        // exactly that name was chosen. The log is cleared after Build, so only lines from
        // construction are searched.
        Build(c.profile);
        Files(c.name, "<Root/>");
        testsupport::LogCapture().Clear();
        TModelConf model;
        EXPECT_EQ(model.m_ModelName, c.name);
        EXPECT_EQ(model.m_ModelKey, MD5ModelKey(c.name));
        EXPECT_TRUE(model.m_ModelFound);
        EXPECT_NE(testsupport::LogCapture().Text().find(std::string("ModelName: [") + c.name + "]"), std::string::npos);
        // The board identity keeps the SMBIOS reader of the board it read.
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

TEST_F(ModelTest, IndexIsMatchedExactlyAndItsFirstEntryWins) {
    Build(BoardNamed("XY1000 Pro"));
    const std::string key = MD5ModelKey("XY1000 Pro");
    std::string lower = key;
    // Casting to unsigned char keeps std::tolower defined for any char value. The lowered key must
    // not match, because the comparison keeps case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Expected trace: the Board row before the first Item is skipped and the lower-case Item fails
    // by case. Entry is then the first exact match, so Second is never reached.
    Index("<Model>\n"
          "  <Board Name=\"" + key + "\" Folder=\"Before\"/>\n"  // before the first Item: not read
          "  <Item Name=\"" + lower + "\" Folder=\"Lower\"/>\n"
          "  <!-- a comment -->\n"
          "  <Entry Name=\"" + key + "\" Folder=\"Board\"/>\n"  // after it: any tag counts
          "  <Item Name=\"" + key + "\" Folder=\"Second\"/>\n"
          "</Model>\n");
    WriteFile(root / "Model/Board/Model.xml", "<Root><Component Name=\"MB\"><Item Name=\"A\"/></Component></Root>");
    TModelConf model;
    EXPECT_TRUE(model.m_ModelFound);
    EXPECT_EQ(model.m_ModelFolder, "Board");
    // Components come from Board/Model.xml, which confirms that the Entry row won.
    EXPECT_EQ(model.m_Components.count("MB"), 1u);
}

TEST_F(ModelTest, EntryWithoutFolderIsFoundButDescribesNothing) {
    Build(BoardNamed("XY1000 Pro"));
    // An Item that carries the key but no Folder attribute.
    Index("<Model><Item Name=\"" + MD5ModelKey("XY1000 Pro") + "\"/></Model>");
    TModelConf model;
    EXPECT_TRUE(model.m_ModelFound);
    EXPECT_EQ(model.m_ModelFolder, "");
    EXPECT_TRUE(model.m_Components.empty());
    EXPECT_TRUE(model.m_ChannelNames.empty());
    // Even with no model file, the unsupported-modes list exists and is empty, and the control
    // options keep their defaults: check on, apply-all off, rename index 255.
    ASSERT_NE(model.GetUnsupportModes(), nullptr);
    EXPECT_TRUE(model.GetUnsupportModes()->empty());
    EXPECT_TRUE(model.m_ModelControl.AudioDriverCheck);
    EXPECT_FALSE(model.m_ModelControl.AlwaysApplyAll);
    EXPECT_EQ(model.m_ModelControl.ReNameIndex, 255);
}

struct MissingCase {
    const char* what;
    std::function<void(ModelTest&)> files;
};

TEST_F(ModelTest, NoModelWithoutIndexEntryOrModelFile) {
    // The model file carries a component and an unsupported mode. Empty results below therefore
    // show that it was not read at all.
    const std::string model = "<Root><Component Name=\"MB\"><Item Name=\"A\"/></Component>"
                              "<ModelControl><Item Name=\"UnsupportModes\"><M Value=\"5\"/></Item></ModelControl></Root>";
    const std::string key = MD5ModelKey("XY1000 Pro");
    const MissingCase cases[] = {
        {"no index", [&](ModelTest& t) { WriteFile(t.root / "Model/Board/Model.xml", model); }},
        {"index not well-formed", [&](ModelTest& t) {
             // The Item is left open, so the index is not well-formed.
             t.Index("<Model><Item Name=\"" + key + "\" Folder=\"Board\"></Model>");
             WriteFile(t.root / "Model/Board/Model.xml", model);
         }},
        {"no entry for the key", [&](ModelTest& t) { t.Files("Another Board", model); }},
        {"model file missing", [&](ModelTest& t) {
             // The folder Elsewhere is never created, so the entry resolves but no Model.xml
             // exists there.
             t.Index("<Model><Item Name=\"" + key + "\" Folder=\"Elsewhere\"/></Model>");
         }},
        {"model file not well-formed", [&](ModelTest& t) { t.Files("XY1000 Pro", model + "<"); }},
        {"folder leaving the Model folder", [&](ModelTest& t) {
             fs::create_directories(t.root / "Conf");
             WriteFile(t.root / "Conf/Model.xml", model);
             // Conf/Model.xml exists and is well-formed, so only the ../ in the folder keeps it
             // from loading.
             t.Index("<Model><Item Name=\"" + key + "\" Folder=\"../Conf\"/></Model>");
         }},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no index and no model file, because earlier cases leave theirs
        // behind.
        fs::remove(root / "Model/ModelConf.xml");
        fs::remove(root / "Model/Board/Model.xml");
        Build(BoardNamed("XY1000 Pro"));
        c.files(*this);
        TModelConf conf;
        EXPECT_FALSE(conf.m_ModelFound);
        EXPECT_TRUE(conf.m_Components.empty());
        EXPECT_TRUE(conf.GetUnsupportModes()->empty());
        EXPECT_TRUE(conf.m_ModelControl.AudioDriverCheck);
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

TEST_F(ModelTest, ComponentsAndItemsOfTheModelFile) {
    Build(BoardNamed("XY1000 Pro"));
    Files("XY1000 Pro",
          "<Root>\n"
          "  <Part Name=\"Before\"><Item Name=\"X\"/></Part>\n"  // before the first Component: not read
          "  <Component Name=\"MB\">\n"
          "    <Item Index=\"0\" Name=\"First\"/>\n"
          "    <!-- comments between items are passed over -->\n"
          "    <Led Index=\"x\" Name=\"Second\" ChannelId=\"-1\" RGB=\"7junk\" DefaultColor=\"zz\"/>\n"
          "    <Item Name=\"Third\" ChannelId=\"4\" DefaultColor=\"FF80\"/>\n"
          "    <Item Name=\"Fourth\" ChannelId=\"4\" DefaultColor=\"0XFF80\" Normal=\"broken.png\" "
          "Selected=\"../../escape.png\"/>\n"
          "    <Item Name=\"Fifth\" ChannelId=\"6\" DefaultColor=\"16\" Normal=\"missing.png\" Selected=\"sub\"/>\n"
          "  </Component>\n"
          "  <Anything Name=\"Strip\"><Item Name=\"S\" ChannelId=\"5\"/></Anything>\n"  // any tag after the first
          "  <Component Name=\"\"><Item Name=\"Unnamed\" ChannelId=\"8\"/></Component>\n"
          "  <Component Name=\"Dup\"><Item Name=\"Old\" ChannelId=\"9\"/></Component>\n"
          "  <Component Name=\"Dup\"><Item Name=\"New\" ChannelId=\"10\"/></Component>\n"
          "</Root>\n");
    // Expected by rule: the Part before the first Component is skipped and any tag after it
    // counts. A component with an empty name is dropped, and the second Dup replaces the first
    // one's item list.
    TModelConf model;
    ASSERT_TRUE(model.m_ModelFound);
    EXPECT_EQ(model.m_Components.count("Before"), 0u);
    EXPECT_EQ(model.m_Components.count(""), 0u);
    ASSERT_EQ(model.m_Components.count("Strip"), 1u);
    ASSERT_EQ(model.m_Components.at("Dup").size(), 1u);
    EXPECT_EQ(model.m_Components.at("Dup")[0]->Name, "New");

    const auto& items = model.m_Components.at("MB");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]->Index, 0);
    // An item without ChannelId gets 0, without RGB gets 1 and without DefaultColor gets 0xFFFFFF.
    EXPECT_EQ(items[0]->ChannelId, 0);
    EXPECT_EQ(items[0]->RGB, 1);
    EXPECT_EQ(items[0]->DefaultColor, 0xFFFFFF);
    EXPECT_EQ(items[1]->Index, -1);  // "x" is no number
    EXPECT_EQ(items[1]->RGB, 7);     // the leading number
    // "zz" is no number either, so the default colour stays.
    EXPECT_EQ(items[1]->DefaultColor, 0xFFFFFF);
    // Colours are read as hexadecimal, with or without a 0x or 0X prefix. So FF80 and 0XFF80 both
    // give 0xFF80, and "16" gives 0x16.
    EXPECT_EQ(items[2]->DefaultColor, 0xFF80);
    EXPECT_EQ(items[3]->DefaultColor, 0xFF80);
    EXPECT_EQ(items[4]->DefaultColor, 0x16);

    // Channel names: no ChannelId counts as 0, -1 stays out, the later name of an id wins.
    EXPECT_EQ(model.m_ChannelNames.at(0), "First");
    EXPECT_EQ(model.m_ChannelNames.at(4), "Fourth");
    EXPECT_EQ(model.m_ChannelNames.at(5), "S");
    EXPECT_EQ(model.m_ChannelNames.at(10), "New");
    EXPECT_EQ(model.m_ChannelNames.at(9), "Old");  // the replaced component's names stay
    EXPECT_EQ(model.m_ChannelNames.count(-1), 0u);
    // Channel 8 is absent because its component was dropped along with its empty name.
    EXPECT_EQ(model.m_ChannelNames.count(8), 0u);

    // Every item holds both pictures; what cannot be shown stays empty.
    for (const auto& item : items) {
        for (const char* state : TModelItem::kStates) {
            ASSERT_NE(item->Pictures.at(state), nullptr) << item->Name << " " << state;
            EXPECT_TRUE(item->Pictures.at(state)->IsEmpty()) << item->Name << " " << state;
        }
    }
    // Files keeps the attribute text even when the picture it names was refused.
    EXPECT_EQ(items[3]->Files.at("Selected"), "../../escape.png");
}

struct PictureCase {
    const char* file;
    bool loaded;
};

// Picture names are relative to the model folder; they may reach other
// folders under "Model", never above it.
TEST_F(ModelTest, PicturesMayComeFromAnywhereUnderModel) {
    // Paths resolve from Model/Board. ../outside.png becomes Model/outside.png and the backslash
    // path returns to Board/sub, so both stay under Model. Both escape paths end at
    // root/escape.png, above Model.
    const PictureCase cases[] = {
        {"red.png", true},
        {"../outside.png", true},
        {"..\\Board\\sub\\green.png", true},
        {"../../escape.png", false},
        {"sub/../../../escape.png", false},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.file);
        Build(BoardNamed("XY1000 Pro"));
        Files("XY1000 Pro", std::string("<Root><Component Name=\"MB\"><Item Name=\"A\" Normal=\"") + c.file +
                                "\"/></Component></Root>");
        TModelConf model;
        ASSERT_TRUE(model.m_ModelFound);
        const TModelItem& item = *model.m_Components.at("MB").at(0);
        ASSERT_NE(item.Pictures.at("Normal"), nullptr);
        EXPECT_EQ(!item.Pictures.at("Normal")->IsEmpty(), c.loaded);
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

struct ControlCase {
    const char* what;
    const char* items;
    std::vector<uint8_t> modes;
    bool alwaysApplyAll;
    bool audioDriverCheck;
    int reNameIndex;
};

TEST_F(ModelTest, ControlOptionsOfTheModelFile) {
    // In the first case, 0x120 keeps its low byte 0x20, and 1A and 0x1A both give 0x1A, counted
    // once. 0XFF80 gives 0x80, while zz, a missing Value and zero add nothing. The expected list
    // is ascending, not in file order.
    const ControlCase cases[] = {
        {"codes read as hexadecimal, zero adds nothing, low 8 bits, each once",
         "<Item Name=\"UnsupportModes\"><M Value=\"0\"/><M Value=\"0x00\"/><M Value=\"0x120\"/><Mode Value=\"1A\"/>"
         "<!-- c --><M Value=\"0x1A\"/><M Value=\"zz\"/><M/><M Value=\"0XFF80\"/></Item>",
         {0x1A, 0x20, 0x80}, false, true, 255},
        {"AlwaysApplyAll 0 keeps the rename index",
         "<Item Name=\"AlwaysApplyAll\" Value=\"0\" ReNameIndex=\"3\"/>", {}, false, true, 255},
        {"AlwaysApplyAll set takes the rename index",
         "<Item Name=\"AlwaysApplyAll\" Value=\"2\" ReNameIndex=\"3\"/>", {}, true, true, 3},
        {"AlwaysApplyAll set without a rename index keeps 255",
         "<Item Name=\"AlwaysApplyAll\" Value=\"1\"/>", {}, true, true, 255},
        {"AudioDriverCheck without a value switches the check off",
         "<Item Name=\"AudioDriverCheck\"/>", {}, false, false, 255},
        {"AudioDriverCheck 1", "<Item Name=\"AudioDriverCheck\" Value=\"1\"/>", {}, false, true, 255},
        {"names are compared with their case, unknown ones and empty ones skipped",
         "<Item Name=\"audiodriverCheck\"/><Item Name=\"\" Value=\"0\"/><Item Name=\"Other\"/>"
         "<Option Name=\"AlwaysApplyAll\" Value=\"1\" ReNameIndex=\"4\"/>",
         {}, true, true, 4},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.what);
        Build(BoardNamed("XY1000 Pro"));
        Files("XY1000 Pro", std::string("<Root><ModelControl>") + c.items + "</ModelControl></Root>");
        TModelConf model;
        ASSERT_TRUE(model.m_ModelFound);
        std::vector<uint8_t> modes;
        // Modes come out as code-value pairs in code order, each code mapped to itself.
        for (const auto& [code, value] : *model.GetUnsupportModes()) {
            EXPECT_EQ(code, value);
            modes.push_back(code);
        }
        EXPECT_EQ(modes, c.modes);
        EXPECT_EQ(model.m_ModelControl.AlwaysApplyAll, c.alwaysApplyAll);
        EXPECT_EQ(model.m_ModelControl.AudioDriverCheck, c.audioDriverCheck);
        EXPECT_EQ(model.m_ModelControl.ReNameIndex, c.reNameIndex);
        // The modes container sits at the start of m_ModelControl, so the two addresses coincide.
        EXPECT_EQ(static_cast<void*>(model.GetUnsupportModes()), static_cast<void*>(&model.m_ModelControl));
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
    }
}

TEST_F(ModelTest, ProcessWideModelIsLoadedOnce) {
    Build(BoardNamed("XY1000 Pro"));
    Files("XY1000 Pro", "<Root/>");
    // The first GetInstance builds the model. Later calls return the same object without reading
    // files again, so removing the index changes nothing.
    TModelConf* first = TModelConf::GetInstance();
    EXPECT_TRUE(first->m_ModelFound);
    fs::remove(root / "Model/ModelConf.xml");
    EXPECT_EQ(TModelConf::GetInstance(), first);
    EXPECT_TRUE(TModelConf::GetInstance()->m_ModelFound);
}

// Every shipped simulated board with motherboard LEDs (a microcontroller at
// 0xD4 on the SMBus or the board's USB LED controller) has a model in the shipped
// model files; a board without them (a mini-PC, a board with only USB LED
// headers) has none, which is how the program knows.
TEST(ShippedModels, EverySimulatedBoardHasItsModel) {
    // The parent of TALV_PROFILE_DIR serves as the program root, so the shipped model files are
    // the ones read.
    const fs::path data = fs::path(TALV_PROFILE_DIR).parent_path();
    platform::SetModuleFileNameOverride((data / "bin" / "VantorixRGB").string());
    int boards = 0;
    for (const auto& entry : fs::directory_iterator(TALV_PROFILE_DIR)) {
        if (entry.path().extension() != ".profile") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // State folders, dialogs and simulated hardware are scoped to each profile, so one board
        // leaves nothing behind for the next.
        testsupport::ScopedStateDirs dirs;
        testsupport::ScopedDialogs dialogs;
        sim::Profile profile;
        std::string error;
        ASSERT_TRUE(sim::LoadProfileFile(entry.path().string(), &profile, &error)) << error;
        auto machine = sim::BuildMachine(profile);
        testsupport::ScopedHardware hardware(machine.get());
        // Whether a board has LEDs is worked out from its profile alone, independently of the
        // model files being tested.
        const bool boardLeds =
            std::any_of(profile.smbusSlaves.begin(), profile.smbusSlaves.end(),
                        [](const sim::SmbusSlaveSpec& s) { return s.address == 0xD4; }) ||
            std::any_of(profile.hid.begin(), profile.hid.end(), [](const sim::HidSpec& h) {
                return h.device.vendorId == 0x26CE && h.device.productId == 0x01A2;
            });
        TModelConf model;
        EXPECT_EQ(model.m_ModelFound, boardLeds) << "model name '" << model.m_ModelName << "'";
        // A found model must also describe at least one component, and a missing one must describe
        // none.
        EXPECT_EQ(model.m_Components.empty(), !boardLeds);
        TSmbiosBase::FreeInstance();
        TReadWrite::FreeInstance();
        ++boards;
    }
    // Guards against an empty or wrong profile folder, where the loop would check nothing.
    EXPECT_GT(boards, 0);
    platform::SetModuleFileNameOverride("");
}

}  // namespace
