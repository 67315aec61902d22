#pragma once
// The parsed form of a hardware script: what the interpreter's text rules make
// of a script once (normalised text, blocks, statements, command words looked
// up, operand tokens classified), so every later run of the same text only
// walks it. A parsed script never changes after it is built and may be run by
// several interpreters on several threads at once.
//
// A script that takes a value (the SMBus access's "[x]" or appended value) is
// parsed once with a marker in the value's place. When the marker stands only
// where a whole operand does, the value is bound per run; anywhere else (glued
// to other text, inside a command word) the program says so and the caller
// runs the text with the value written in.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One operand as the language reads it, known before the run where it can be:
// a number, a local (read at run time), a text that fails as an operand (its
// failure message is given when a command takes it), or the bound value.
struct TScriptToken {
    enum class Kind : uint8_t { Number, Local, BadNumber, BadLocal, Bound };
    std::string_view text;  // the token as written (upper case)
    Kind kind = Kind::BadNumber;
    uint32_t value = 0;  // Number: the value; Local: the index
};

// The operand syntax: "LOCALn", or a number in one of the language's forms.
TScriptToken ClassifyOperand(std::string_view text);
// The index of "LOCALn..." (the hexadecimal digit between "LOCAL" and "="), or -1.
int ScriptLocalIndex(std::string_view text);
// The message of a local name whose index is no hexadecimal digit 0 to F.
const std::string& ScriptLocalsMessage();

// The operand tokens of the statement that runs: a view of its parsed tokens
// that commands take from, the first one first. Taking any other one copies
// what is left.
class TScriptTokenList {
public:
    void View(const std::vector<TScriptToken>& tokens) {
        data_ = tokens.data();
        size_ = tokens.size();
    }
    void Own(std::vector<TScriptToken> tokens) {
        own_ = std::move(tokens);
        View(own_);
    }
    void clear() { size_ = 0; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TScriptToken& operator[](size_t index) const { return data_[index]; }
    const TScriptToken* begin() const { return data_; }
    const TScriptToken* end() const { return data_ + size_; }
    void Remove(size_t index) {
        if (index == 0) {
            ++data_;
            --size_;
            return;
        }
        std::vector<TScriptToken> rest(begin(), end());
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(index));
        Own(std::move(rest));
    }

private:
    const TScriptToken* data_ = nullptr;
    size_t size_ = 0;
    std::vector<TScriptToken> own_;
};

// "WORD operand operand ...": the command split of one statement.
struct TScriptCommand {
    enum class Kind : uint8_t { Table, LogFile, NoBlank, Unknown };
    Kind kind = Kind::NoBlank;
    int command = -1;  // index into the interpreter's command table
    std::vector<TScriptToken> tokens;
};

struct TScriptStatement {
    enum class Kind : uint8_t {
        LocalRead,      // "LOCALn=": the local into the result
        LocalAssign,    // "LOCALn=operand"
        LocalCommand,   // "LOCALn=command": `operand` holds why the right side is no operand
        BreakIfZero,    // "BKIF0 command"
        BreakIfNonZero, // "BKIF1 command"
        Result,
        RwExit,
        Rdtsc,
        LogFileCancel,  // "LOGFILE" alone
        Command,
        Fail,           // fails with `failMessage` before doing anything
    };
    Kind kind = Kind::Fail;
    int local = 0;
    TScriptToken operand;
    TScriptCommand command;
    const char* failMessage = nullptr;
};

using TScriptStatements = std::vector<TScriptStatement>;

// A plain run, a block, or the point where the script's structure breaks.
struct TScriptSegment {
    enum class Kind : uint8_t { Run, Cmds, Wait, Loop, Fail };
    Kind kind = Kind::Run;
    TScriptStatements body;
    // WAIT: expected value and count; LOOP: the count in `first`. A part that
    // is missing from the text ends the script at that point (`failMessage`,
    // or none where the message stays as it was).
    bool hasFirst = false, hasCount = false, hasClose = false;
    TScriptToken first, count;
    const char* failMessage = nullptr;
};

class TScriptProgram {
public:
    // Looks a command word up in the interpreter's table: its index, or -1.
    using CommandLookup = int (*)(std::string_view word);
    // The marker that stands for a bound value while a script is parsed; a
    // byte that no normalising step touches and no recipe writes.
    static constexpr char kValueMarker = '\x7F';

    // A whole script as Execute runs it.
    static std::shared_ptr<const TScriptProgram> Parse(std::string_view script, CommandLookup lookup);
    // A script that takes a value, by the SMBus access's rule ("[x]" or appended).
    static std::shared_ptr<const TScriptProgram> ParseWithValue(std::string_view script, CommandLookup lookup);
    // A plain sequence of statements, and one statement (the interpreter's
    // RunStatements and ExecuteStatement).
    static std::shared_ptr<const TScriptProgram> ParseStatements(std::string_view text, CommandLookup lookup);
    static std::shared_ptr<const TScriptProgram> ParseStatement(std::string_view statement, CommandLookup lookup);

    const std::vector<TScriptSegment>& Segments() const { return segments_; }
    // ParseWithValue: the value can be bound per run. False also when the
    // script itself holds the marker byte.
    bool Bindable() const { return bindable_; }
    // Bytes the parsed form keeps, for the cache's bound.
    size_t Footprint() const { return footprint_; }

    // The script's whole-text preparation: trimmed, upper case, ",", "(" and
    // ")" as blanks, trailing ";" removed.
    static std::string Normalize(std::string_view text);
    // Leading blanks and separators off.
    static std::string TrimSeparators(std::string_view text);

private:
    class Parser;
    std::vector<TScriptSegment> segments_;
    std::deque<std::string> texts_;  // what the tokens' views point into
    bool bindable_ = false;
    size_t footprint_ = 0;
};
