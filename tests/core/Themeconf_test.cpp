/*
 * Tests how TThemeConf finds, parses and serves a theme from a temporary copy of the fixture
 * program root, plus the path-joining and picture-decoding helpers it relies on. The ThemeTest
 * fixture copies the data, points the module path at the copy, and fills in the simulated
 * machine's CPUID and PCI device 0:1F.0 so that the platform probe picks Theme.xml or
 * Theme_v1.xml. It also installs the process-wide Qt picture decoder, which TThemeConf calls only
 * when a picture is first asked for. Tests then build a TThemeConf and check its items, lazily
 * decoded pictures, main colour, fallbacks and load problems. Some tests edit or delete the copied
 * files between calls to show what is cached and what is read again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "core/Debugconsole.h"
#include "core/Themeconf.h"
#include "core/picture/Qtpicture.h"
#include "platform/Hardware.h"
#include "platform/Paths.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

// Pixels are compared with QImage::pixel values, so the top byte is alpha: kHalfBlue is blue at
// alpha 0x80, and the other two are opaque.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kHalfBlue = 0x800000FF;

// A copy of the fixture program root (tests/data/Theme) on an Intel machine.
// The device at 0:1F.0 picks the theme file: id 0x2AC0 "Theme.xml", none "Theme_v1.xml".
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture is process-wide, so lines from earlier tests would otherwise satisfy
        // PictureLookup's search or add to PlatformProbeChoosesTheThemeFile's count.
        testsupport::LogCapture().Clear();
        const char* data = std::getenv("TALV_TEST_DATA");
        ASSERT_NE(data, nullptr);
        // Tests delete and overwrite theme files, so they work on a copy and the shared data stays
        // intact for later tests.
        fs::copy(std::string(data) + "/Theme", root.Path(), fs::copy_options::recursive);
        // Makes the program root look like root/bin/VantorixRGB, so the Themes folder is looked up
        // under the copy; TearDown resets it to "".
        platform::SetModuleFileNameOverride(root / "bin/VantorixRGB");
        // Answers CPUID leaf 0 the same way for every CPU and subleaf, so the machine the probe
        // sees is the one the class comment describes.
        machine.SetCpuid(sim::kAllCpus, 0, sim::kAnySubleaf, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
        UseThemeFile("Theme.xml");
        // Each test therefore starts with a working decoder; TearDown clears it again, so a test
        // that installs its own decoder never leaves a dangling one behind.
        InstallQtPictureDecoder();
    }
    void TearDown() override {
        SetPictureDecoder(nullptr);
        platform::SetModuleFileNameOverride("");
    }

    // Removes the function first, so repeated calls never stack devices. Only "Theme.xml" adds
    // one; any other name leaves 0:1F.0 empty, which is how Theme_v1.xml gets chosen.
    void UseThemeFile(const std::string& file) {
        machine.RemovePciFunction(0, 31, 0);
        if (file == "Theme.xml") {
            auto lpc = std::make_shared<sim::BasicPciFunction>();
            // Device id 0x2AC0 is the one the class comment ties to Theme.xml.
            lpc->SetIds(0x8086, 0x2AC0, 0x060100, 0);
            machine.AddPciFunction(0, 31, 0, lpc);
        }
    }
    // "Fixture" is the theme that the copied Themes/ThemeConf.xml names, as ItemsOfTheThemeFile
    // checks through GetThemeName.
    std::string ThemeFolder() const { return root / "Themes/Fixture"; }

    TempDir root;
    testsupport::ScopedStateDirs dirs;
    sim::Machine machine;
    // Declared after machine, so it is destroyed first and never outlives the machine it points
    // to.
    testsupport::ScopedHardware hardware{&machine};
};

// Every fixture picture is a single colour, so one pixel value describes all of it; what labels
// each failure.
void ExpectPicture(const TPicture* picture, int width, int height, uint32_t pixel, const std::string& what) {
    ASSERT_NE(picture, nullptr) << what;
    EXPECT_EQ(picture->Width(), width) << what;
    EXPECT_EQ(picture->Height(), height) << what;
    // The size check comes before the loop, so a buffer of the wrong size fails once instead of
    // once per pixel.
    ASSERT_EQ(picture->Pixels().size(), static_cast<size_t>(width * height)) << what;
    for (uint32_t p : picture->Pixels()) EXPECT_EQ(p, pixel) << what;
}

}  // namespace

TEST_F(ThemeTest, ItemsOfTheThemeFile) {
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    EXPECT_EQ(theme.GetThemeName(), "Fixture");
    // The MainColor text "0000FF" read as hexadecimal gives 0xFF; MainColourForms covers the other
    // forms.
    EXPECT_EQ(theme.GetMainColor(), 0xFF);
    std::string path;
    // The path comes back both as the return value and through the argument; only the return value
    // is checked here.
    EXPECT_EQ(theme.GetThemePath(path), ThemeFolder());

    const TUIItem* first = theme.GetItem("Title", 0);
    ASSERT_NE(first, nullptr);
    // Index is read from the attribute (5) while this is position 0; PictureLookup shows that
    // lookups use the position.
    EXPECT_EQ(first->Index, 5);
    EXPECT_TRUE(first->Lock);
    EXPECT_EQ(first->OffsetX, 3);
    EXPECT_EQ(first->OffsetY, -2);
    EXPECT_EQ(first->Attributes.at("ShowComboBox"), "yes");
    EXPECT_EQ(first->Files.at("Normal"), "red.png");
    // at() would throw on a missing key, so every state name has an entry, empty when the element
    // has no such attribute.
    EXPECT_EQ(first->Files.at("Hot"), "");
    EXPECT_TRUE(first->Pictures.empty());  // nothing decoded before a page asks

    const TUIItem* second = theme.GetItem("Title", 1);
    ASSERT_NE(second, nullptr);
    // Index is -1 when the element gives none.
    EXPECT_EQ(second->Index, -1);
    EXPECT_FALSE(second->Lock);  // "true" is not "1"
    EXPECT_EQ(second->OffsetX, 0);
    EXPECT_EQ(second->Attributes.at("ShowComboBox"), "");
    // The name is kept as written, backslash included; it becomes a subfolder only when the
    // picture is looked up.
    EXPECT_EQ(second->Files.at("Normal"), "sub\\blue.png");
    EXPECT_EQ(theme.GetPicture("Title", 1, "Disabled"), nullptr);
    // A failed decode is recorded as a null entry, which is why
    // PicturesAreDecodedWhenFirstAskedForAndKept sees broken.png decoded only once.
    EXPECT_EQ(second->Pictures.at("Disabled"), nullptr);  // undecodable: no picture at all

    const TUIItem* third = theme.GetItem("Title", 2);  // any element name is an item
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(third->Lock);  // "01" is not "1"

    // Inside a component an XML comment ends the item list, so the element after it is not item 3.
    // Between components, as the Page check shows, it does not.
    EXPECT_EQ(theme.GetItem("Title", 3), nullptr);  // after the comment
    EXPECT_EQ(theme.GetItem("Title", -1), nullptr);
    EXPECT_EQ(theme.GetItem("title", 0), nullptr);  // names are case-sensitive
    EXPECT_NE(theme.GetItem("Page", 0), nullptr);    // a comment between components stops nothing
    EXPECT_EQ(theme.GetItem("", 0), nullptr);

    // Of two components with one name only the later one counts.
    EXPECT_NE(theme.GetItem("Dup", 0), nullptr);
    // The later Dup replaces the earlier one instead of adding items to it, so only position 0
    // exists, and its picture is the later component's green one.
    EXPECT_EQ(theme.GetItem("Dup", 1), nullptr);
    ExpectPicture(theme.GetPicture("Dup", 0, "Normal"), 1, 1, kGreen, "Dup");
}

TEST_F(ThemeTest, PictureLookup) {
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    // Title item 0 carries Index 5, yet position 0 gives its 2x1 red picture, and position 5 gives
    // nothing (see the absent table).
    ExpectPicture(theme.GetPicture("Title", 0, "Normal"), 2, 1, kRed, "by position, not by Index");
    ExpectPicture(theme.GetPicture("Title", 0, "Selected"), 1, 1, kGreen, "Selected");
    // sub\blue.png resolves to sub/blue.png, the 1x2 half-blue picture.
    ExpectPicture(theme.GetPicture("Title", 1, "Normal"), 1, 2, kHalfBlue, "backslash subfolder");
    ExpectPicture(theme.GetPicture("Title", 2, "Selected"), 1, 2, kHalfBlue, "dots that stay inside");

    const struct {
        const char* component;
        int index;
        const char* state;
        const char* why;
    } absent[] = {
        {"Title", 0, "Hot", "no attribute"},
        {"Title", 1, "Hot", "file missing"},
        {"Title", 1, "Disabled", "damaged picture"},
        {"Title", 1, "Unsupport", "not a picture"},
        {"Title", 1, "Background", "name leaves the theme folder"},
        {"Title", 1, "Selected", "a folder"},
        {"Title", 0, "Bogus", "no such state"},
        {"Title", 5, "Normal", "Index is not the position"},
        {"Title", 3, "Normal", "index past the items"},
        {"Title", -1, "Normal", "negative index"},
        {"Nowhere", 0, "Normal", "no such component"},
    };
    // Each reason yields the same null result, so callers cannot tell a missing file from a
    // damaged one or an unknown state.
    for (const auto& a : absent) EXPECT_EQ(theme.GetPicture(a.component, a.index, a.state), nullptr) << a.why;
    // A picture that cannot be decoded is absent as a missing one, and the log names it.
    bool named = false;
    // The message carries the full joined path, so it is searched for by substring among the lines
    // tagged "Theme".
    for (const auto& line : testsupport::LogCapture().Lines())
        named = named || (line.tag == "Theme" && line.text.find(ThemeFolder() + "/broken.png cannot be decoded") !=
                                                     std::string::npos);
    EXPECT_TRUE(named) << testsupport::LogCapture().Text();
    // Picture failures are logged but do not count as a load problem of the theme itself.
    EXPECT_TRUE(theme.LoadProblem().empty());
}

// A decoder that counts its work.
class CountingDecoder final : public TPictureDecoder {
public:
    bool Decode(const std::string& path, TPicture* picture) override {
        // Counts are keyed by bare file name, which is unique within the fixture.
        ++decoded[fs::path(path).filename().string()];
        return qt.Decode(path, picture);
    }
    std::map<std::string, int> decoded;
    TQtPictureDecoder qt;
};

TEST_F(ThemeTest, PicturesAreDecodedWhenFirstAskedForAndKept) {
    CountingDecoder decoder;
    SetPictureDecoder(&decoder);
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    EXPECT_TRUE(decoder.decoded.empty());  // loading the theme decodes nothing

    const TPicture* red = theme.GetPicture("Title", 0, "Normal");
    ExpectPicture(red, 2, 1, kRed, "first ask");
    EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), red);
    // Two asks, one decode: the second GetPicture returned the kept picture.
    EXPECT_EQ(decoder.decoded, (std::map<std::string, int>{{"red.png", 1}}));

    fs::remove(ThemeFolder() + "/red.png");
    // The file's presence is checked at every ask, even though the decoded picture is kept.
    EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), nullptr);

    // A file put back with other content still answers what was decoded first.
    fs::copy_file(ThemeFolder() + "/green.png", ThemeFolder() + "/red.png");
    // The file is back, so the kept picture is returned as it was; green.png is not decoded.
    EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), red);
    ExpectPicture(red, 2, 1, kRed, "decoded at the first ask");

    // A file missing at the first ask is decoded once it is there.
    EXPECT_EQ(theme.GetPicture("Title", 1, "Hot"), nullptr);
    fs::copy_file(ThemeFolder() + "/green.png", ThemeFolder() + "/missing.png");
    // A missing file is not recorded as a failure, so the next ask decodes it.
    ExpectPicture(theme.GetPicture("Title", 1, "Hot"), 1, 1, kGreen, "appeared later");

    // A damaged picture stays absent whatever its file becomes, and is not tried again.
    EXPECT_EQ(theme.GetPicture("Title", 1, "Disabled"), nullptr);
    fs::remove(ThemeFolder() + "/broken.png");
    fs::copy_file(ThemeFolder() + "/green.png", ThemeFolder() + "/broken.png");
    EXPECT_EQ(theme.GetPicture("Title", 1, "Disabled"), nullptr);
    // broken.png was tried once, when it was damaged; the later valid file is never decoded.
    EXPECT_EQ(decoder.decoded.at("broken.png"), 1);
    EXPECT_EQ(decoder.decoded.at("red.png"), 1);
    // The local decoder is destroyed when the test body ends, before TearDown, so it must be
    // unregistered here.
    SetPictureDecoder(nullptr);
}

// One pixel buffer per picture: the image a page shows draws from the
// decoded pixels themselves, and keeps them alive after the picture is gone.
TEST_F(ThemeTest, ShownPicturesShareTheDecodedPixels) {
    // Declared outside the block so it outlives the TThemeConf and the picture it came from.
    QImage image;
    {
        TThemeConf theme;
        const TPicture* blue = theme.GetPicture("Title", 1, "Normal");
        ASSERT_NE(blue, nullptr);
        image = ToQImage(*blue);
        // The QImage wraps the decoded pixel buffer without copying, and a second conversion wraps
        // the same buffer.
        EXPECT_EQ(image.constBits(), reinterpret_cast<const uchar*>(blue->Pixels().data()));
        const QImage second = ToQImage(*blue);
        EXPECT_EQ(second.constBits(), image.constBits());
    }
    ASSERT_EQ(image.size(), QSize(1, 2));
    // Reading a pixel after the theme is gone shows that the QImage keeps the shared buffer alive.
    EXPECT_EQ(image.pixel(0, 1), kHalfBlue);
}

TEST_F(ThemeTest, PlatformProbeChoosesTheThemeFile) {
    auto& log = testsupport::LogCapture();
    // The probe's lines; the fixture's damaged pictures are named besides.
    auto probeLines = [&] {
        std::vector<platform::CaptureConsole::Line> lines;
        for (const auto& line : log.Lines())
            if (line.tag != "Theme") lines.push_back(line);
        return lines;
    };
    {
        TThemeConf theme;
        EXPECT_TRUE(theme.IsLoaded());
        EXPECT_NE(theme.GetItem("Title", 0), nullptr);
        EXPECT_EQ(theme.GetItem("V1", 0), nullptr);
        // With device 0x2AC0 present, the probe picks Theme.xml and logs nothing.
        EXPECT_TRUE(probeLines().empty());
    }
    UseThemeFile("Theme_v1.xml");
    TThemeConf theme;
    EXPECT_TRUE(theme.IsLoaded());
    EXPECT_EQ(theme.GetItem("Title", 0), nullptr);
    ExpectPicture(theme.GetPicture("V1", 0, "Normal"), 1, 1, kGreen, "v1");
    // MainColor "FF" in Theme_v1.xml is rejected, and 0xFFFF is the default, the same as in
    // MainColourForms.
    EXPECT_EQ(theme.GetMainColor(), 0xFFFF);  // "FF" is too short to count
    auto lines = probeLines();
    // Choosing Theme_v1.xml logs exactly one green "Theme Version" line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "Theme Version");
    EXPECT_EQ(lines[0].text, "v1");
    EXPECT_EQ(lines[0].colour, LogColour::Green);
}

TEST_F(ThemeTest, WithoutThemeIndexTheThemeIsBS) {
    // Without the index file the theme is BS, whichever theme file the probe picks.
    fs::remove(root / "Themes/ThemeConf.xml");
    UseThemeFile("Theme_v1.xml");
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    EXPECT_EQ(theme.GetThemeName(), "BS");
    std::string path;
    EXPECT_EQ(theme.GetThemePath(path), root / "Themes/BS");
    EXPECT_EQ(theme.GetMainColor(), 0x00FFFFFF);
    ExpectPicture(theme.GetPicture("Default", 0, "Normal"), 1, 1, 0xFFFFFFFF, "BS");

    // The three texts are unclosed, have a different root element, and are unclosed with content;
    // each falls back to BS and still loads.
    for (const char* index : {"<Themes Name=\"BS\"", "<Other Name=\"Fixture\" />", "<Themes Name=\"Fixture\">"}) {
        ASSERT_TRUE(WriteFile(root / "Themes/ThemeConf.xml", index));  // malformed or without /Themes
        TThemeConf fallback;
        EXPECT_EQ(fallback.GetThemeName(), "BS") << index;
        EXPECT_TRUE(fallback.IsLoaded()) << index;
    }
}

TEST_F(ThemeTest, ThemeIndexWithoutNameUsesTheThemesFolder) {
    // A Themes element without Name gives an empty theme name, so the Themes folder itself becomes
    // the theme folder.
    ASSERT_TRUE(WriteFile(root / "Themes/ThemeConf.xml", "<Themes />"));
    ASSERT_TRUE(WriteFile(root / "Themes/Theme.xml",
                          "<Theme><Component Name=\"Top\"><Item Normal=\"outside.png\" /></Component></Theme>"));
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    EXPECT_EQ(theme.GetThemeName(), "");
    std::string path;
    EXPECT_EQ(theme.GetThemePath(path), root / "Themes");
    ExpectPicture(theme.GetPicture("Top", 0, "Normal"), 1, 1, 0xFF090909, "top-level theme");
}

TEST_F(ThemeTest, ThemeNameLeavingTheThemesFolderIsNoTheme) {
    // A complete theme outside "Themes" that the name points at.
    fs::create_directories(root / "Elsewhere");
    fs::copy(ThemeFolder(), root / "Elsewhere/Theme", fs::copy_options::recursive);
    // The three forms are a parent path with slashes, the same with backslashes, and an absolute
    // path; JoinInside refuses each.
    for (const std::string& name : std::vector<std::string>{"../Elsewhere/Theme", "..\\Elsewhere\\Theme",
                                                             root / "Elsewhere/Theme"}) {
        ASSERT_TRUE(WriteFile(root / "Themes/ThemeConf.xml", "<Themes Name=\"" + name + "\" />"));
        TThemeConf theme;
        EXPECT_FALSE(theme.IsLoaded()) << name;
        EXPECT_EQ(theme.GetItem("Title", 0), nullptr) << name;
        EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), nullptr) << name;
        std::string path;
        // With no usable theme, the path falls back to the Themes folder.
        EXPECT_EQ(theme.GetThemePath(path), root / "Themes") << name;
        // What to tell the user: which file names it, and that it lies outside.
        EXPECT_NE(theme.LoadProblem().find(root / "Themes/ThemeConf.xml"), std::string::npos) << theme.LoadProblem();
        EXPECT_NE(theme.LoadProblem().find("lies outside the Themes folder"), std::string::npos);
    }
    // Dots that stay inside are fine.
    ASSERT_TRUE(WriteFile(root / "Themes/ThemeConf.xml", "<Themes Name=\"BS/../Fixture\" />"));
    TThemeConf inside;
    EXPECT_TRUE(inside.IsLoaded());
    EXPECT_NE(inside.GetPicture("Title", 0, "Normal"), nullptr);
}

TEST_F(ThemeTest, MissingOrMalformedThemeFile) {
    // The null entry leaves Theme.xml deleted; the other text has an unclosed Component.
    for (const char* content : {static_cast<const char*>(nullptr), "<Theme><Component Name=\"A\"></Theme>"}) {
        fs::remove(ThemeFolder() + "/Theme.xml");
        if (content) {
            ASSERT_TRUE(WriteFile(ThemeFolder() + "/Theme.xml", content));
        }
        TThemeConf theme;
        EXPECT_FALSE(theme.IsLoaded());
        // A theme that fails to load still answers the default colour 0xFFFF.
        EXPECT_EQ(theme.GetMainColor(), 0xFFFF);
        EXPECT_EQ(theme.GetItem("A", 0), nullptr);
        EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), nullptr);
        EXPECT_NE(theme.LoadProblem().find(ThemeFolder() + "/Theme.xml is missing or damaged"), std::string::npos)
            << theme.LoadProblem();
    }
}

TEST_F(ThemeTest, MainColourForms) {
    const struct {
        const char* text;
        int colour;
    } cases[] = {{"0000FF", 0xFF}, {"0x00FF00", 0xFF00}, {"FF", 0xFFFF}, {"0x", 0xFFFF}, {"", 0xFFFF},
                 {"$0000FF", 0xFFFF}, {"123", 0x123}, {"FFFFFFFF", -1}};
    for (const auto& c : cases) {
        // Each pass rewrites Theme.xml with only the attribute and no components.
        ASSERT_TRUE(WriteFile(ThemeFolder() + "/Theme.xml", std::string("<Theme MainColor=\"") + c.text + "\" />"));
        TThemeConf theme;
        EXPECT_EQ(theme.GetMainColor(), c.colour) << c.text;
    }
}

TEST_F(ThemeTest, WithoutDecoderEveryPictureIsAbsent) {
    // Items still load without a decoder; only pictures depend on one.
    SetPictureDecoder(nullptr);
    TThemeConf theme;
    ASSERT_TRUE(theme.IsLoaded());
    ASSERT_NE(theme.GetItem("Title", 0), nullptr);
    EXPECT_EQ(theme.GetPicture("Title", 0, "Normal"), nullptr);
}

TEST_F(ThemeTest, ProcessWideTheme) {
    TThemeConf* theme = TThemeConf::GetInstance();
    // Both calls return one object.
    EXPECT_EQ(TThemeConf::GetInstance(), theme);
    EXPECT_TRUE(theme->IsLoaded());
    EXPECT_NE(theme->GetPicture("Title", 0, "Normal"), nullptr);
}

TEST(NamesInsideAFolder, JoinInside) {
    const struct {
        const char* name;
        const char* path;  // null: leaves the folder
    } cases[] = {
        {"a.png", "/t/a.png"},        {"sub\\a.png", "/t/sub/a.png"}, {"sub/../a.png", "/t/sub/../a.png"},
        {"", "/t"},                   {".", "/t/."},                  {"./a", "/t/./a"},
        {"..", nullptr},              {"../a.png", nullptr},          {"..\\a.png", nullptr},
        {"sub/../../a", nullptr},     {"/etc/passwd", nullptr},       {"\\etc\\passwd", nullptr},
        {"a/./../..", nullptr},       {"a//b", "/t/a//b"},
    };
    for (const auto& c : cases) {
        std::string path = "unchanged";
        EXPECT_EQ(TTalvXmlBase::JoinInside("/t", c.name, &path), c.path != nullptr) << c.name;
        // A refused name leaves the output string as it was.
        EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.name;
    }
}

TEST(PictureDecoder, DecodesWithQImage) {
    const char* data = std::getenv("TALV_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const std::string folder = std::string(data) + "/Theme/Themes/Fixture";
    TQtPictureDecoder decoder;
    TPicture picture;
    ASSERT_TRUE(decoder.Decode(folder + "/sub/blue.png", &picture));
    ExpectPicture(&picture, 1, 2, kHalfBlue, "blue");

    for (const char* name : {"/broken.png", "/notes.txt", "/missing.png", "/sub"}) {
        EXPECT_FALSE(decoder.Decode(folder + name, &picture)) << name;
        // A failed Decode leaves the picture from the earlier successful call untouched.
        ExpectPicture(&picture, 1, 2, kHalfBlue, name);  // unchanged
    }

    QImage image = ToQImage(picture);
    ASSERT_EQ(image.width(), 1);
    ASSERT_EQ(image.height(), 2);
    EXPECT_EQ(image.pixel(0, 1), kHalfBlue);
    // An empty picture converts to a null QImage.
    EXPECT_TRUE(ToQImage(TPicture()).isNull());
}

TEST(PictureDecoder, ProcessDecoder) {
    TPicture picture;
    SetPictureDecoder(nullptr);
    EXPECT_FALSE(DecodePicture("/nonexistent.png", &picture));
    InstallQtPictureDecoder();
    EXPECT_NE(GetPictureDecoder(), nullptr);
    // Three values cannot fill 2x2, so Assign refuses and the picture stays empty.
    EXPECT_FALSE(picture.Assign(2, 2, {1, 2, 3}));
    EXPECT_TRUE(picture.IsEmpty());
    SetPictureDecoder(nullptr);
}

TEST_F(ThemeTest, ShippedThemeLoadsOnBothPlatforms) {
    fs::remove_all(root / "Themes");
    fs::copy(std::string(std::getenv("TALV_TEST_DATA")) + "/../../data/Themes", root / "Themes",
             fs::copy_options::recursive);
    // Both theme files of the shipped data must name BS with the same main colour, whichever
    // device the probe finds.
    for (const char* file : {"Theme.xml", "Theme_v1.xml"}) {
        UseThemeFile(file);
        TThemeConf theme;
        EXPECT_TRUE(theme.IsLoaded()) << file;
        EXPECT_EQ(theme.GetThemeName(), "BS") << file;
        EXPECT_EQ(theme.GetMainColor(), 0x00FFFFFF) << file;
    }
}
