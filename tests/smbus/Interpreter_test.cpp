// The script language itself: text preparation, operands, locals, statements,
// blocks and breaks. Only commands that touch no hardware are used here; the
// hardware commands are tested over the simulated machine in Commands_test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "smbus/Ioobject.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace {

// The exact text the interpreter reports for a malformed or out-of-range local reference. It is
// compared verbatim by operand, index, statement and block tests, so rewording it in the
// interpreter means changing it here.
constexpr const char* kLocalsMessage =
    "Support 16 local variables only, i.e. Local# where # is in hex from 0 to 0F";
// Sentinel preset into the result variable. A row that expects it shows that the script produced
// no value, for example an assignment, an action such as Delay, an empty script, or a failure
// before any value.
constexpr int kUntouched = 0x5A5A;

// Runs scripts from a fresh interpreter with the result variable preset, so a
// script that produces no value shows it.
struct Outcome {
    bool ok;
    // Stored unsigned so that a negative int such as -1 compares equal to 0xFFFFFFFF in the
    // tables.
    uint32_t result;
    // Read after the run, so it is whatever message was set last, possibly by an earlier statement
    // when a later one failed without setting its own.
    std::string message;
};

// Uses the caller's interpreter, so locals and the carried result from earlier runs on it still
// apply. Execute writes result only when some statement yields a value.
Outcome RunScript(TInterpreter& interpreter, const std::string& script) {
    int result = kUntouched;
    bool ok = interpreter.Execute(script, result);
    return {ok, static_cast<uint32_t>(result), interpreter.GetMessage()};
}

// One table row: the script, whether Execute should succeed, the expected result bits and the
// exact message.
struct ScriptCase {
    const char* script;
    bool ok;
    uint32_t result;
    const char* message;
};

// Each row gets a new interpreter, so locals, the hidden result slot and messages cannot leak from
// one row into the next. Every expectation streams the script so a failure names its row.
void RunTable(const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) {
        TInterpreter interpreter;
        Outcome outcome = RunScript(interpreter, c.script);
        EXPECT_EQ(outcome.ok, c.ok) << c.script;
        EXPECT_EQ(outcome.result, c.result) << c.script;
        EXPECT_EQ(outcome.message, c.message) << c.script;
    }
}

// Changes into a folder for the life of the object: script file names are
// upper case and relative.
class ScopedCwd {
public:
    // Saves the current folder before changing it. If getcwd fails, for example on a path longer
    // than the 4096-byte buffer, old_ stays empty and the destructor does not move back.
    explicit ScopedCwd(const std::string& dir) {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) != nullptr) old_ = buffer;
        // A failed chdir is recorded but the object is still built, so the test goes on in the old
        // folder.
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() {
        // Restoring happens in the destructor, so it also runs when a fatal assertion leaves the
        // test early. A failure to return is reported without stopping teardown.
        if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_;
    }

private:
    // Empty means no folder to return to.
    std::string old_;
};

// Every interpreter reaches hardware through the driver: keep the driver's
// installation in a folder of the test's own and the machine simulated, even
// where no command touches it.
class ScriptTest : public ::testing::Test {
private:
    // Members are built in declaration order and destroyed in reverse. The folders are made first,
    // then the machine, then the hardware that points at it. The machine therefore outlives the
    // pointer handed to hardware_.
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    // Takes the machine's address, so machine_ must stay declared above this member.
    testsupport::ScopedHardware hardware_{&machine_};
};

}  // namespace

using ScriptBits = ScriptTest;
using ScriptBlocks = ScriptTest;
using ScriptBreaks = ScriptTest;
using ScriptNormalize = ScriptTest;
using ScriptOperands = ScriptTest;
using ScriptRun = ScriptTest;
using ScriptStatements = ScriptTest;

// Normalize upper-cases, turns each parenthesis and comma into a blank, drops leading whitespace
// and drops only the trailing semicolons. The blank left by a closing parenthesis stays, so
// "BkIf1(And(Local1,4))" ends in two blanks. Leading whitespace is removed before punctuation
// becomes blanks: "((Add 1,2" keeps two leading blanks. Text beyond ASCII is upper-cased too, as
// the Logfile row expects.
TEST_F(ScriptNormalize, Table) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Wpci16(0,0x1f,3,0x20,0xc00)", "WPCI16 0 0X1F 3 0X20 0XC00 "},
        {"BkIf1(And(Local1,4))", "BKIF1 AND LOCAL1 4  "},
        {"o(Local0,0xff)", "O LOCAL0 0XFF "},
        {" \t\r\nLocal1=i(Local0)\n", "LOCAL1=I LOCAL0 "},
        {"Add(1,1);;;", "ADD 1 1 "},
        {"Add(1,1); ;", "ADD 1 1 ; "},  // only the separators at the very end go
        {";", ""},
        {"((Add 1,2", "  ADD 1 2"},
        {"\"a,b\"", "\"A B\""},  // quotes do not protect
        {"Logfile d\xC3\xA9j\xC3\xA0", "LOGFILE D\xC3\x89J\xC3\x80"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TInterpreter::Normalize(c.text), c.expected) << c.text;
}

// TrimSeparators skips blanks, then one run of semicolons, then blanks, and stops there. " ; ; A"
// loses " ; " and keeps "; A". Trailing separators are left alone.
TEST_F(ScriptNormalize, TrimSeparators) {
    EXPECT_EQ(TInterpreter::TrimSeparators("  ;;; A;B"), "A;B");
    EXPECT_EQ(TInterpreter::TrimSeparators(" ; ; A"), "; A");
    EXPECT_EQ(TInterpreter::TrimSeparators("A ;"), "A ;");
    EXPECT_EQ(TInterpreter::TrimSeparators(" ;; "), "");
}

// The accepted operand syntaxes are "0X", "$" or "X" prefixes, an "H" suffix, and decimal with an
// optional sign. Hex reaches 0xFFFFFFFF. A minus sign negates in two's complement, so "-0X10"
// gives 0xFFFFFFF0. "LOCAL" with a hex index reads a local, and leading zeros are allowed, so
// LOCAL0A is local 10.
TEST_F(ScriptOperands, ValidForms) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"0X8000", 0x8000},
        {"32768", 0x8000},
        {"$8000", 0x8000},
        {"X8000", 0x8000},
        {"8000H", 0x8000},
        {"FFH", 0xFF},
        {"0H", 0},
        {"0XFFFFFFFF", 0xFFFFFFFF},
        {"0X000000000001", 1},  // leading zeros
        {"0000000000012", 12},
        {"2147483647", 0x7FFFFFFF},
        {"-2147483648", 0x80000000},
        {"-1", 0xFFFFFFFF},
        {"+5", 5},
        {"-$1", 0xFFFFFFFF},
        {"-0X10", 0xFFFFFFF0},
        {"0x1f", 0x1F},  // any letter case in the prefix and digits
        {"LOCAL5", 7},
        {"LOCAL0A", 0xA0A},
        {"LOCALF", 0xF0F},
    };
    TInterpreter interpreter;
    // SetValue presets locals 5, 0xA and 0xF with distinct values, so each LOCAL row proves which
    // slot was read.
    interpreter.SetValue(5, 7);
    interpreter.SetValue(0xA, 0xA0A);
    interpreter.SetValue(0xF, 0xF0F);
    for (const Case& c : cases) {
        // Preset so that a success which left the value unwritten would show.
        uint32_t value = 0xDEAD;
        EXPECT_TRUE(interpreter.EvalOperand(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The sign, "$" and the "H" suffix do not combine ("-5H", "$FFH"). "5F" is rejected because it is
// neither decimal nor suffixed hex. A bad local index reports the locals message instead of the
// format error.
TEST_F(ScriptOperands, InvalidForms) {
    struct Case {
        const char* text;
        const char* message;
    };
    const char* format = "Operand format error.";
    const Case cases[] = {
        {"0X8000H", format},      // the H rule does not apply after "0X"
        {"12G", format},          {"2147483648", format},  // decimal stops at the signed range
        {"-2147483649", format},  {"0X100000000", format}, {"", format},
        {"0X", format},           {"$", format},           {"X", format},
        {"H", format},            {"+", format},           {"-", format},
        {"1 2", format},          {" 1", format},          {"1.5", format},
        {"0XG", format},          {"-5H", format},         {"$FFH", format},
        {"5F", format},           {"0X-1", format},
        {"LOCAL", kLocalsMessage}, {"LOCALG", kLocalsMessage}, {"LOCAL10", kLocalsMessage},
    };
    for (const Case& c : cases) {
        TInterpreter interpreter;
        uint32_t value = 0xDEAD;
        EXPECT_FALSE(interpreter.EvalOperand(c.text, value)) << c.text;
        // A failed evaluation leaves the out-parameter as it was.
        EXPECT_EQ(value, 0xDEADu) << c.text;
        EXPECT_EQ(interpreter.GetMessage(), c.message) << c.text;
    }
}

// ParseLocalIndex accepts "LOCAL" plus hex digits with a value of at most 0xF, optionally followed
// directly by "=" and anything. A blank on either side of the index, a sign, a prefix, or a value
// of 16 or more ("LOCAL1A" is 0x1A) fails. On failure the index is not checked, only the message.
TEST_F(ScriptOperands, LocalIndex) {
    struct Case {
        const char* text;
        int index;  // -1: invalid
    };
    const Case cases[] = {
        {"LOCAL0", 0},     {"LOCALF", 15},     {"LOCAL0A", 10},   {"LOCAL00000F", 15}, {"LOCAL1=5", 1},
        {"LOCAL1= 5", 1},  {"LOCAL1=", 1},     {"LOCAL10", -1},   {"LOCALG", -1},      {"LOCAL1 =1", -1},
        {"LOCAL 1=5", -1}, {"LOCAL", -1},      {"LOCAL=5", -1},   {"LOCAL-1", -1},     {"LOCAL$1", -1},
        {"LOCALX1", -1},   {"LOCAL1A", -1},    {"LOCAL0X1", -1},
    };
    for (const Case& c : cases) {
        TInterpreter interpreter;
        int index = -7;
        bool ok = interpreter.ParseLocalIndex(c.text, index);
        EXPECT_EQ(ok, c.index >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(index, c.index) << c.text;
        } else {
            EXPECT_EQ(interpreter.GetMessage(), kLocalsMessage) << c.text;
        }
    }
}

// ParseByteList is static and reads blank-separated numbers of 0 to 255 each. Negative numbers and
// locals are rejected. Count reports the bytes stored before the first bad token, so "1 ZZ 2"
// fails with count 1, and empty text fails with count 0.
TEST_F(ScriptOperands, ByteList) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"5FH", true, {0x5F}},
        {"1 2 0X3 $4 X5", true, {1, 2, 3, 4, 5}},
        {"255", true, {0xFF}},
        {"0X5FH", false, {}},  // the H rule applies even after "0X" here
        {"256", false, {}},
        {"-1", false, {}},
        {"5F", false, {}},
        {"", false, {}},
        {"1 ZZ 2", false, {1}},  // the list ends at the first bad token
        {"LOCAL1", false, {}},   // no locals in a byte list
    };
    for (const Case& c : cases) {
        // Count starts at -1 so every row proves that count is written even when parsing fails.
        uint8_t buffer[256] = {};
        int count = -1;
        EXPECT_EQ(TInterpreter::ParseByteList(c.text, buffer, count), c.ok) << c.text;
        // Fatal here because the loop below indexes c.bytes by count.
        ASSERT_EQ(count, static_cast<int>(c.bytes.size())) << c.text;
        for (int i = 0; i < count; ++i) EXPECT_EQ(buffer[i], c.bytes[static_cast<size_t>(i)]) << c.text;
    }
}

TEST_F(ScriptOperands, ByteListHoldsAtMost256) {
    std::string text;
    // Builds "0 1 … 255 " with a trailing blank, which the parser accepts.
    for (int i = 0; i < 256; ++i) text += std::to_string(i) + " ";
    // Exactly 256 bytes, so the capacity is tested at its edge.
    uint8_t buffer[256];
    int count = 0;
    EXPECT_TRUE(TInterpreter::ParseByteList(text, buffer, count));
    EXPECT_EQ(count, 256);
    EXPECT_EQ(buffer[255], 255);
    // A 257th token makes the parse fail while count stays 256, so no byte is written past the
    // buffer.
    EXPECT_FALSE(TInterpreter::ParseByteList(text + "1", buffer, count));
    EXPECT_EQ(count, 256);
}

// SetTokens loads a statement's remaining tokens. TakeNumOperands(n) evaluates the first n into
// numbered slots 0..n-1 and removes them. LOCAL2 is read at take time and "3H" uses the suffix
// form.
TEST_F(ScriptOperands, TakeOperands) {
    TInterpreter interpreter;
    interpreter.SetValue(2, 0x22);
    interpreter.SetTokens({"1", "LOCAL2", "3H", "EXTRA"});
    // Fatal because the checks below read the slots it fills.
    ASSERT_TRUE(interpreter.TakeNumOperands(3));
    EXPECT_EQ(interpreter.GetNumOperand(0), 1u);
    EXPECT_EQ(interpreter.GetNumOperand(1), 0x22u);
    EXPECT_EQ(interpreter.GetNumOperand(2), 3u);
    EXPECT_EQ(interpreter.GetTokens(), std::vector<std::string>{"EXTRA"});  // beyond n stays
    EXPECT_TRUE(interpreter.HasToken("EXTRA"));
    EXPECT_FALSE(interpreter.HasToken("EXTR"));
    EXPECT_EQ(interpreter.GetTokens().size(), 1u);  // HasToken keeps it

    // A token that is no operand stays in the list.
    EXPECT_FALSE(interpreter.TakeNumOperand(0, 4));
    EXPECT_EQ(interpreter.GetMessage(), "Operand format error.");
    EXPECT_EQ(interpreter.GetTokens().size(), 1u);

    // String operands are taken as raw text without evaluation.
    ASSERT_TRUE(interpreter.TakeStrOperands(1));
    EXPECT_EQ(interpreter.GetStrOperand(0), "EXTRA");
    EXPECT_TRUE(interpreter.GetTokens().empty());
}

// With too few tokens, TakeNumOperands reports "parameter error!" and consumes nothing. There are
// five slots, 0 to 4, for numbers and for strings. A token that fails to evaluate reports the
// format error instead.
TEST_F(ScriptOperands, TakeOperandErrors) {
    TInterpreter interpreter;
    interpreter.SetTokens({"1", "2"});
    EXPECT_FALSE(interpreter.TakeNumOperands(3));
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");
    EXPECT_EQ(interpreter.GetTokens().size(), 2u);  // nothing taken

    interpreter.SetTokens({"1", "2", "3", "4", "5", "6"});
    EXPECT_FALSE(interpreter.TakeNumOperands(6));  // five slots only
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");

    interpreter.SetTokens({"1"});
    EXPECT_FALSE(interpreter.TakeNumOperand(1, 0));  // no such token
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");
    interpreter.SetTokens({"1"});
    EXPECT_FALSE(interpreter.TakeNumOperand(0, 5));  // no such slot
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");
    // Slot 5 is out of range for string operands as well.
    EXPECT_FALSE(interpreter.TakeStrOperand(0, 5));
    EXPECT_FALSE(interpreter.TakeStrOperands(2));
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");

    interpreter.SetTokens({"1", "ZZ", "3"});
    EXPECT_FALSE(interpreter.TakeNumOperands(3));
    EXPECT_EQ(interpreter.GetMessage(), "Operand format error.");
}

// CheckRange compares unsigned and prints the maximum as unpadded upper-case hex. CheckPciRange
// checks slots 0 to 3 against 0xFF, 0x1F, 0x7 and 0xFF in that order and reports only the first
// one out of range.
TEST_F(ScriptOperands, RangeChecks) {
    TInterpreter interpreter;
    EXPECT_TRUE(interpreter.CheckRange(0xFFFF, 0xFFFF));
    EXPECT_FALSE(interpreter.CheckRange(0x10000, 0xFFFF));
    EXPECT_EQ(interpreter.GetMessage(), "Operand range is 0 to 0xFFFF!");
    // A signed comparison would read 0xFFFFFFFF as -1 and pass.
    EXPECT_FALSE(interpreter.CheckRange(0xFFFFFFFF, 7));  // unsigned comparison
    EXPECT_EQ(interpreter.GetMessage(), "Operand range is 0 to 0x7!");

    struct Case {
        std::vector<std::string> tokens;
        const char* message;  // nullptr: in range
    };
    const Case cases[] = {
        {{"0XFF", "0X1F", "7", "0XFF"}, nullptr},
        {{"0X100", "0X20", "8", "0X100"}, "Operand range is 0 to 0xFF!"},  // bus first
        {{"0", "0X20", "8", "0X100"}, "Operand range is 0 to 0x1F!"},
        {{"0", "0", "8", "0X100"}, "Operand range is 0 to 0x7!"},
        {{"0", "0", "0", "0X100"}, "Operand range is 0 to 0xFF!"},
    };
    for (const Case& c : cases) {
        TInterpreter checker;
        checker.SetTokens(c.tokens);
        // Fills slots 0 to 3, which CheckPciRange reads.
        ASSERT_TRUE(checker.TakeNumOperands(4));
        EXPECT_EQ(checker.CheckPciRange(), c.message == nullptr);
        if (c.message != nullptr) {
            EXPECT_EQ(checker.GetMessage(), c.message);
        }
    }
}

// Bits are written most significant first in groups of eight joined by '-'. The 64-bit form has 64
// digits and 7 dashes, 71 characters in all. AddBitPattern appends a ruler giving each group's
// high and low bit numbers, then the bit string, and keeps the existing lines.
TEST_F(ScriptBits, Strings) {
    EXPECT_EQ(TInterpreter::BitString8(0xA5), "10100101");
    EXPECT_EQ(TInterpreter::BitString16(0x8001), "10000000-00000001");
    EXPECT_EQ(TInterpreter::BitString32(0x12345678), "00010010-00110100-01010110-01111000");
    std::string bits = TInterpreter::BitString64(0x8000000000000001ull);
    EXPECT_EQ(bits.size(), 71u);
    EXPECT_EQ(bits, "10000000-00000000-00000000-00000000-00000000-00000000-00000000-00000001");

    std::vector<std::string> lines{"before"};
    TInterpreter::AddBitPattern(lines, 0xFF00000000000000ull);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "63    56 55    48 47    40 39    32 31    24 23    16 15     8 7      0");
    EXPECT_EQ(lines[2], "11111111-00000000-00000000-00000000-00000000-00000000-00000000-00000000");
}

// An assignment echoes the name as written ("Local5") and sets no result. A read with a trailing
// "=" sets the result and prints a two-digit name ("Local05"). Assigning a command's value to a
// local sets the run's result but not the slot that "Result" reads, and a fresh interpreter's slot
// is 0. After "=", "Local 5" is taken as a command named LOCAL.
TEST_F(ScriptStatements, LocalsAndResults) {
    RunTable({
        {"Local5=7", true, kUntouched, "Local5 = 0x00000007 (7)"},  // an assignment is no value
        {"Local5=7; Local5=", true, 7, "Local05 = 0x00000007 (7)"},
        {"Local3=0x10; Local3=", true, 0x10, "Local03 = 0x00000010 (16)"},
        {"Local0A=-1; LocalA=", true, 0xFFFFFFFF, "Local0A = 0xFFFFFFFF (-1)"},
        {"Local1= 5; Local2=Local1; Local2=", true, 5, "Local02 = 0x00000005 (5)"},
        {"Local3=4; Local3", true, kUntouched, "Local3 = 0x00000004 (4)"},
        {"Local2=Add(1,2)", true, 3, "Add (0x1, 0x2) = 0x00000003"},
        // The value of a command assigned to a local does not reach the hidden slot.
        {"Add(4,5); Local2=Sub(1,1); Result", true, 9, "Last result = 0x00000009"},
        {"Local2=Add(1,2); Result", true, 0, "Last result = 0x00000000"},
        {"RWEXIT", true, kUntouched, ""},
        {"Add(1FH,0)", true, 0x1F, "Add (0x1F, 0x0) = 0x0000001F"},
        {"Local10=1", false, kUntouched, kLocalsMessage},
        {"LocalG=1", false, kUntouched, kLocalsMessage},
        {"Local1 =1", false, kUntouched, kLocalsMessage},
        {"Local 1=1", false, kUntouched, kLocalsMessage},
        {"Local1=Local 5", false, kUntouched, "Unknown command!"},  // a command named LOCAL
        {"Local1=ZZ", false, kUntouched, "Command error!"},
        {"Local1=5=6", false, kUntouched, "Command error!"},
    });
}

// Local0A=1 then Add(Local0A,2) gives 3 in local 2 and in the run's result. The slot still holds
// 0x40 from the unassigned Add. Locals persist into the next Execute on the same interpreter, and
// a plain command updates the slot.
TEST_F(ScriptStatements, LocalAssignmentTargetsOnlyThatLocal) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Add(0x40,0); Local0A=1; Local2=Add(Local0A,2)", result));
    EXPECT_EQ(interpreter.GetValue(2), 3u);
    EXPECT_EQ(interpreter.GetValue(TInterpreter::kResultSlot), 0x40u);
    EXPECT_EQ(result, 3);
    ASSERT_TRUE(interpreter.Execute("Add(0x50,0)", result));
    EXPECT_EQ(interpreter.GetValue(TInterpreter::kResultSlot), 0x50u);
    EXPECT_EQ(interpreter.GetValue(2), 3u);
}

// An empty statement between separators fails and stops the script, so Add(2,2) never runs.
// Separators at either end are trimmed away. A lone unknown word gives "Command error!", while a
// word followed by anything, even the trailing blank of "Result()", gives "Unknown command!". Add
// needs two operands, and tokens beyond them are ignored.
TEST_F(ScriptStatements, ErrorsAndSeparators) {
    RunTable({
        {"Add(1,1);;Add(2,2)", false, 2, "Command error!"},  // the empty statement fails
        {"Add(1,1);;;", true, 2, "Add (0x1, 0x1) = 0x00000002"},
        {"  ;; Add(1,1)", true, 2, "Add (0x1, 0x1) = 0x00000002"},
        {"", true, kUntouched, ""},
        {"  ;;;  ", true, kUntouched, ""},
        {"Result X", false, kUntouched, "Unknown command!"},
        {"Result()", false, kUntouched, "Unknown command!"},  // a trailing blank makes it a command
        {"Foo", false, kUntouched, "Command error!"},
        {"Foo 1", false, kUntouched, "Unknown command!"},
        {"Add(1)", false, kUntouched, "parameter error!"},
        {"Add(1,ZZ)", false, kUntouched, "Operand format error."},
        {"Add(1,Local 5)", false, kUntouched, kLocalsMessage},
        {"Add(1,1,ZZ)", true, 2, "Add (0x1, 0x1) = 0x00000002"},  // extra tokens are ignored
        {"Add(\"1\",2)", true, 3, "Add (0x1, 0x2) = 0x00000003"},
        {"Local1=1; Foo 1; Local1=2; Local1=", false, kUntouched, "Unknown command!"},
        {"Add(7,0); Div(1,0)", false, 7, "Division by zero!"},
        {"Add(7,0); Mod(1,0)", false, 7, "Division by zero!"},
        {"BKIF1 RESULT", false, kUntouched, "Command error!"},  // prefixes need a command
        {"BKIF0 LOCAL1=5", false, kUntouched, "Command error!"},
        {"Logfile()", false, kUntouched, "parameter error!"},
    });
}

// Execution stops at the first failing statement. The effects of statements before it stay, and
// Local1=2 never runs.
TEST_F(ScriptStatements, FailureStopsTheScriptButKeepsEarlierEffects) {
    TInterpreter interpreter;
    int result = 0;
    EXPECT_FALSE(interpreter.Execute("Local1=1; Foo 1; Local1=2", result));
    EXPECT_EQ(interpreter.GetValue(1), 1u);
}

// All arithmetic is 32-bit and wraps. 0xFFFFFFFF+2 is 1, and 0x10001*0x10001 = 0x100020001 keeps
// 0x20001. Div and Mod are unsigned. The shift count acts modulo 32: 33 shifts by 1 and 32 by 0.
// Cmz gives 0xFFFFFFFF for 0 and 0 otherwise. Message formats differ: Or, Xor, Not, Shl and Shr
// pad operands to eight digits, while the others do not.
TEST_F(ScriptStatements, Arithmetic) {
    RunTable({
        {"Add(1,2,3)", true, 3, "Add (0x1, 0x2) = 0x00000003"},
        {"Add(0xFFFFFFFF,2)", true, 1, "Add (0xFFFFFFFF, 0x2) = 0x00000001"},
        {"Sub(0,1)", true, 0xFFFFFFFF, "Sub (0x0, 0x1) = 0xFFFFFFFF"},
        {"Mul(0x80000000,2)", true, 0, "Mul (0x80000000, 0x2) = 0x00000000"},
        {"Mul(0x10001,0x10001)", true, 0x20001, "Mul (0x10001, 0x10001) = 0x00020001"},
        {"Div(7,2)", true, 3, "Div (0x7, 0x2) = 0x00000003"},
        {"Div(-1,2)", true, 0x7FFFFFFF, "Div (0xFFFFFFFF, 0x2) = 0x7FFFFFFF"},  // unsigned
        {"Mod(7,2)", true, 1, "Mod (0x7, 0x2) = 0x00000001"},
        {"And(0xF0F0,0xFF00)", true, 0xF000, "And (0xF0F0, 0xFF00) = 0x0000F000"},
        {"Or(0xF0,0x0F)", true, 0xFF, "Or (0x000000F0, 0x0000000F) = 0x000000FF"},
        {"Xor(0xFF,0x0F)", true, 0xF0, "Xor (0x000000FF, 0x0000000F) = 0x000000F0"},
        {"Not(5)", true, 0xFFFFFFFA, "Not (0x00000005) = 0xFFFFFFFA"},
        {"Shl(1,33)", true, 2, "Shl (0x00000001, 0x00000021) = 0x00000002"},
        {"Shr(0x80000000,31)", true, 1, "Shr (0x80000000, 0x0000001F) = 0x00000001"},
        {"Shr(0x80000000,32)", true, 0x80000000, "Shr (0x80000000, 0x00000020) = 0x80000000"},
        {"Cmz(0)", true, 0xFFFFFFFF, "Complement Zero (0x0) = 0xFFFFFFFF"},
        {"Cmz(7)", true, 0, "Complement Zero (0x7) = 0x0"},
        {"Not()", false, kUntouched, "parameter error!"},  // "NOT  ": a command without operands
        {"Not(1) ", true, 0xFFFFFFFE, "Not (0x00000001) = 0xFFFFFFFE"},
    });
}

// BKIF0 stops the current run when its command's value is 0, and BKIF1 when it is nonzero. The run
// still succeeds, and the breaking command's value becomes the result. In the first row 0x24118086
// & 0xFF00FFFF = 0x24008086, and subtracting 0x24008086 leaves 0, so it breaks. In the second row
// 0x27008086 - 0x24008086 = 0x03000000, so there is no break. Inside Cmds, a break ends only the
// block.
TEST_F(ScriptBreaks, Table) {
    RunTable({
        // The masked identifier matches: the break fires and the last statement is skipped.
        {"Local0=0x24118086; Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x24008086)); "
         "Sub(Local0,0x26008086)",
         true, 0, "Command break"},
        {"Local0=0x27118086; Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x24008086)); "
         "Sub(Local0,0x26008086)",
         true, 0x01000000, "Sub (0x27008086, 0x26008086) = 0x01000000"},
        {"BkIf1(Add(0,1)); Add(5,5)", true, 1, "Command break"},
        {"BkIf1(Add(0,0)); Add(5,5)", true, 10, "Add (0x5, 0x5) = 0x0000000A"},
        {"BkIf0(Add(0,0)); Add(5,5)", true, 0, "Command break"},
        // A break ends only its run; a later statement's message replaces it.
        {"Cmds{BkIf1(Add(0,1)); Add(7,7)}; Add(2,2)", true, 4, "Add (0x2, 0x2) = 0x00000004"},
        {"Add(1,1); Cmds{BkIf1(Add(0,3)); Add(7,7)}", true, 3, "Command break"},
    });
}

// A block body follows "{" directly and ends at the first "}". A missing brace reports "CMDS miss
// '}'", and an empty body runs nothing. A blank before the brace turns CMDS into a command with
// operands. In the nested row, the first Add's result 2 is kept when the rest fails.
TEST_F(ScriptBlocks, Cmds) {
    RunTable({
        {"Cmds{Add(1,1); Add(2,2)}", true, 4, "Add (0x2, 0x2) = 0x00000004"},
        {"Cmds{Add(1,1)", false, kUntouched, "CMDS miss '}'"},
        {"Cmds{}", true, kUntouched, ""},
        // Blocks do not nest: the first "}" closes the outer body.
        {"Cmds{Add(1,1); Cmds{Add(2,2)}; Add(3,3)}", false, 2, "Unknown command!"},
        {"Cmds {Add(1,1)}", false, kUntouched, "Unknown command!"},  // no block without the brace
    });
}

// Each step multiplies Local0 by 10 and adds its digit, starting from 0 in a fresh interpreter.
// 1234 proves the order. The wait runs its body once because its count is 1 and 0xFFFF never
// matches.
TEST_F(ScriptBlocks, RunInOrder) {
    // Each step appends its digit to Local0: S1, WAIT{S2}, S3, CMDS{S4}.
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local0=Mul(Local0,10); Local0=Add(Local0,1); "
                                    "Wait{0xFFFF,1,Local0=Mul(Local0,10); Local0=Add(Local0,2)}; "
                                    "Local0=Mul(Local0,10); Local0=Add(Local0,3); "
                                    "Cmds{Local0=Mul(Local0,10); Local0=Add(Local0,4)}",
                                    result));
    EXPECT_EQ(interpreter.GetValue(0), 1234u);
}

// Wait{expected,count,body} reruns the body until the body's last value equals expected. Here
// Local0 reaches 2 on the second pass, so the result is 2 and there is no time-out.
TEST_F(ScriptBlocks, WaitUntilTheResultMatches) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local0=0; Wait{2,10,Local0=Add(Local0,1)}", result));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(interpreter.GetValue(0), 2u);
    EXPECT_FALSE(interpreter.WaitTimedOut());
}

// 0x99 never matches, so the body runs three times. Local0 ends at 3 and the result is 3+0x10 =
// 0x13. The time-out flag is cleared when each Execute starts, not by a later wait that matches.
TEST_F(ScriptBlocks, WaitThatNeverMatchesRunsCountPassesAndRecordsTheTimeOut) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local0=0; Wait{0x99,3,Local0=Add(Local0,1); Add(Local0,0x10)}", result));
    EXPECT_EQ(interpreter.GetValue(0), 3u);  // exactly count passes
    EXPECT_EQ(result, 0x13);                  // the last pass's value
    EXPECT_TRUE(interpreter.WaitTimedOut());

    // The record belongs to one run of a script.
    ASSERT_TRUE(interpreter.Execute("Add(1,1)", result));
    EXPECT_FALSE(interpreter.WaitTimedOut());
    // A later matching wait does not clear a time-out of the same run.
    ASSERT_TRUE(interpreter.Execute("Wait{9,2,Add(1,1)}; Wait{2,2,Add(1,1)}", result));
    EXPECT_TRUE(interpreter.WaitTimedOut());
    EXPECT_EQ(result, 2);
}

// Local1 = Local0-3 becomes 0 on the third pass. Or(Local1,0) passes that 0 to BkIf0, which ends
// the wait with result 0 and no time-out, so that pass's Add(Local0,0x100) is skipped.
TEST_F(ScriptBlocks, WaitBreakInTheThirdPass) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local0=0; Wait{0x99,10,Local0=Add(Local0,1); Local1=Sub(Local0,3); "
                                    "BkIf0(Or(Local1,0)); Add(Local0,0x100)}",
                                    result));
    EXPECT_EQ(interpreter.GetValue(0), 3u);
    EXPECT_EQ(result, 0);  // the breaking statement's value
    EXPECT_EQ(interpreter.GetMessage(), "Command break");
    EXPECT_FALSE(interpreter.WaitTimedOut());
}

// The body copies Local5 into Local1, breaks when bit value 4 is set, and otherwise yields
// Local1&2 to compare with 2. Status 2 matches on the first pass. Status 4 or 6 breaks with result
// 4. Status 0 yields 0 on every one of the 0x8000 passes and times out with result 0.
TEST_F(ScriptBlocks, RecipeStatusWait) {
    // The status wait of the recipes, with the status in Local1 instead of a port.
    struct Case {
        uint32_t status;
        uint32_t result;
        bool timedOut;
    };
    const Case cases[] = {{2, 2, false}, {4, 4, false}, {6, 4, false}, {0, 0, true}};
    for (const Case& c : cases) {
        TInterpreter interpreter;
        interpreter.SetValue(5, c.status);
        int result = 0x77;
        ASSERT_TRUE(interpreter.Execute("Wait{2,0x8000,Local1=Or(Local5,0); BkIf1(And(Local1,4)); And(Local1,2)}",
                                        result));
        EXPECT_EQ(static_cast<uint32_t>(result), c.result) << c.status;
        EXPECT_EQ(interpreter.WaitTimedOut(), c.timedOut) << c.status;
    }
}

// A count of 0 sets no pass limit, so only the break at 5000 (or 3000 for Loop) ends the block.
// Nothing is recorded as a time-out.
TEST_F(ScriptBlocks, CountZeroHasNoLimit) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute(
        "Local0=0; Wait{0x99,0,Local0=Add(Local0,1); Local1=Sub(Local0,5000); BkIf0(Or(Local1,0))}", result));
    EXPECT_EQ(interpreter.GetValue(0), 5000u);
    EXPECT_FALSE(interpreter.WaitTimedOut());
    ASSERT_TRUE(interpreter.Execute(
        "Local0=0; Loop{0,Local0=Add(Local0,1); Local1=Sub(Local0,3000); BkIf0(Or(Local1,0))}", result));
    EXPECT_EQ(interpreter.GetValue(0), 3000u);
}

// Here the expected value is Local5=3, so the wait stops at Local0=3, and Local7=4 gives the loop
// four passes.
TEST_F(ScriptBlocks, ExpectedAndCountMayBeLocals) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local5=3; Local6=10; Local0=0; Wait{Local5,Local6,Local0=Add(Local0,1)}; "
                                    "Local7=4; Local1=0; Loop{Local7,Local1=Add(Local1,1)}",
                                    result));
    EXPECT_EQ(interpreter.GetValue(0), 3u);
    EXPECT_EQ(interpreter.GetValue(1), 4u);
}

// Loop{count,body} runs the body count times whatever its values: 0x100 passes leave Local1 at
// 0x100. A last value of 0 does not end it early. A break ends only the loop, so the Add after it
// still runs and returns 4.
TEST_F(ScriptBlocks, Loop) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local1=0; Loop{0x100,Local1=Add(Local1,1)}; Local2=Local1; Local2=", result));
    EXPECT_EQ(result, 0x100);
    // A LOOP never looks at the result.
    ASSERT_TRUE(interpreter.Execute("Local1=0; Loop{5,Local1=Add(Local1,1); Add(0,0)}", result));
    EXPECT_EQ(interpreter.GetValue(1), 5u);
    EXPECT_FALSE(interpreter.WaitTimedOut());
    // A break leaves the loop after the fourth pass.
    ASSERT_TRUE(interpreter.Execute("Local0=0; Loop{10,Local0=Add(Local0,1); BkIf0(Sub(Local0,4))}; Add(Local0,0)",
                                    result));
    EXPECT_EQ(interpreter.GetValue(0), 4u);
    EXPECT_EQ(result, 4);
}

// A block needs an expected value, a count and a body, or a count and a body for Loop. "Wait{2 5}"
// fails without setting a message, so the earlier Add's message and result 2 remain. A failure
// inside a loop body stops the whole script. After a time-out with result 0, the stray "}" runs as
// its own statement and fails.
TEST_F(ScriptBlocks, MalformedBlocks) {
    RunTable({
        {"Wait{2}", false, kUntouched, "parameter error!"},
        {"Add(1,1); Wait{2 5}", false, 2, "Add (0x1, 0x1) = 0x00000002"},  // message left as it was
        {"Wait{2,5,Add(1,1)", false, kUntouched, "WAIT miss '}'"},
        {"Wait{ZZ,5,Add(1,1)}", false, kUntouched, "Operand format error."},
        {"Wait{2,ZZ,Add(1,1)}", false, kUntouched, "Operand format error."},
        {"Wait {0,5,Add(1,1)}", false, kUntouched, "Unknown command!"},
        {"Loop{5}", false, kUntouched, "parameter error!"},
        {"Loop{5,Add(1,1)", false, kUntouched, "LOOP miss '}'"},
        {"Loop{Local 5,Add(1,1)}", false, kUntouched, kLocalsMessage},
        {"Loop{2,Add(1,1); Foo 1}; Add(3,3)", false, 2, "Unknown command!"},
        {"Wait{1,2,Add(0,0)}}", false, 0, "Command error!"},  // the stray brace is a statement
    });
}

// Locals and the last result carry over between calls on one interpreter. Run returns only
// success, and GetLastResult reads the carried value, which an assignment leaves at 5. Result
// reads that carried 5, so the one-pass wait matches.
TEST_F(ScriptRun, LocalsAndTheLastResultCarryOver) {
    TInterpreter interpreter;
    int result = 0;
    ASSERT_TRUE(interpreter.Execute("Local3=9", result));
    ASSERT_TRUE(interpreter.Execute("Local3=", result));
    EXPECT_EQ(result, 9);

    EXPECT_TRUE(interpreter.Run("Add(2,3)"));
    EXPECT_EQ(interpreter.GetLastResult(), 5);
    EXPECT_TRUE(interpreter.Run("Local1=1"));
    EXPECT_EQ(interpreter.GetLastResult(), 5);
    EXPECT_TRUE(interpreter.Run("Wait{5,1,Result}"));  // compares against the carried result
    EXPECT_FALSE(interpreter.WaitTimedOut());
}

// Under the virtual clock, each Delay advances NowMs by exactly its operand. 10 + 3*0x100 = 778 ms
// in total here. The message prints the delay in unsigned decimal. Delay yields no result, and
// without an operand it reports "parameter error!".
TEST_F(ScriptRun, DelayRunsInVirtualTime) {
    testsupport::ScopedVirtualClock clock;
    TInterpreter interpreter;
    int result = kUntouched;
    uint64_t start = platform::NowMs();
    ASSERT_TRUE(interpreter.Execute("Delay(10)", result));
    EXPECT_EQ(platform::NowMs() - start, 10u);
    EXPECT_EQ(interpreter.GetMessage(), "Delay 10 ms");
    EXPECT_EQ(result, kUntouched);  // an action
    ASSERT_TRUE(interpreter.Execute("Loop{3,Delay 0x100}", result));
    EXPECT_EQ(platform::NowMs() - start, 10u + 3 * 0x100);
    ASSERT_TRUE(interpreter.Execute("Delay(0xFFFFFFFF)", result));
    EXPECT_EQ(interpreter.GetMessage(), "Delay 4294967295 ms");
    EXPECT_FALSE(interpreter.Execute("Delay()", result));
    EXPECT_EQ(interpreter.GetMessage(), "parameter error!");
}

// Working in a temporary folder lets the upper-cased relative names land there. A bare Logfile
// reports that none is set, or cancels the current one. A name opens the file and empties an
// existing one. A file that cannot be created still leaves the script successful, reports the
// error in the message and sets no log file.
TEST_F(ScriptRun, LogFile) {
    testsupport::TempDir dir;
    ScopedCwd cwd(dir.Path());
    testsupport::WriteFile(dir / "OLD.LOG", "old contents");

    TInterpreter interpreter;
    int result = kUntouched;
    ASSERT_TRUE(interpreter.Execute("Logfile", result));
    EXPECT_EQ(interpreter.GetMessage(), "Logfile is not set.");

    ASSERT_TRUE(interpreter.Execute("Logfile(old.log)", result));
    EXPECT_EQ(interpreter.GetMessage(), "Logfile = OLD.LOG");
    EXPECT_TRUE(interpreter.HasLogFile());
    EXPECT_EQ(testsupport::ReadFile(dir / "OLD.LOG"), "");  // emptied

    ASSERT_TRUE(interpreter.Execute("Logfile second.log", result));
    EXPECT_EQ(interpreter.GetMessage(), "Logfile = SECOND.LOG");
    EXPECT_EQ(access((dir / "SECOND.LOG").c_str(), F_OK), 0);

    ASSERT_TRUE(interpreter.Execute("Logfile", result));
    EXPECT_EQ(interpreter.GetMessage(), "Logfile is canceled.");
    EXPECT_FALSE(interpreter.HasLogFile());
    EXPECT_EQ(result, kUntouched);

    // A file that cannot be created costs the script nothing.
    ASSERT_TRUE(interpreter.Execute("Logfile nodir/x.log", result));
    EXPECT_EQ(interpreter.GetMessage(), "Logfile = NODIR/X.LOG - Create file error");
    EXPECT_FALSE(interpreter.HasLogFile());
}
