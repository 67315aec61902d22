/*
 * Exercises platform::IniFile against real files in a temporary folder: how reads find sections
 * and keys, which number texts ParseIniInteger accepts, and how files with other line ends, a byte
 * order mark or UTF-16 are read and then written back in the same form. The write tests compare
 * the exact bytes on disk, and they use Entries to check that a save leaves no extra file in the
 * folder. The Batch tests check that writes made inside a batch can be read at once but reach the
 * disk only when the outermost batch commits. They also check that a batch produces the same file
 * as single writes.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "platform/Inifile.h"
#include "support/Testsupport.h"

using platform::IniFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Everything in a folder, to see that no temporary file stays behind.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Skipping the . and .. entries makes an empty folder give an empty list, so the
            // counts include only real files.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Each line tests one parsing rule checked in ReadsFollowTheProfileRules: comments, blanks,
// quotes, a key repeated in other case, lines with no '=' or no key, an unclosed header, a padded
// header, a section repeated in other case, a header with no keys, and numbers in decimal and
// hexadecimal form.
const char* const kSample =
    "; leading comment\n"
    "orphan=before any section\n"
    "[General]\n"
    "Name=First\n"
    "  spaced key  =   spaced value   \n"
    "Empty=\n"
    "Quoted=\"  in quotes  \"\n"
    "Single='x'\n"
    "HalfQuoted=\"x\n"
    "Script=Local1=Add(Local0,4); o(Local1,\n"
    "name=second of a name\n"
    ";Commented=1\n"
    "  ; Indented=2\n"
    "no equals sign here\n"
    "=no key\n"
    "[Broken\n"
    "AfterBroken=still General\n"
    "[ Padded ] trailing text\n"
    "Key=padded\n"
    "[general]\n"
    "Name=duplicate section\n"
    "Extra=only in the duplicate\n"
    "[Empty Section]\n"
    "; nothing but a comment\n"
    "[Numbers]\n"
    "Dec=42\n"
    "Hex=0x1D2\n"
    "Word=abc\n";

class IniSample : public ::testing::Test {
protected:
    // Each test gets a fresh copy of kSample, so writes in one test never reach another.
    void SetUp() override { ASSERT_TRUE(WriteFile(path, kSample)); }
    TempDir dir;
    // Declared after dir because members are initialized in declaration order and path is built
    // from dir.
    std::string path = dir / "sample.ini";
};

}  // namespace

TEST_F(IniSample, ReadsFollowTheProfileRules) {
    IniFile ini(path);
    // Every case reads with "<default>" as the fallback, so an expected "<default>" means the key
    // counts as absent.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "Name", "First"},
        {"GENERAL", "NAME", "First"},             // names match without regard to case
        {"general", "name", "First"},             // first key of a name, first section of a name
        {"General", "spaced key", "spaced value"},  // blanks around names and values dropped
        {"General", "Empty", ""},                 // present but empty: not the default
        {"General", "Quoted", "  in quotes  "},   // one pair of quotes taken off, inner blanks kept
        {"General", "Single", "x"},
        {"General", "HalfQuoted", "\"x"},
        {"General", "Script", "Local1=Add(Local0,4); o(Local1,"},  // ";" and "=" inside a value stay
        {"General", "AfterBroken", "still General"},  // an unclosed header is an odd line
        {"General", "Extra", "<default>"},        // the duplicate section is read by nobody
        {"General", "Commented", "<default>"},
        {"General", "; Indented", "<default>"},
        {"General", "no equals sign here", "<default>"},
        {"General", "", "<default>"},
        {"General", "orphan", "<default>"},       // keys before the first section belong to none
        {"", "orphan", "<default>"},
        {"Padded", "Key", "padded"},              // blanks inside the brackets dropped
        {"Broken", "AfterBroken", "<default>"},
        {"Missing", "Name", "<default>"},
        {"Numbers", "Missing", "<default>"},
    };
    // The section and key are streamed into the failure message, so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniSample, SectionsAndKeysInFileOrderEachOnce) {
    IniFile ini(path);
    // Each section name appears once, spelled as at its first header; the second [general] adds no
    // entry, and the padded header is listed without its blanks.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Padded", "Empty Section", "Numbers"}));
    // Keys come in file order from the first General section only; AfterBroken belongs here
    // because the unclosed [Broken line did not start a section, and the repeated name is not
    // listed twice.
    EXPECT_EQ(ini.ReadSection("general"), (std::vector<std::string>{"Name", "spaced key", "Empty", "Quoted", "Single",
                                                                     "HalfQuoted", "Script", "AfterBroken"}));
    // Pairs come in file order, so index 1 is the second key of Numbers, Hex, with its text not
    // converted.
    auto values = ini.ReadSectionValues("NUMBERS");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1], (std::pair<std::string, std::string>{"Hex", "0x1D2"}));
    EXPECT_TRUE(ini.ReadSection("Missing").empty());

    EXPECT_TRUE(ini.SectionExists("padded"));
    EXPECT_FALSE(ini.SectionExists("Empty Section"));  // a header without keys does not count
    EXPECT_FALSE(ini.SectionExists("Missing"));
    EXPECT_TRUE(ini.ValueExists("General", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("General", "Extra"));
    // Loaded is the state after a file was read; the Missing and Unreadable states appear in later
    // tests.
    EXPECT_EQ(ini.CurrentState(), IniFile::State::Loaded);
}

TEST_F(IniSample, IntegersFallBackToTheDefault) {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Numbers", "Dec", -5), 42);
    EXPECT_EQ(ini.ReadInteger("Numbers", "Hex", -5), 0x1D2);
    // Text that ParseIniInteger rejects falls back to the default, like a missing key or the empty
    // value below.
    EXPECT_EQ(ini.ReadInteger("Numbers", "Word", -5), -5);
    EXPECT_EQ(ini.ReadInteger("Numbers", "Missing", -5), -5);
    EXPECT_EQ(ini.ReadInteger("General", "Empty", 7), 7);
}

TEST(IniInteger, NumberForms) {
    // ok says whether ParseIniInteger must accept the text; value is compared only when ok is
    // true.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"  42\t", true, 42},
        {"+7", true, 7},
        {"-1", true, -1},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", false, 0},  // decimal stops at the 32-bit signed range
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"0x1D2", true, 0x1D2},
        {"0X1d2", true, 0x1D2},
        {"$ff", true, 255},
        {"0x20000000", true, 0x20000000},
        {"0xFFFFFFFF", true, -1},  // hexadecimal reaches all 32 bits
        {"0x000000000012", true, 0x12},
        {"-$10", true, -16},
        {"0x100000000", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"12G", false, 0},
        {"1 2", false, 0},
        {"1FH", false, 0},
        {"x10", false, 0},
        {"0x8000H", false, 0},
        {"1e3", false, 0},
        {"--1", false, 0},
        {"3.5", false, 0},
    };
    for (const Case& c : cases) {
        // value starts at 12345, so each case also checks that a rejected text leaves the output
        // untouched and an accepted one overwrites it; for example "-$10" must store -16.
        int32_t value = 12345;
        EXPECT_EQ(platform::ParseIniInteger(c.text, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(IniRead, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    IniFile ini(dir / "none.ini");
    EXPECT_EQ(ini.ReadString("A", "B", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("A", "B", 9), 9);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.CurrentState(), IniFile::State::Missing);
    // Erasing and deleting in a file that does not exist count as success, and the last check
    // shows that they create no file.
    EXPECT_TRUE(ini.EraseSection("A"));
    EXPECT_TRUE(ini.DeleteKey("A", "B"));
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(IniRead, LineEndsAndEncodings) {
    TempDir dir;
    // The UTF-16 cases pass an explicit length because they contain zero bytes, which would end a
    // plain C string early.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"crlf", "[S]\r\nK=v\r\nL=w"},
        {"bom", "\xEF\xBB\xBF[S]\nK=v\nL=w\n"},
        {"utf16le", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0v\0\r\0\n\0L\0=\0w\0", 28)},
        {"utf16be", std::string("\xFE\xFF\0[\0S\0]\0\n\0K\0=\0v\0\n\0L\0=\0w", 24)},
    };
    // Each variant must give the same two keys; in the crlf and both UTF-16 cases the last line
    // has no line end.
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(dir / c.name, c.bytes));
        IniFile ini(dir / c.name);
        EXPECT_EQ(ini.ReadString("S", "K", "?"), "v") << c.name;
        EXPECT_EQ(ini.ReadString("S", "L", "?"), "w") << c.name;
    }
}

TEST(IniRead, UnreadableFilesReadEmptyAndRefuseWrites) {
    TempDir dir;
    // The explicit lengths keep the embedded zero bytes in the string.
    std::string brokenUtf16 = std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0", 14) + std::string("\x00\xDC", 2);  // lone low surrogate
    // Nine bytes in all, two of them the mark, leaves an odd number of bytes, which cannot form
    // whole UTF-16 units.
    std::string oddUtf16 = std::string("\xFF\xFE[\0S\0]\0\n", 9);
    // The eight leading bytes plus kMaxIniFileSize comment characters put the file over the limit,
    // while its first key would otherwise be readable.
    std::string huge = "[S]\nK=v\n" + std::string(platform::kMaxIniFileSize, ';');
    struct Case {
        const char* name;
        const std::string* bytes;
    } cases[] = {{"broken16", &brokenUtf16}, {"odd16", &oddUtf16}, {"huge", &huge}};
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(dir / c.name, *c.bytes));
        IniFile ini(dir / c.name);
        EXPECT_EQ(ini.ReadString("S", "K", "d"), "d") << c.name;
        EXPECT_TRUE(ini.ReadSections().empty()) << c.name;
        EXPECT_EQ(ini.CurrentState(), IniFile::State::Unreadable) << c.name;
        // Every write path must fail; the last check in the loop confirms the original bytes are
        // unchanged.
        EXPECT_FALSE(ini.WriteString("S", "K", "x")) << c.name;
        EXPECT_FALSE(ini.EraseSection("S")) << c.name;
        EXPECT_FALSE(ini.UpdateFile()) << c.name;
        EXPECT_EQ(ReadFile(dir / c.name), *c.bytes) << c.name;
    }
    // A folder with an .ini name must read as empty and refuse writes, like the unreadable files.
    ASSERT_EQ(mkdir((dir / "folder.ini").c_str(), 0755), 0);
    IniFile folder(dir / "folder.ini");
    EXPECT_EQ(folder.ReadString("S", "K", "d"), "d");
    EXPECT_FALSE(folder.WriteString("S", "K", "x"));
}

TEST(IniWrite, KeepsOrderCommentsAndAppendsAtTheEnds) {
    TempDir dir;
    std::string path = dir / "w.ini";
    ASSERT_TRUE(WriteFile(path,
                          "; top\n"
                          "[Preferences]\n"
                          "Autorun = 1\n"
                          "; about Minimize\n"
                          "Minimize=0\n"
                          "\n"
                          "; trailing comment of Preferences\n"
                          "[Adapters]\n"
                          "0=3_ABC\n"));
    IniFile ini(path);
    EXPECT_TRUE(ini.WriteInteger("preferences", "AUTORUN", -1));  // in place, the file's spelling kept
    EXPECT_TRUE(ini.WriteString("Preferences", "ActiveAdapter", "3_ABC"));  // after the last key
    EXPECT_TRUE(ini.WriteString("3_ABC", "Bus", "3"));                      // new section at the end
    EXPECT_TRUE(ini.WriteString("3_ABC", "UDID", "PCI_VEN_1002"));
    // The blanks around '=' on Autorun go when the line is rewritten, the new key goes after
    // Minimize but before the blank line and comment ahead of [Adapters], and the new section
    // follows one blank separator line.
    EXPECT_EQ(ReadFile(path),
              "; top\n"
              "[Preferences]\n"
              "Autorun=-1\n"
              "; about Minimize\n"
              "Minimize=0\n"
              "ActiveAdapter=3_ABC\n"
              "\n"
              "; trailing comment of Preferences\n"
              "[Adapters]\n"
              "0=3_ABC\n"
              "\n"
              "[3_ABC]\n"
              "Bus=3\n"
              "UDID=PCI_VEN_1002\n");
    EXPECT_EQ(ini.ReadInteger("Preferences", "Autorun", 0), -1);
    IniFile other(path);  // what reached the file, read afresh
    EXPECT_EQ(other.ReadString("3_abc", "udid", ""), "PCI_VEN_1002");
    // Only the target file remains, so the save left no temporary file behind.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"w.ini"});
}

TEST(IniWrite, CreatesTheFileAndKeepsLineEndsAndEncoding) {
    TempDir dir;
    IniFile fresh(dir / "new.ini");
    EXPECT_TRUE(fresh.WriteInteger("Preferences", "Autorun", 0));
    EXPECT_TRUE(fresh.WriteString("Preferences", "ActiveAdapter", ""));
    // A created file has plain line feeds and no byte order mark, and an empty value is still
    // written as key=.
    EXPECT_EQ(ReadFile(dir / "new.ini"), "[Preferences]\nAutorun=0\nActiveAdapter=\n");

    ASSERT_TRUE(WriteFile(dir / "crlf.ini", "\xEF\xBB\xBF[S]\r\nK=v"));
    IniFile crlf(dir / "crlf.ini");
    EXPECT_TRUE(crlf.WriteString("S", "L", "w"));
    // The byte order mark and CRLF ends are kept, and because the old last line had no line end,
    // one is added before the new key.
    EXPECT_EQ(ReadFile(dir / "crlf.ini"), "\xEF\xBB\xBF[S]\r\nK=v\r\nL=w\r\n");

    ASSERT_TRUE(WriteFile(dir / "u16.ini", std::string("\xFF\xFE[\0S\0]\0\n\0", 10)));
    IniFile u16(dir / "u16.ini");
    EXPECT_TRUE(u16.WriteString("S", "K", "\xC3\xA9\xF0\x9F\x98\x80"));  // e-acute and an emoji (surrogate pair)
    // The bytes are compared exactly, with the length given so that the embedded zero bytes count.
    EXPECT_EQ(ReadFile(dir / "u16.ini"),
              std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0\xE9\0\x3D\xD8\x00\xDE\n\0", 22));
    // A new object reads the UTF-16 text back as the same UTF-8 bytes that were written.
    EXPECT_EQ(IniFile(dir / "u16.ini").ReadString("S", "K", ""), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FALSE(u16.WriteString("S", "K", "\xFF"));  // no UTF-8: could not be stored as UTF-16
}

TEST(IniWrite, RefusesWhatWouldNotReadBack) {
    TempDir dir;
    std::string path = dir / "r.ini";
    ASSERT_TRUE(WriteFile(path, "[S]\nK=v\n"));
    IniFile ini(path);
    // Each case would break the line structure on a later read: a line end or NUL in any part, a
    // section that is empty, padded or contains ']', and a key that is empty, padded, contains '='
    // or starts with ';' or '['.
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"S", "K", "two\nlines"},       {"S", "K", "cr\rhere"},   {"S", "K", std::string("nul\0", 4)},
        {"S\n[T]", "K", "v"},           {"S]", "K", "v"},         {"", "K", "v"},
        {" S", "K", "v"},               {"S", "", "v"},           {"S", "K=1", "v"},
        {"S", ";K", "v"},               {"S", "[K", "v"},         {"S", "K ", "v"},
        {"S", "K\nX", "v"},
    };
    // Each write must return false, and the check below shows that none of them touched the file.
    for (const Case& c : cases) EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(ReadFile(path), "[S]\nK=v\n");
}

TEST(IniWrite, EraseSectionAndDeleteKey) {
    TempDir dir;
    std::string path = dir / "e.ini";
    ASSERT_TRUE(WriteFile(path,
                          "[Adapters]\n0=a\n; note\n1=b\n"
                          "[Keep]\nK=1\nK=2\nL=3\n"
                          "[adapters]\n2=c\n"));
    IniFile ini(path);
    EXPECT_TRUE(ini.EraseSection("ADAPTERS"));  // every section of the name, its comments too
    // The '; note' line inside the erased section goes with it, and so does the later [adapters]
    // section.
    EXPECT_EQ(ReadFile(path), "[Keep]\nK=1\nK=2\nL=3\n");
    EXPECT_FALSE(ini.SectionExists("Adapters"));
    EXPECT_TRUE(ini.DeleteKey("keep", "k"));  // every line of the key: none shows up afterwards
    EXPECT_EQ(ReadFile(path), "[Keep]\nL=3\n");
    EXPECT_FALSE(ini.ValueExists("Keep", "K"));
    // Writing to the erased name starts a new section at the end, after a blank line.
    EXPECT_TRUE(ini.WriteString("Adapters", "0", "z"));
    EXPECT_EQ(ReadFile(path), "[Keep]\nL=3\n\n[Adapters]\n0=z\n");
}

TEST(IniWrite, ReadsFollowOthersAndADeletedFileStartsAfresh) {
    TempDir dir;
    std::string path = dir / "f.ini";
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("S", "A", "1"));
    ASSERT_TRUE(ini.WriteString("S", "B", "2"));
    // Another writer replaces the file between calls; the reads below must show its content, not
    // what this object wrote earlier.
    ASSERT_TRUE(WriteFile(path, "[S]\nA=changed by another program\n"));
    EXPECT_EQ(ini.ReadString("S", "A", ""), "changed by another program");
    EXPECT_EQ(ini.ReadString("S", "B", "gone"), "gone");
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(ini.ReadString("S", "A", "gone"), "gone");
    ASSERT_TRUE(ini.WriteString("T", "C", "3"));  // as the profile functions: only what is written now
    // B from before does not come back: the new file holds only section T.
    EXPECT_EQ(ReadFile(path), "[T]\nC=3\n");
}

TEST(IniWrite, SaveKeepsModeAndSymbolicLinks) {
    TempDir dir;
    std::string real = dir / "real.ini", link = dir / "link.ini";
    ASSERT_TRUE(WriteFile(real, "[S]\nK=v\n"));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    IniFile ini(link);
    ASSERT_TRUE(ini.WriteString("S", "K", "w"));
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    // lstat on the link checks that it is still a link, so the save wrote through to the target
    // instead of putting a file in its place.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The target keeps its 0640 permission bits after the save.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(real), "[S]\nK=w\n");
    // Two entries, the link and its target, so no temporary file was left.
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

TEST(IniWrite, FailedSaveChangesNothing) {
    TempDir dir;
    IniFile ini(dir / "no/such/folder/x.ini");
    EXPECT_FALSE(ini.WriteString("S", "K", "v"));
    // The refused write is not visible to reads either, so the object holds nothing the file
    // lacks.
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
}

TEST(IniWrite, ConcurrentWritersLoseNothing) {
    TempDir dir;
    IniFile ini(dir / "c.ini");
    auto writer = [&ini](int thread) {
        for (int i = 0; i < 20; ++i)
            ini.WriteInteger("T" + std::to_string(thread), "K" + std::to_string(i), thread * 100 + i);
    };
    // Two threads share one IniFile and each writes 20 keys into its own section; a fresh object
    // must then find all 40 values, for example 207 at T2/K7, so no save may overwrite keys the
    // other thread added.
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    IniFile check(dir / "c.ini");
    for (int thread = 1; thread <= 2; ++thread)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(check.ReadInteger("T" + std::to_string(thread), "K" + std::to_string(i), -1), thread * 100 + i);
}

namespace {

// One change of a file, made through either path.
struct Op {
    enum Kind { Write, Erase, Delete } kind;
    std::string section, key, value;
};

// Sends one Op to the matching IniFile call and returns its result, so the plain run and the
// batched run can be compared result by result.
bool Apply(IniFile& ini, const Op& op) {
    switch (op.kind) {
    case Op::Write: return ini.WriteString(op.section, op.key, op.value);
    case Op::Erase: return ini.EraseSection(op.section);
    case Op::Delete: return ini.DeleteKey(op.section, op.key);
    }
    // Reached only if kind holds a value outside the three enumerators.
    return false;
}

struct Start {
    const char* name;
    std::string bytes;  // empty: no file
};

// Lets gtest show a parameter by its name instead of its raw bytes.
void PrintTo(const Start& s, std::ostream* out) { *out << s.name; }

class IniBatchResult : public ::testing::TestWithParam<Start> {};

}  // namespace

TEST_P(IniBatchResult, IsTheFileThatKeyByKeyWritesGive) {
    // The list mixes accepted and refused writes, deletes and erases of names that may not exist,
    // and a second write to Bus, so the two result lists and the two final files must match entry
    // by entry.
    const std::vector<Op> ops = {
        {Op::Erase, "Adapters", "", ""},
        {Op::Write, "Adapters", "0", "3_UDID-A"},
        {Op::Write, "Adapters", "1", "8_UDID-B"},
        {Op::Write, "S", "K", "changed"},
        {Op::Write, "s", "New", "after the last key"},
        {Op::Write, "S", "Bad\nKey", "refused"},
        {Op::Write, "3_UDID-A", "Bus", "3"},
        {Op::Write, "3_UDID-A", "UDID", "\xC3\xA9"},
        {Op::Write, "3_UDID-A", "Name", "\xFF"},  // no UTF-8: refused where the file is UTF-16
        {Op::Delete, "S", "Gone", ""},
        {Op::Delete, "Nowhere", "Gone", ""},
        {Op::Erase, "Old", "", ""},
        {Op::Write, "3_UDID-A", "Bus", "4"},
    };
    TempDir dir;
    std::string oneByOne = dir / "one.ini", batched = dir / "batch.ini";
    // An empty parameter leaves both paths absent, so both runs start from no file.
    if (!GetParam().bytes.empty()) {
        ASSERT_TRUE(WriteFile(oneByOne, GetParam().bytes));
        ASSERT_TRUE(WriteFile(batched, GetParam().bytes));
    }
    IniFile single(oneByOne), many(batched);
    std::vector<bool> singleResults, batchResults;
    for (const Op& op : ops) singleResults.push_back(Apply(single, op));
    {
        // The batch closes at the end of this scope, after Commit and before the files are
        // compared.
        IniFile::Batch batch(many);
        for (const Op& op : ops) batchResults.push_back(Apply(many, op));
        // The object reads its own writes before they are saved.
        EXPECT_EQ(many.ReadString("3_UDID-A", "Bus", ""), "4");
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(batchResults, singleResults);
    EXPECT_EQ(ReadFile(batched), ReadFile(oneByOne));
    EXPECT_EQ(Entries(dir.Path()).size(), 2u) << "no temporary file stays";
}

// Runs the comparison from no file, from a file with comments and sections to erase, from one with
// a byte order mark and CRLF ends with no final line end, and from a UTF-16 file; the lambda names
// each run after its Start.
INSTANTIATE_TEST_SUITE_P(
    Files, IniBatchResult,
    ::testing::Values(Start{"none", ""},
                      Start{"comments", "; top\n[S]\nK=v\n; about Gone\nGone=1\n\n[Old]\nX=1\n[Adapters]\n0=x\n"},
                      Start{"crlfBom", "\xEF\xBB\xBF[S]\r\nGone=1\r\nK=v"},
                      Start{"utf16", std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0v\0\n\0", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniBatch, SavesOnceAtTheEndOfTheOutermostBatch) {
    TempDir dir;
    std::string path = dir / "b.ini";
    ASSERT_TRUE(WriteFile(path, "[S]\nK=v\n"));
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    IniFile ini(path);
    // The outer batch stays open for most of the test, so the inner Commit below must not save.
    IniFile::Batch outer(ini);
    ASSERT_TRUE(ini.WriteString("S", "K", "w"));
    {
        IniFile::Batch inner(ini);
        ASSERT_TRUE(ini.WriteString("T", "A", "1"));
        // A nested batch's Commit returns true even though nothing has reached the disk yet.
        EXPECT_TRUE(inner.Commit());
    }
    ASSERT_TRUE(ini.WriteInteger("T", "B", 2));
    EXPECT_EQ(ReadFile(path), "[S]\nK=v\n") << "nothing saved before the batch ends";
    struct stat during {};
    ASSERT_EQ(stat(path.c_str(), &during), 0);
    // The same inode shows the file was not swapped for a new one while the batch was open.
    EXPECT_EQ(during.st_ino, before.st_ino) << "the file was not replaced";
    EXPECT_EQ(ini.ReadInteger("T", "B", 0), 2);
    // UpdateFile reports success while the batch is open; the file's contents are checked only
    // after the outer Commit.
    EXPECT_TRUE(ini.UpdateFile());

    EXPECT_TRUE(outer.Commit());
    EXPECT_EQ(ReadFile(path), "[S]\nK=w\n\n[T]\nA=1\nB=2\n");
    EXPECT_TRUE(outer.Commit()) << "a second end does nothing";
    // After the batch, writes reach the file at once again.
    ASSERT_TRUE(ini.WriteString("S", "K", "x"));
    EXPECT_EQ(ReadFile(path), "[S]\nK=x\n\n[T]\nA=1\nB=2\n");
}

TEST(IniBatch, KeepsWhatOthersWroteMeanwhile) {
    TempDir dir;
    std::string path = dir / "o.ini";
    ASSERT_TRUE(WriteFile(path, "[S]\nK=v\n"));
    IniFile ini(path);
    {
        IniFile::Batch batch(ini);
        ASSERT_TRUE(ini.WriteString("S", "Mine", "1"));
        // A second object writes Theirs straight to disk while the batch still holds Mine unsaved.
        ASSERT_TRUE(IniFile(path).WriteString("S", "Theirs", "2"));
        EXPECT_EQ(ini.ReadString("S", "Theirs", ""), "2") << "reads follow others during a batch too";
        EXPECT_EQ(ini.ReadString("S", "Mine", ""), "1");
        ASSERT_TRUE(ini.WriteString("S", "Later", "3"));
    }
    // Theirs comes before Mine and Later: the batch's keys are added to the file as the other
    // object left it.
    EXPECT_EQ(ReadFile(path), "[S]\nK=v\nTheirs=2\nMine=1\nLater=3\n");
}

TEST(IniBatch, AFileThatRefusesTheSaveIsReadAsItStands) {
    TempDir dir;
    IniFile ini(dir / "no/such/folder/x.ini");
    IniFile::Batch batch(ini);
    EXPECT_TRUE(ini.WriteString("S", "K", "v"));
    // Commit fails because the folder does not exist, and the pending write is dropped: reads give
    // the default and the state is Missing again.
    EXPECT_FALSE(batch.Commit());
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ini.CurrentState(), IniFile::State::Missing);

    // An unreadable file refuses writes inside a batch as outside.
    ASSERT_TRUE(WriteFile(dir / "odd.ini", std::string("\xFF\xFE[\0S\0]\0\n", 9)));
    IniFile odd(dir / "odd.ini");
    // The batch changes nothing for an unreadable file: the write is still refused.
    IniFile::Batch oddBatch(odd);
    EXPECT_FALSE(odd.WriteString("S", "K", "x"));
    EXPECT_TRUE(oddBatch.Commit()) << "nothing to save";
}

TEST(IniBatchThreads, OtherThreadsStillWriteThrough) {
    TempDir dir;
    std::string path = dir / "t.ini";
    IniFile ini(path);
    IniFile::Batch batch(ini);
    ASSERT_TRUE(ini.WriteString("S", "A", "1"));
    // A has not been saved yet, so ReadFile gives empty text.
    EXPECT_EQ(ReadFile(path), "");
    std::thread other([&] {
        // Its own batch cannot defer: another thread's batch is open.
        IniFile::Batch its(ini);
        EXPECT_TRUE(ini.WriteString("S", "B", "2"));
        EXPECT_TRUE(its.Commit());
    });
    other.join();
    EXPECT_EQ(ReadFile(path), "[S]\nA=1\nB=2\n") << "the write took the batch's so far with it";
    ASSERT_TRUE(ini.WriteString("S", "C", "3"));
    // Back on the batch's own thread, C is held back again, so the file stays the same until
    // Commit.
    EXPECT_EQ(ReadFile(path), "[S]\nA=1\nB=2\n");
    EXPECT_TRUE(batch.Commit());
    EXPECT_EQ(ReadFile(path), "[S]\nA=1\nB=2\nC=3\n");
}
