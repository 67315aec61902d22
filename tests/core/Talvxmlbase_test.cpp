/*
 * Checks TTalvXmlBase, which works on pugixml documents. It covers the static helpers that parse
 * hexadecimal and leading-decimal text and read or write attributes with defaults, plus the base's
 * file handling. A loaded file keeps its document, path and root element, and Find answers path
 * queries on them. Save writes the document back in a fixed layout; a failed write leaves the old
 * file whole and no temporary behind. XmlFile only lifts the protected Path and Root into public
 * view.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <optional>

#include "core/Talvxmlbase.h"
#include "support/Testsupport.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Opens the base's fields to the tests, as a derived store sees them.
class XmlFile : public TTalvXmlBase {
public:
    using TTalvXmlBase::Path;
    using TTalvXmlBase::Root;
};

// Sorted so that comparisons do not depend on directory order.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Already in the layout Save writes, with a comment, an escaped ampersand and element text, so
// loading and saving must give it back byte for byte.
const std::string kCanonical =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Root>\n"
    "    <!-- switches -->\n"
    "    <AutoRun OnOff=\"1\" />\n"
    "    <COMPONENT Type=\"4\" Channel=\"0\" Off=\"0\" Mode=\"2\">\n"
    "        <Mode Speed=\"3\" Index=\"1\" Name=\"A &amp; B\" Red=\"0xFF\" Green=\"0x00\" Blue=\"0x10\" />\n"
    "    </COMPONENT>\n"
    "    <Text>with text</Text>\n"
    "</Root>\n";

}  // namespace

// Digits are always read as hexadecimal, with an optional 0x or 0X, so "255" gives 0x255. Leading
// zeros may run past eight digits as long as the value fits 32 bits, and 0x80000000 to 0xFFFFFFFF
// wrap to negatives ("FFFFFFFF" gives -1). Blanks, signs, a bare prefix, other characters or more
// than 32 bits all give the default.
TEST(XmlValueForms, HexadecimalText) {
    constexpr int32_t kDefault = 0x5A5A;
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"FF", 0xFF},          {"ff", 0xFF},          {"0xFF", 0xFF},          {"0XFF", 0xFF},
        {"0x7f", 0x7F},        {"7F", 0x7F},          {"7f", 0x7F},            {"255", 0x255},
        {"0105", 0x105},       {"0", 0},              {"0x0000000000FF", 0xFF}, {"80000000", INT32_MIN},
        {"0x80000000", INT32_MIN}, {"FFFFFFFF", -1},  {"100000000", kDefault}, {"0x100000000", kDefault},
        {"", kDefault},        {"0x", kDefault},      {"0X", kDefault},        {"$FF", kDefault},
        {" FF", kDefault},     {"FF ", kDefault},     {"0x FF", kDefault},     {"-1", kDefault},
        {"+1", kDefault},      {"0x-1", kDefault},    {"0x0xFF", kDefault},    {"FG", kDefault},
        {"x5", kDefault},
    };
    for (const auto& c : cases) EXPECT_EQ(TTalvXmlBase::ParseHex(c.text, kDefault), c.value) << '"' << c.text << '"';
}

// Leading blanks and one sign are allowed, then digits are read up to the first other character:
// "0x10" gives 0 and "3.9" gives 3. Text with no digit there fails. Values wrap modulo 2^32, so
// "4294967295" gives -1 and "4294967296" gives 0.
TEST(XmlValueForms, LeadingDecimalNumber) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"10", 10},          {"-5", -5},        {"+3", 3},          {"  7", 7},
        {"\t8", 8},          {"0x10", 0},       {"12abc", 12},      {"3.9", 3},
        {"007", 7},          {"2147483647", INT32_MAX},            {"-2147483648", INT32_MIN},
        {"4294967295", -1},  {"4294967296", 0}, {"", std::nullopt}, {"abc", std::nullopt},
        {"- 5", std::nullopt}, {"-", std::nullopt}, {"FF", std::nullopt},
    };
    for (const auto& c : cases) {
        int32_t value = 12345;
        bool parsed = TTalvXmlBase::ParseLeadingInt(c.text, &value);
        EXPECT_EQ(parsed, c.value.has_value()) << '"' << c.text << '"';
        if (c.value) {
            EXPECT_EQ(value, *c.value) << c.text;
        }
    }
}

// ReadInt takes the leading decimal number, so "42x" gives 42 and "x42" gives the default. ReadHex
// reads "1ff" whole, and a missing or empty attribute gives the default.
TEST(XmlValueForms, AttributesWithDefaults) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<E Int=\"42x\" Bad=\"x42\" Hex=\"1ff\" Empty=\"\" />"));
    pugi::xml_node e = doc.document_element();
    EXPECT_EQ(TTalvXmlBase::ReadInt(e, "Int", -1), 42);
    EXPECT_EQ(TTalvXmlBase::ReadInt(e, "Bad", -1), -1);
    EXPECT_EQ(TTalvXmlBase::ReadInt(e, "Missing", -7), -7);
    EXPECT_EQ(TTalvXmlBase::ReadHex(e, "Hex", 1), 0x1FF);
    EXPECT_EQ(static_cast<uint8_t>(TTalvXmlBase::ReadHex(e, "Hex", 1)), 0xFF);  // a byte field keeps the low bits
    EXPECT_EQ(TTalvXmlBase::ReadHex(e, "Empty", 9), 9);
    EXPECT_EQ(TTalvXmlBase::ReadHex(e, "Missing", 9), 9);
    EXPECT_EQ(TTalvXmlBase::ReadText(e, "Missing"), "");
}

// Colours are written as 0x and two uppercase hex digits, zero-padded. Writing an attribute that
// already exists replaces its value in place.
TEST(XmlValueForms, WrittenForms) {
    const struct {
        uint8_t value;
        const char* text;
    } colours[] = {{0, "0x00"}, {5, "0x05"}, {0x55, "0x55"}, {0xAB, "0xAB"}, {0xFF, "0xFF"}};
    for (const auto& c : colours) EXPECT_EQ(TTalvXmlBase::ColourText(c.value), c.text);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<E B=\"old\" A=\"1\" />"));
    pugi::xml_node e = doc.document_element();
    TTalvXmlBase::WriteInt(e, "A", -12);
    TTalvXmlBase::WriteColour(e, "C", 0x0c);
    TTalvXmlBase::WriteInt(e, "B", 7);
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    // Existing attributes keep their place; a new one goes last.
    EXPECT_EQ(out.str(), "<E B=\"7\" A=\"-12\" C=\"0x0C\"/>");
}

// The file is removed before saving, so matching content proves Save wrote it from memory, keeping
// the byte-order mark when the file had one.
TEST(XmlFileTest, SavesByteForByteWhatItLoaded) {
    TempDir dir;
    for (bool bom : {false, true}) {
        std::string content = (bom ? std::string("\xEF\xBB\xBF") : std::string()) + kCanonical;
        std::string path = dir / (bom ? "bom.xml" : "plain.xml");
        ASSERT_TRUE(WriteFile(path, content));
        XmlFile file;
        ASSERT_TRUE(file.LoadFile(path));
        ASSERT_TRUE(std::filesystem::remove(path));
        EXPECT_TRUE(file.Save());
        EXPECT_EQ(ReadFile(path), content) << (bom ? "with" : "without") << " byte-order mark";
    }
}

// Saving normalizes the layout: a declaration is added, quotes become double, each level is
// indented by four spaces, the tab between elements is dropped and the comment is kept.
TEST(XmlFileTest, SavesInTheStandardLayout) {
    TempDir dir;
    std::string path = dir / "loose.xml";
    ASSERT_TRUE(WriteFile(path, "<Root><A x='1'\n  y=\"2\"/>\t<B><C/></B><!--note--></Root>"));
    XmlFile file;
    ASSERT_TRUE(file.LoadFile(path));
    TTalvXmlBase::WriteInt(file.Find("/Root/B/C"), "z", 3);
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(ReadFile(path),
              "<?xml version=\"1.0\"?>\n"
              "<Root>\n"
              "    <A x=\"1\" y=\"2\" />\n"
              "    <B>\n"
              "        <C z=\"3\" />\n"
              "    </B>\n"
              "    <!--note-->\n"
              "</Root>\n");
}

// "/Root/A/C" finds the C under the second A even though the first A has none, so each step
// searches every matching parent in document order. An unknown root, a malformed path or an empty
// path finds nothing.
TEST(XmlFileTest, PathQueryAnswersTheFirstMatchInDocumentOrder) {
    TempDir dir;
    std::string path = dir / "order.xml";
    ASSERT_TRUE(WriteFile(path,
                          "<Root>"
                          "<A n=\"1\"><B n=\"1\"/></A>"
                          "<A n=\"2\"><C n=\"1\"/><B n=\"2\"/></A>"
                          "<A n=\"3\"><C n=\"2\"/></A>"
                          "</Root>"));
    XmlFile file;
    ASSERT_TRUE(file.LoadFile(path));
    const struct {
        const char* path;
        const char* name;
        const char* n;
    } cases[] = {
        {"/Root/A", "A", "1"},       {"/Root/A/B", "B", "1"}, {"/Root/A/C", "C", "1"},
        {"/Root", "Root", ""},       {"/Root/D", nullptr, nullptr}, {"/Other/A", nullptr, nullptr},
        {"/Root/A[", nullptr, nullptr}, {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        pugi::xml_node found = file.Find(c.path);
        if (c.name == nullptr) {
            EXPECT_FALSE(found) << c.path;
            continue;
        }
        ASSERT_TRUE(found) << c.path;
        EXPECT_STREQ(found.name(), c.name) << c.path;
        EXPECT_STREQ(found.attribute("n").value(), c.n) << c.path;
    }
}

// parse_full keeps the comments and text, and the walk still visits only the elements X, Y and Z.
TEST(XmlFileTest, SiblingWalkPassesOverComments) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<R><!--a--><X/>text<!--b--><Y/><Z/></R>", pugi::parse_full));
    pugi::xml_node first = TTalvXmlBase::FirstChildElement(doc.document_element());
    ASSERT_STREQ(first.name(), "X");
    std::string walked;
    for (pugi::xml_node e = first; e; e = TTalvXmlBase::NextElement(e)) walked += e.name();
    EXPECT_EQ(walked, "XYZ");
}

// With no loaded document, Save fails and creates no file, neither the target nor a temporary.
TEST(XmlFileTest, MissingFileLoadsNothingAndIsNeverCreated) {
    TempDir dir;
    std::string path = dir / "missing.xml";
    XmlFile file;
    EXPECT_FALSE(file.LoadFile(path));
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_FALSE(file.Root);
    EXPECT_FALSE(file.Find("/Root"));
    EXPECT_FALSE(file.Save());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// A folder, an empty file, a file holding only a comment, an unclosed element and binary text all
// fail to load and leave nothing to save. The file that failed is not rewritten.
TEST(XmlFileTest, UnreadableOrMalformedFilesDoNotLoad) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.xml");
    const std::pair<std::string, std::string> files[] = {
        {"empty.xml", ""},
        {"no-element.xml", "<?xml version=\"1.0\"?><!-- only a comment -->"},
        {"unclosed.xml", "<Root><A></Root>"},
        {"garbage.xml", "\x01\x02 not xml"},
    };
    for (const auto& [name, content] : files) ASSERT_TRUE(WriteFile(dir / name, content));
    for (const std::string name : {"folder.xml", "empty.xml", "no-element.xml", "unclosed.xml", "garbage.xml"}) {
        XmlFile file;
        EXPECT_FALSE(file.LoadFile(dir / name)) << name;
        EXPECT_FALSE(file.Root) << name;
        EXPECT_FALSE(file.Find("/Root")) << name;
        EXPECT_FALSE(file.Save()) << name;
    }
    EXPECT_EQ(ReadFile(dir / "unclosed.xml"), "<Root><A></Root>");
}

// A failed load also drops the document loaded before it, while Reload reads again from whatever
// Path holds.
TEST(XmlFileTest, SecondLoadReplacesTheFirst) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "one.xml", "<One><A/></One>"));
    ASSERT_TRUE(WriteFile(dir / "two.xml", "<Two><B/></Two>"));
    XmlFile file;
    ASSERT_TRUE(file.LoadFile(dir / "one.xml"));
    ASSERT_TRUE(file.LoadFile(dir / "two.xml"));
    EXPECT_FALSE(file.Find("/One/A"));
    EXPECT_TRUE(file.Find("/Two/B"));
    EXPECT_EQ(file.Path, dir / "two.xml");

    EXPECT_FALSE(file.LoadFile(dir / "absent.xml"));
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_FALSE(file.Root);
    EXPECT_FALSE(file.Find("/Two/B"));
    EXPECT_FALSE(file.Save());

    file.Path = dir / "one.xml";
    EXPECT_TRUE(file.Reload());
    EXPECT_TRUE(file.Find("/One/A"));
}

TEST(XmlFileTest, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    std::string path = dir / "settings.xml";
    ASSERT_TRUE(WriteFile(path, kCanonical));
    XmlFile file;
    ASSERT_TRUE(file.LoadFile(path));
    // Grow the document well past the old file, then forbid files that large.
    pugi::xml_node root = file.Find("/Root");
    for (int i = 0; i < 200; ++i) TTalvXmlBase::WriteInt(root, ("Padding" + std::to_string(i)).c_str(), i);

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // The limit allows only 64 bytes more than the old file, which the 200 added attributes
    // exceed, so the write fails partway.
    small.rlim_cur = kCanonical.size() + 64;
    // Ignoring SIGXFSZ makes the oversized write fail with an error instead of ending the test
    // process. The limit and the handler are restored right after Save.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = file.Save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(path), kCanonical);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"settings.xml"});  // no temporary left behind

    // The change stayed in memory; the next save that can write carries it.
    ASSERT_TRUE(file.Save());
    EXPECT_NE(ReadFile(path).find("Padding199=\"199\""), std::string::npos);
}

// Saving through the link rewrites the file it points to, leaves the link a link and keeps the
// target's 0640 mode.
TEST(XmlFileTest, SaveKeepsPermissionsAndFollowsLinks) {
    TempDir dir;
    std::string real = dir / "real.xml";
    std::string link = dir / "link.xml";
    ASSERT_TRUE(WriteFile(real, "<Root A=\"1\" />"));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, link);

    XmlFile file;
    ASSERT_TRUE(file.LoadFile(link));
    TTalvXmlBase::WriteInt(file.Find("/Root"), "A", 2);
    ASSERT_TRUE(file.Save());

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "<?xml version=\"1.0\"?>\n<Root A=\"2\" />\n");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(XmlFileTest, SavesInTheEncodingItLoaded) {
    // A file declared ISO-8859-1 keeps its single-byte text: written back as
    // UTF-8 under that declaration, every later load would garble it further.
    TempDir dir;
    std::string path = dir / "latin1.xml";
    const std::string content =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<Root>\n"
        "    <Mode Name=\"Caf\xE9\" Red=\"0xFF\" />\n"
        "</Root>\n";
    ASSERT_TRUE(WriteFile(path, content));
    // Two rounds show that the ISO-8859-1 text survives repeated load and save. In memory the
    // single byte reads as its two-byte UTF-8 form, and on disk it is written back as one byte.
    for (int round = 0; round < 2; ++round) {
        XmlFile file;
        ASSERT_TRUE(file.LoadFile(path));
        EXPECT_EQ(TTalvXmlBase::ReadText(file.Find("/Root/Mode"), "Name"), "Caf\xC3\xA9") << round;
        ASSERT_TRUE(file.Save());
        EXPECT_EQ(ReadFile(path), content) << round;
    }
}
