/*
 * Tests the table of SMBus controller recipes: the built-in records and their order, SMBUS.ini in
 * the program folder taking their place, number and text key parsing, name ordering, and the
 * process-wide instance with its shared ownership. The built-in script texts are checked against
 * structural rules by small local helpers that split statements and match regexes, without running
 * any script. The RecipeTable fixture points the module file name into a temporary folder, so each
 * test decides whether SMBUS.ini exists. It also frees the singleton after each test, so the next
 * test builds its own table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>

#include "core/Debugconsole.h"
#include "platform/Inifile.h"
#include "platform/Paths.h"
#include "smbus/Smbusconfig.h"
#include "support/Testsupport.h"

namespace {

// Detection order: the recipes' names in ordinal order.
const std::vector<std::string> kSmBusOrder = {
    "AMD Promontory",
    "ATI SB400/SB600/SB700/SB800/Hudson",
    "Denverton",
    "Intel Apollo Lake",
    "Intel Avoton PCH",
    "Intel Braswell PCH",
    "Intel Cannon Lake",
    "Intel Comet Lake",
    "Intel Gemini Lake",
    "Intel ICH7/ICH8/ICH9/ICH10",
    "Intel ICHx",
    "Intel Kaby lake",
    "Intel PCH/P67/Z77/Z87",
    "Intel Rocket Lake",
    "Intel SCH",
    "Intel Skylake PCH",
    "ServerWorks OSB4/CSB5",
    "SiS 962/963",
    "SiS 964",
    "SiS 965/966",
    "SiS 968",
    "ULI M1563",
    "ULI M1573",
    "ULI M1575",
    "VIA 8235/8237/8237A/8251",
    "VIA VX900",
    "nVidia MCP2",
    "nVidia MCPxx",
    "nVidia nForce3/CK804",
};

// Memory-controller recipes, also in name order. File sections only add to these or replace them
// by name, as the tests below show.
const std::vector<std::string> kDimmOrder = {
    "Broadwell - E", "Haswell - E", "Ivy Bridge", "Ivy Bridge - E", "Knights Landing/Mill", "Skylake - X",
};

// Collects the map keys in the table's iteration order, so comparing with the lists above checks
// both contents and sorting.
std::vector<std::string> Names(const TSMBusCfgs& cfgs) {
    std::vector<std::string> names;
    for (const auto& [name, cfg] : cfgs) names.push_back(name);
    return names;
}

// Each byte goes through unsigned char, because std::toupper on a negative char value is
// undefined.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The statements of a script, block bodies included, trimmed and upper case.
std::vector<std::string> Statements(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    // flush trims spaces from both ends, but not tabs, and drops blank pieces, so a;;b yields two
    // statements.
    auto flush = [&]() {
        size_t first = current.find_first_not_of(' ');
        if (first != std::string::npos) statements.push_back(Upper(current.substr(first, current.find_last_not_of(' ') - first + 1)));
        current.clear();
    };
    for (char c : script) {
        // Semicolons and both braces end a statement, so a block head and its body come out
        // separately: Loop{100,o(x)} yields LOOP and 100,O(X).
        if (c == ';' || c == '{' || c == '}') flush();
        else current += c;
    }
    flush();
    return statements;
}

// Whether any statement, block bodies included, sets Local0 ("Local0=",
// "LOCAL00=" ...). Commas are blanks to the script language, so a block's
// first statement follows its operands after a comma.
bool AssignsLocal0(const std::string& script) {
    // The assignment must start the text or follow a semicolon, brace, comma or blank. So Local10=
    // or Local0 used as an operand do not match, while LOCAL00= does because the zeros may repeat.
    static const std::regex assignment(R"((^|[;{,\s])LOCAL0+=)");
    return std::regex_search(Upper(script), assignment);
}

// Tries the text member pointer first, then the byte one, and otherwise reads the word member.
// Numbers become decimal text, so every field compares the same way.
std::string FieldText(const TSMBusCfg& cfg, const TSMBusCfgField& field) {
    if (field.text) return cfg.*field.text;
    if (field.byte) return std::to_string(cfg.*field.byte);
    return std::to_string(cfg.*field.word);
}

// Looks a descriptor up by its exact, case-sensitive key. An unknown key throws, which fails the
// calling test instead of using an empty descriptor.
const TSMBusCfgField& Field(const char* key) {
    for (const TSMBusCfgField& field : SmBusCfgFields())
        if (std::string(field.key) == key) return field;
    throw std::runtime_error(key);
}

// A program folder of its own with the process logger captured.
class RecipeTable : public ::testing::Test {
protected:
    // The override makes the code under test take bin as its program folder, where SMBUS.ini is
    // looked for. The log is cleared first so each test counts only its own lines.
    void SetUp() override {
        testsupport::LogCapture().Clear();
        ASSERT_TRUE(platform::MakeDirs(bin));
        platform::SetModuleFileNameOverride(bin + "/VantorixRGB");
    }
    // FreeInstance drops any process-wide table a test created, and clearing the override gives
    // later tests the real program path back.
    void TearDown() override {
        TSMBusConfig::FreeInstance();
        platform::SetModuleFileNameOverride("");
    }
    // Asserting inside a helper only ends the helper on failure, but the failure is still recorded
    // for the test.
    void WriteIni(const std::string& text) { ASSERT_TRUE(testsupport::WriteFile(IniPath(), text)); }
    std::string IniPath() const { return bin + "/SMBUS.ini"; }
    std::vector<platform::CaptureConsole::Line> LogLines() { return testsupport::LogCapture().Lines(); }

    // dir is declared before bin, so the folder path exists by the time bin is computed from it.
    testsupport::TempDir dir;
    std::string bin = dir / "bin";
};

}  // namespace

// Without a file exactly one log line is written, and its tag tells which source the table came
// from. Later tests rely on the tag Read IniFile for the file case.
TEST_F(RecipeTable, WithoutFileTheBuiltInRecipesInDetectionOrder) {
    TSMBusConfig table;
    EXPECT_EQ(Names(table.GetSmBusCfgs()), kSmBusOrder);
    EXPECT_EQ(Names(table.GetDimmCfgs()), kDimmOrder);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "Read TSMBusCfg");
    EXPECT_EQ(lines[0].text, "TSMBusCfg");
    EXPECT_EQ(lines[0].colour, LogColour::Yellow);
    // The map holds the very records that were built.
    for (const TSMBusCfg& cfg : BuiltInSmBusCfgs()) EXPECT_EQ(table.GetSmBusCfgs().at(cfg.Name), cfg) << cfg.Name;
}

// The built-in table against the recipes as first written (read through
// "SMBUS.ini"): equal in every field but the two mended ones.
TEST_F(RecipeTable, BuiltInRecipesMatchTheirWrittenFormExceptTheMends) {
    // The folder of golden data is taken from the environment; the test stops with a message when
    // it is not set.
    const char* data = std::getenv("TALV_TEST_DATA");
    ASSERT_NE(data, nullptr) << "TALV_TEST_DATA names the test data folder";
    std::string golden = testsupport::ReadFile(std::string(data) + "/smbus/Builtin.ini");
    ASSERT_FALSE(golden.empty());
    WriteIni(golden);
    TSMBusConfig table;
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "Read IniFile");
    EXPECT_EQ(lines[0].text, IniPath());

    std::vector<TSMBusCfg> builtIn = BuiltInSmBusCfgs();
    ASSERT_EQ(builtIn.size(), 29u);
    ASSERT_EQ(table.GetSmBusCfgs().size(), 29u);
    // Every field of every record is compared as text through the descriptor list, and the
    // differing (recipe, key) pairs are collected. A field added to the descriptor list is
    // therefore covered without changing this test.
    std::set<std::pair<std::string, std::string>> differing;
    for (const TSMBusCfg& cfg : builtIn) {
        ASSERT_EQ(table.GetSmBusCfgs().count(cfg.Name), 1u) << cfg.Name;
        const TSMBusCfg& written = table.GetSmBusCfgs().at(cfg.Name);
        for (const TSMBusCfgField& field : SmBusCfgFields())
            if (FieldText(cfg, field) != FieldText(written, field)) differing.insert({cfg.Name, field.key});
    }
    // Only these two fields may differ. The written ServerWorks ClearStatus assigns Local0, and
    // the written Intel SCH SmBusError is 8; the built-in record differs in both.
    EXPECT_EQ(differing, (std::set<std::pair<std::string, std::string>>{{"ServerWorks OSB4/CSB5", "ClearStatus"},
                                                                       {"Intel SCH", "SmBusError"}}));
    const TSMBusCfg& serverWorks = table.GetSmBusCfgs().at("ServerWorks OSB4/CSB5");
    EXPECT_EQ(serverWorks.ClearStatus, "Loop{100,o(Local0,0xff)}; Local0=0; Local0=");
    EXPECT_EQ(table.GetSmBusCfgs().at("Intel SCH").SmBusError, 8u);

    // The memory-controller sections of the file replace the built-in ones by name: same records.
    std::vector<TSMBusCfg> dimm = BuiltInDimmCfgs();
    ASSERT_EQ(table.GetDimmCfgs().size(), dimm.size());
    for (const TSMBusCfg& cfg : dimm) EXPECT_EQ(table.GetDimmCfgs().at(cfg.Name), cfg) << cfg.Name;
}

// The built-in ClearStatus writes its scratch zero to Local1, so Local0, which later scripts use
// as the register base, is left untouched.
TEST(BuiltInRecipes, ServerWorksClearStatusKeepsTheRegisterBase) {
    for (const TSMBusCfg& cfg : BuiltInSmBusCfgs()) {
        if (cfg.Name != "ServerWorks OSB4/CSB5") continue;
        EXPECT_EQ(cfg.ClearStatus, "Loop{100,o(Local0,0xff)}; Local1=0; Local1=");
        EXPECT_FALSE(AssignsLocal0(cfg.ClearStatus));
        EXPECT_EQ(Statements(cfg.ClearStatus).back(), "LOCAL1=");  // still yields the 0 it set
        return;
    }
    // Reached only when no built-in record carries that name.
    FAIL() << "no ServerWorks recipe";
}

// Local0 holds the register base from GetBase on: no later script of a
// transaction may change it.
TEST(BuiltInRecipes, NoScriptAfterGetBaseChangesLocal0) {
    // These scripts run before or while the base is found, so they alone may set Local0. Name is a
    // text field but not a script.
    const std::set<std::string> setUp = {"Detect", "InitSmBus", "GetBase", "GetBase2", "GetBase3", "GetBase4"};
    for (const TSMBusCfg& cfg : BuiltInSmBusCfgs())
        for (const TSMBusCfgField& field : SmBusCfgFields())
            if (field.text && !setUp.count(field.key) && field.text != &TSMBusCfg::Name) {
                EXPECT_FALSE(AssignsLocal0(cfg.*field.text)) << cfg.Name << " " << field.key;
            }
    // Positive and negative samples check the regex itself: a loop body after a brace, a
    // lower-case local00 after a comma, and Local10=, operand uses and Local1= that must not
    // count.
    EXPECT_TRUE(AssignsLocal0("Loop{100,o(Local0,0xff)}; Local0=0; Local0="));  // the check itself sees it
    EXPECT_TRUE(AssignsLocal0("Wait{0,1,local00=i(Local1)}"));
    EXPECT_FALSE(AssignsLocal0("Local10=1; Sub(Local0,1); Local1=Add(Local0,4); o(Local0,0xff)"));
}

// A wait that breaks on error bits (BkIf1(And(status,mask))) yields a value
// within mask; every such value must hit SmBusError.
TEST(BuiltInRecipes, WaitBreakValuesHitSmBusError) {
    // Captures the mask of each BkIf1(And(LocalN,mask)) in the upper-cased text. stoul with base 0
    // reads both the 0X and decimal forms. Example: a mask of 0x1E passes only if SmBusError has
    // all of bits 1 to 4 set, making mask & ~SmBusError zero.
    static const std::regex breakMask(R"(BKIF1\(AND\(LOCAL[0-9A-F],(0X[0-9A-F]+|[0-9]+)\))");
    int checked = 0;
    for (const TSMBusCfg& cfg : BuiltInSmBusCfgs())
        for (const std::string* script : {&cfg.WaitByteCmd, &cfg.WaitBlockCmd}) {
            std::string text = Upper(*script);
            for (std::sregex_iterator it(text.begin(), text.end(), breakMask), end; it != end; ++it) {
                uint32_t mask = static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 0));
                EXPECT_EQ(mask & ~cfg.SmBusError, 0u) << cfg.Name << ": " << *script;
                ++checked;
            }
        }
    // Ensures the regex matched something, since otherwise the loop would pass without checking
    // anything.
    EXPECT_GT(checked, 0);
}

// Applies static checks to every script text in both tables.
TEST(BuiltInRecipes, ScriptStructure) {
    // A WAIT body must begin with two numbers, the expected value and the count, and a LOOP body
    // with one. Both accept hex or decimal with blanks around the commas.
    static const std::regex waitHead(R"(^\s*(0X[0-9A-F]+|[0-9]+)\s*,\s*(0X[0-9A-F]+|[0-9]+)\s*,)");
    static const std::regex loopHead(R"(^\s*(0X[0-9A-F]+|[0-9]+)\s*,)");
    const std::set<std::string> valueTaking = {"SetAddress", "SetCommand", "SetCounter", "ByteSetByte", "BlockSetByte"};
    std::vector<TSMBusCfg> all = BuiltInSmBusCfgs();
    for (const TSMBusCfg& cfg : BuiltInDimmCfgs()) all.push_back(cfg);
    for (const TSMBusCfg& cfg : all) {
        for (const TSMBusCfgField& field : SmBusCfgFields()) {
            if (!field.text || field.text == &TSMBusCfg::Name) continue;
            const std::string text = Upper(cfg.*field.text);
            std::string where = cfg.Name + " " + field.key;
            // Blocks: WAIT{expected,count,...}, LOOP{count,...} or CMDS{...}, closed, never nested.
            size_t at = 0;
            // Each opening brace must directly follow one of the three four-letter block words.
            // The body ends at the first later closing brace, so a nested opening brace would show
            // up inside it.
            while ((at = text.find('{', at)) != std::string::npos) {
                ASSERT_GE(at, 4u) << where;
                std::string word = text.substr(at - 4, 4);
                ASSERT_TRUE(word == "WAIT" || word == "LOOP" || word == "CMDS") << where;
                size_t close = text.find('}', at);
                ASSERT_NE(close, std::string::npos) << where;
                std::string body = text.substr(at + 1, close - at - 1);
                EXPECT_EQ(body.find('{'), std::string::npos) << where;
                if (word == "WAIT") {
                    EXPECT_TRUE(std::regex_search(body, waitHead)) << where;
                } else if (word == "LOOP") {
                    EXPECT_TRUE(std::regex_search(body, loopHead)) << where;
                }
                // Searching resumes from the closing brace, so the next opening brace found lies
                // outside this block.
                at = close;
            }
            // The last closing brace must come after the last opening one. This catches a closing
            // brace when no opening brace exists at all.
            size_t lastOpen = text.rfind('{'), lastClose = text.rfind('}');
            EXPECT_TRUE(lastClose == std::string::npos || (lastOpen != std::string::npos && lastOpen < lastClose)) << where;
            // These scripts get a value appended to their text, e.g. SetAddress o(Local1, followed
            // by the address, so they may not use the [X] placeholder form.
            if (valueTaking.count(field.key) && !text.empty()) {
                EXPECT_EQ(text.back(), ',') << where;  // the value becomes the open call's last operand
                EXPECT_EQ(text.find("[X]"), std::string::npos) << where;
            }
        }
        // Detection runs without the semaphore: it may only read.
        for (const std::string& statement : Statements(cfg.Detect)) {
            std::smatch m;
            // For an assignment only the right-hand side counts. A BkIf0( or BkIf1( wrapper is
            // skipped, so the name of the command it calls is what gets checked.
            std::string command = statement.substr(statement.find('=') == std::string::npos ? 0 : statement.find('=') + 1);
            ASSERT_TRUE(std::regex_search(command, m, std::regex(R"(^(BKIF[01]\()?([A-Z0-9]+))"))) << cfg.Name;
            std::string word = m[2].str();
            // O, any name starting with W and any starting with EW are treated as writes, so a
            // Detect script using one of them fails.
            EXPECT_TRUE(word != "O" && word[0] != 'W' && word.rfind("EW", 0) != 0) << cfg.Name << ": " << statement;
        }
    }
}

// Settings that no built-in controller recipe uses must keep their defaults. GetBase2 is set for
// exactly the three named recipes and empty for every other one.
TEST(BuiltInRecipes, FieldsNoRecipeSetsKeepTheirResetValues) {
    std::vector<TSMBusCfg> cfgs = BuiltInSmBusCfgs();
    ASSERT_EQ(cfgs.size(), 29u);
    const std::set<std::string> withBase2 = {"nVidia nForce3/CK804", "nVidia MCPxx", "AMD Promontory"};
    for (const TSMBusCfg& cfg : cfgs) {
        EXPECT_EQ(cfg.StatusOk, 0) << cfg.Name;
        EXPECT_EQ(cfg.RetryCode, 0) << cfg.Name;
        EXPECT_EQ(cfg.RetryCmd, "") << cfg.Name;
        EXPECT_EQ(cfg.GetBase3 + cfg.GetBase4, "") << cfg.Name;
        EXPECT_EQ(!cfg.GetBase2.empty(), withBase2.count(cfg.Name) == 1) << cfg.Name;
        EXPECT_NE(cfg.BlockCount, 0) << cfg.Name;
        EXPECT_FALSE(cfg.Detect.empty() || cfg.GetBase.empty() || cfg.ClearStatus.empty()) << cfg.Name;
        // The default is eight DIMM slots, with the eighth at 0xAE, matching the reset test at the
        // end.
        EXPECT_EQ(cfg.DimmSlotNum, 8) << cfg.Name;
        EXPECT_EQ(cfg.Dimm8Address, 0xAE) << cfg.Name;
    }
    // Each memory-controller recipe is a default record with only a name and a Detect script.
    // Every one of these Detect scripts begins with the same Rpci32 read and mask.
    for (const TSMBusCfg& cfg : BuiltInDimmCfgs()) {
        TSMBusCfg expected;
        expected.Name = cfg.Name;
        expected.Detect = cfg.Detect;
        EXPECT_EQ(cfg, expected) << cfg.Name;
        EXPECT_EQ(cfg.Detect.rfind("Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF", 0), 0u) << cfg.Name;
    }
}

// Names compare as UTF-16 code units, not as code points. A character above U+FFFF becomes
// surrogates starting at D800, which sort below U+FFFD but above U+D7FF.
TEST(RecipeNames, OrdinalUtf16Order) {
    TSMBusNameLess less;
    struct Case {
        std::string a, b;
    } ordered[] = {
        {"", "A"},
        {"Zeta", "alpha"},         // upper-case letters before lower-case ones
        {"Intel ICH7", "Intel ICHx"},
        {"SiS 96", "SiS 962/963"},  // a prefix first
        {"\xC3\xA9", "\xE2\x82\xAC"},                   // U+00E9 before U+20AC
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD"},           // U+1F600 (surrogates D83D DE00) before U+FFFD
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80"},           // U+D7FF before U+10000
    };
    for (const Case& c : ordered) {
        EXPECT_TRUE(less(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(less(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(less("Same", "Same"));
    // Bytes that are not valid UTF-8 still compare in one direction only, which keeps the ordering
    // strict for such names.
    EXPECT_TRUE(less("\xFF", "\xFE\x41") != less("\xFE\x41", "\xFF"));  // stray bytes still order strictly
}

// Only sections whose name starts with SMBUS in upper case hold controller recipes, so General,
// smbus1, Smbus2 and XSMBUS3 are skipped. A recipe read from the file starts from reset values,
// not from the built-in record of the same name. The file's sections replace the whole built-in
// controller set.
TEST_F(RecipeTable, IniSectionsReplaceTheBuiltInSet) {
    WriteIni(
        "[General]\nName=ignored\n"
        "[smbus1]\nName=lower-case prefix\n"
        "[Smbus2]\nName=mixed-case prefix\n"
        "[XSMBUS3]\nName=prefix not at the start\n"
        "[SMBUS_Intel]\n"
        "Name=Intel PCH/P67/Z77/Z87\n"
        "GetBase=Local0=Rpci16(0,0x1f,3,0x20); Local0=And(Local0,0xfff0)\n"
        "SetAddress=Local1=Add(Local0,4); o(Local1,\n"
        "StatusOk=0\nSmBusError=4\nBlockCount=32\n");
    TSMBusConfig table;
    ASSERT_EQ(Names(table.GetSmBusCfgs()), std::vector<std::string>{"Intel PCH/P67/Z77/Z87"});
    const TSMBusCfg& cfg = table.GetSmBusCfgs().begin()->second;
    TSMBusCfg expected;
    expected.Name = "Intel PCH/P67/Z77/Z87";
    expected.GetBase = "Local0=Rpci16(0,0x1f,3,0x20); Local0=And(Local0,0xfff0)";
    expected.SetAddress = "Local1=Add(Local0,4); o(Local1,";
    expected.SmBusError = 4;
    expected.BlockCount = 32;
    EXPECT_EQ(cfg, expected);  // nothing of the built-in recipe of that name
    EXPECT_EQ(Names(table.GetDimmCfgs()), kDimmOrder);
}

// A present file removes the built-in controller recipes even when it yields no usable section or
// cannot be read. The memory-controller recipes stay in every such case.
TEST_F(RecipeTable, FileWithoutSmBusSectionsLeavesNoControllerRecipe) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"case of the prefix", "[smbus1]\nName=a\n[Smbus1]\nName=b\n"},
        {"memory controllers only", "[DIMMSMBUS0]\nName=Extra\nDetect=Sub(1,1)\n"},
        {"unreadable", std::string("\xFF\xFE[\0S\0]", 7)},  // UTF-16 cut in half
    };
    for (const Case& c : cases) {
        WriteIni(c.content);
        // Cleared per case, so each iteration counts only the log line of its own table.
        testsupport::LogCapture().Clear();
        TSMBusConfig table;
        EXPECT_TRUE(table.GetSmBusCfgs().empty()) << c.name;
        EXPECT_GE(table.GetDimmCfgs().size(), 6u) << c.name;
        auto lines = LogLines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].tag, "Read IniFile") << c.name;
    }
}

// A section without Name gives a recipe named by the empty string. A later section with the same
// name replaces the earlier one wholly. DIMMSMBUS sections replace or add memory-controller
// recipes by name, and untouched built-in ones remain.
TEST_F(RecipeTable, LaterSectionsReplaceEarlierOnesByName) {
    WriteIni(
        "[SMBUS1]\nName=Chip\nDetect=first\n"
        "[SMBUS2]\nName=Chip\nDetect=second\n"
        "[SMBUS3]\nDetect=no name\n"
        "[DIMMSMBUS0]\nName=Skylake - X\nDetect=replaced\n"
        "[DIMMSMBUS1]\nName=Extra\nDetect=added\n");
    TSMBusConfig table;
    EXPECT_EQ(Names(table.GetSmBusCfgs()), (std::vector<std::string>{"", "Chip"}));  // the empty name sorts first
    EXPECT_EQ(table.GetSmBusCfgs().at("Chip").Detect, "second");
    EXPECT_EQ(table.GetSmBusCfgs().at("").Detect, "no name");
    std::vector<std::string> dimm = kDimmOrder;
    // Extra sorts after Broadwell - E and before Haswell - E.
    dimm.insert(dimm.begin() + 1, "Extra");
    EXPECT_EQ(Names(table.GetDimmCfgs()), dimm);
    EXPECT_EQ(table.GetDimmCfgs().at("Skylake - X").Detect, "replaced");
    EXPECT_EQ(table.GetDimmCfgs().at("Haswell - E").Detect,
              "Local0=Rpci32(0,0,0,0); Local0=And(Local0,0xFF00FFFF); Sub(Local0,0x2F008086)");
}

// Numbers keep only the bits their field holds, so 0x105 in a byte field gives 5. Hex is read
// after 0x or $, and a leading minus wraps in 32 bits. A value that is no number leaves the
// field's reset value: 0 for most keys, 8 for DimmSlotNum.
TEST_F(RecipeTable, NumberKeysAndDefaults) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: key absent
        uint32_t expected;
    } cases[] = {
        {"RetryCode", "0x105", 5},  // low 8 bits
        {"SmBusError", "0x20000000", 0x20000000},
        {"SmBusError", "$FFFFFFFF", 0xFFFFFFFF},
        {"SmBusError", "-1", 0xFFFFFFFF},
        {"SmBusError", "4294967295", 0},  // decimal beyond the signed range is no number
        {"BlockCount", "$20", 32},
        {"BlockCount", "0X1D2", 0xD2},
        {"BlockCount", "thirty", 0},
        {"StatusOk", "", 0},
        {"ClockGenAddress", "210", 210},
        {"DimmSlotNum", nullptr, 8},
        {"DimmSlotNum", "abc", 8},
        {"DimmSlotNum", "4", 4},
        {"Dimm1Address", nullptr, 0xA0},
        {"Dimm3Address", "0x1D2", 0xD2},
        {"Dimm8Address", nullptr, 0xAE},
        {"Page0Address", "0x50", 0x50},
        {"Page1Address", nullptr, 0},
        {"RetryCode", "7", 7},
    };
    for (const Case& c : cases) {
        std::string text = "[SMBUS1]\nName=N\n";
        if (c.value) text += std::string(c.key) + "=" + c.value + "\n";
        WriteIni(text);
        TSMBusConfig table;
        ASSERT_EQ(table.GetSmBusCfgs().count("N"), 1u);
        const TSMBusCfgField& field = Field(c.key);
        const TSMBusCfg& cfg = table.GetSmBusCfgs().at("N");
        // The descriptor tells whether the field is a byte or a word, and both widen to uint32_t
        // for the comparison.
        uint32_t got = field.byte ? cfg.*field.byte : cfg.*field.word;
        EXPECT_EQ(got, c.expected) << c.key << "=" << (c.value ? c.value : "(absent)");
    }
}

// Keys match in any letter case, values are trimmed of surrounding blanks, and text is cut to 2047
// UTF-16 units. A two-byte UTF-8 character that fills unit 2047 is kept, while one needing a
// surrogate pair across units 2047 and 2048 is dropped whole rather than split. An absent key
// leaves an empty text.
TEST_F(RecipeTable, TextKeysMatchWithoutCaseAndAreCutAt2047Units) {
    std::string longText(3000, 'x');
    std::string accentAtEdge = std::string(2046, 'a') + "\xC3\xA9" + "tail";  // e-acute is unit 2047
    std::string emojiAtEdge = std::string(2046, 'a') + "\xF0\x9F\x98\x80";     // needs units 2047 and 2048
    WriteIni("[SMBUS1]\nNAME=N\ndetect=" + longText + "\nINITSMBUS=" + accentAtEdge + "\ngetbase=" + emojiAtEdge +
             "\nClearStatus=  blanks around  \n");
    TSMBusConfig table;
    ASSERT_EQ(table.GetSmBusCfgs().count("N"), 1u);
    const TSMBusCfg& cfg = table.GetSmBusCfgs().at("N");
    EXPECT_EQ(cfg.Detect, std::string(2047, 'x'));
    EXPECT_EQ(cfg.InitSmBus, std::string(2046, 'a') + "\xC3\xA9");
    EXPECT_EQ(cfg.GetBase, std::string(2046, 'a'));
    EXPECT_EQ(cfg.ClearStatus, "blanks around");
    EXPECT_EQ(cfg.RestoreSmBus, "");
}

// A folder at the file's path counts as no file, so the 29 built-in controller recipes load and
// the built-in source is logged.
TEST_F(RecipeTable, FolderNamedLikeTheFileCountsAsNoFile) {
    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
    TSMBusConfig table;
    EXPECT_EQ(table.GetSmBusCfgs().size(), 29u);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(LogLines()[0].tag, "Read TSMBusCfg");
}

// GetInstance builds the table once and returns the same pointer on later calls. It hands out
// records that can be changed, so a change made through one caller is seen by the next. After
// FreeInstance, the next call reads SMBUS.ini again.
TEST_F(RecipeTable, SingletonIsBuiltOnceAndAfreshAfterFree) {
    TSMBusConfig* first = TSMBusConfig::GetInstance();
    EXPECT_EQ(TSMBusConfig::GetInstance(), first);
    EXPECT_EQ(first->GetSmBusCfgs().size(), 29u);
    first->GetSmBusCfgs().at("Intel SCH").RestoreSmBus += "; o(Local0,0xff); Delay 10;";  // callers may change records
    EXPECT_EQ(TSMBusConfig::GetInstance()->GetSmBusCfgs().at("Intel SCH").RestoreSmBus,
              "Wpci32(0,0x1f,0,0x40,Local6); o(Local0,0xff); Delay 10;");
    TSMBusConfig::FreeInstance();
    TSMBusConfig::FreeInstance();  // twice is harmless
    WriteIni("[SMBUS1]\nName=From file\n");
    TSMBusConfig* second = TSMBusConfig::GetInstance();
    EXPECT_EQ(Names(second->GetSmBusCfgs()), std::vector<std::string>{"From file"});
}

// Share gives shared ownership of the same instance GetInstance returns, and Release sets the
// caller's pointer to null.
TEST_F(RecipeTable, AShareOutlivesFreeInstanceAndTheLastOneFreesTheTable) {
    std::shared_ptr<TSMBusConfig> first = TSMBusConfig::Share();
    std::shared_ptr<TSMBusConfig> second = TSMBusConfig::Share();
    ASSERT_EQ(first, second);
    EXPECT_EQ(TSMBusConfig::GetInstance(), first.get());
    // A raw pointer into the first table shows that its records stay alive after FreeInstance
    // while a share remains.
    TSMBusCfg* sch = &first->GetSmBusCfgs().at("Intel SCH");

    // One user gone: the process keeps the table the other still uses.
    TSMBusConfig::Release(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(TSMBusConfig::GetInstance(), first.get());

    // FreeInstance while a user holds it: the user's recipes stay readable,
    // and the process builds a new table from the file as it is now.
    TSMBusConfig::FreeInstance();
    WriteIni("[SMBUS1]\nName=From file\n");
    EXPECT_EQ(sch->Name, "Intel SCH");
    TSMBusConfig* fresh = TSMBusConfig::GetInstance();
    EXPECT_NE(fresh, first.get());
    EXPECT_EQ(Names(fresh->GetSmBusCfgs()), std::vector<std::string>{"From file"});

    // A share of an old table given back leaves the process's table alone.
    TSMBusConfig::Release(first);
    EXPECT_EQ(TSMBusConfig::GetInstance(), fresh);

    // The last share of the process's table takes it along.
    std::shared_ptr<TSMBusConfig> only = TSMBusConfig::Share();
    EXPECT_EQ(only.get(), fresh);
    TSMBusConfig::Release(only);
    // With the file removed, the next GetInstance loads the 29 built-in recipes. That count shows
    // the one-recipe table was freed rather than kept.
    std::remove(IniPath().c_str());
    EXPECT_EQ(TSMBusConfig::GetInstance()->GetSmBusCfgs().size(), 29u);
}

// ResetCfg returns every field to the value of a default-constructed record, including non-zero
// defaults: eight DIMM slots and DIMM addresses rising by 2 from 0xA0, so Dimm5 is at 0xA8. A null
// pointer is accepted.
TEST(RecipeReset, ResetCfgRestoresEveryField) {
    TSMBusCfg cfg = BuiltInSmBusCfgs().front();
    cfg.DimmSlotNum = 2;
    cfg.Dimm5Address = 1;
    cfg.Page1Address = 9;
    TSMBusConfig::ResetCfg(&cfg);
    EXPECT_EQ(cfg, TSMBusCfg{});
    EXPECT_EQ(cfg.DimmSlotNum, 8);
    EXPECT_EQ(cfg.Dimm5Address, 0xA8);
    TSMBusConfig::ResetCfg(nullptr);
    // Every field has its key, once, in record order starting with the name.
    std::set<std::string> keys;
    // Keys must be unique because the Field helper above stops at the first match.
    for (const TSMBusCfgField& field : SmBusCfgFields()) EXPECT_TRUE(keys.insert(field.key).second) << field.key;
    EXPECT_EQ(keys.size(), 53u);
    EXPECT_STREQ(SmBusCfgFields().front().key, "Name");
    EXPECT_STREQ(SmBusCfgFields().back().key, "Dimm8Address");
}
