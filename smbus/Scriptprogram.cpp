/*
 * Turns normalised script text into the segment, statement and token tree a TScriptProgram keeps,
 * so later runs only walk it. Each entry point builds a program and hands it to a Parser. Script
 * cuts the text into plain runs and CMDS, WAIT and LOOP blocks, Statements splits each body at
 * ';', Statement sorts one statement by its leading word, and Command and Operand classify its
 * parts. Every text a token or statement points at is first copied through Keep into the program's
 * deque, and Keep and Add add what they store to the footprint used for the cache bound.
 */
#include "smbus/Scriptprogram.h"

#include <algorithm>

#include "smbus/Scripthelpers.h"

namespace {

// Plain character pointers, so segments and statements can store them in failMessage without
// owning any text.
constexpr const char* kParameterError = "parameter error!";
constexpr const char* kCommandError = "Command error!";
constexpr const char* kUnknownCommand = "Unknown command!";

// The local index of "LOCALn..." (the text between "LOCAL" and "="), or -1.
int LocalIndexOf(std::string_view text) {
    // Without "LOCAL", the whole text up to '=' is read as the digits. Example: "LOCALA=5" leaves
    // "A", which gives 10; "LOCAL10" gives 0x10, which is 16 and so -1.
    size_t local = text.find("LOCAL");
    if (local != std::string_view::npos) text.remove_prefix(local + 5);
    text = text.substr(0, text.find('='));
    uint32_t value = 0;
    if (!ConvertHexDigits(text, value) || value >= 16) return -1;
    return static_cast<int>(value);
}

}  // namespace

const std::string& ScriptLocalsMessage() {
    // Built once and kept for the process, so statements may hold its c_str() in failMessage.
    static const std::string text =
        "Support 16 local variables only, i.e. Local# where # is in hex from 0 to " + FormatHex8(15).substr(2);
    return text;
}

int ScriptLocalIndex(std::string_view text) { return LocalIndexOf(text); }

TScriptToken ClassifyOperand(std::string_view text) {
    TScriptToken token;
    token.text = text;
    // A "LOCAL" prefix decides the kind by itself: a bad index makes BadLocal and is never tried
    // as a number.
    if (text.substr(0, 5) == "LOCAL") {
        int index = LocalIndexOf(text);
        token.kind = index < 0 ? TScriptToken::Kind::BadLocal : TScriptToken::Kind::Local;
        token.value = index < 0 ? 0 : static_cast<uint32_t>(index);
        return token;
    }
    // Text starting with "0X" skips the suffix reading, so a trailing "H" there is an ordinary
    // character to ConvertScriptInteger and not a hex marker.
    bool ok = text.substr(0, 2) == "0X" ? ConvertScriptInteger(text, token.value)
                                        : ConvertWithHexSuffix(text, token.value);
    token.kind = ok ? TScriptToken::Kind::Number : TScriptToken::Kind::BadNumber;
    if (!ok) token.value = 0;
    return token;
}

// The text rules of the language, applied once: each step cuts the text
// exactly as running it always did, and records what the run will do.
class TScriptProgram::Parser {
public:
    Parser(TScriptProgram& program, CommandLookup lookup, bool withValue)
        : program_(program), lookup_(lookup), withValue_(withValue) {}

    // Each pass takes at least one segment's text off the front. A block head is consumed by its
    // branch, and a plain run stops at the next block keyword, which cannot be at position 0
    // because head did not match it. A Fail segment or a false Block ends the parse and leaves the
    // rest unparsed.
    void Script(std::string text) {
        while (!text.empty()) {
            std::string_view head = std::string_view(text).substr(0, 5);
            TScriptSegment segment;
            if (head == "CMDS{") {
                // The first '}' anywhere closes the block, so braces do not nest; TextBetween
                // takes the body from the '{' at position 4 to that same '}'.
                size_t close = text.find('}');
                if (close == std::string::npos) {
                    segment.kind = TScriptSegment::Kind::Fail;
                    segment.failMessage = "CMDS miss '}'";
                    Add(std::move(segment));
                    return;
                }
                segment.kind = TScriptSegment::Kind::Cmds;
                segment.body = Statements(TextBetween(text, "{", "}"));
                text = TrimText(std::string_view(text).substr(close + 1));
                Add(std::move(segment));
            } else if (head == "WAIT{" || head == "LOOP{") {
                if (!Block(head == "WAIT{", text)) return;
            } else {
                size_t next = std::string::npos;
                // This is the earliest of the three keywords wherever it stands, even
                // mid-statement, so "A 1 WAIT{..." splits after "A 1". The text keeps the keyword
                // for the next pass.
                for (const char* keyword : {"CMDS{", "WAIT{", "LOOP{"}) next = std::min(next, text.find(keyword));
                std::string run;
                if (next == std::string::npos) {
                    run = std::move(text);
                    text.clear();
                } else {
                    run = TrimText(std::string_view(text).substr(0, next));
                    text.erase(0, next);
                }
                segment.kind = TScriptSegment::Kind::Run;
                segment.body = Statements(run);
                Add(std::move(segment));
            }
        }
    }

    TScriptStatements Statements(std::string_view source) {
        TScriptStatements statements;
        // Only leading separators go here, so an empty statement between two separators is still
        // made. Example: "A;;B" gives "A", then "" (a NoBlank command), then "B".
        std::string text = TrimSeparators(source);
        while (!text.empty()) {
            std::string statement;
            size_t separator = text.find(';');
            if (separator == std::string::npos) {
                statement = std::move(text);
                text.clear();
            } else {
                statement = TrimText(std::string_view(text).substr(0, separator));
                text = TrimText(std::string_view(text).substr(separator + 1));
            }
            statements.push_back(Statement(statement));
        }
        return statements;
    }

    TScriptStatement Statement(const std::string& source) {
        using Kind = TScriptStatement::Kind;
        TScriptStatement statement;
        // Kept first, so the views in the statement's tokens stay valid after `source` is gone.
        std::string_view text = Keep(source);
        std::string_view head = text.substr(0, 5);
        if (head == "LOCAL") {
            statement.local = LocalIndexOf(text);
            if (statement.local < 0) {
                statement.kind = Kind::Fail;
                statement.failMessage = ScriptLocalsMessage().c_str();
                statement.local = 0;
                return statement;
            }
            // Without '=', the whole statement is the right side: "LOCAL3" parses as LocalAssign
            // whose operand is LOCAL3 itself. An empty right side, as in "LOCAL3=", is a read.
            std::string_view right = text;
            if (text.find('=') != std::string_view::npos) right = Keep(TrimText(TextAfter(text, "=")));
            if (right.empty()) {
                statement.kind = Kind::LocalRead;
                return statement;
            }
            // A right side that fails as an operand is read as a command, and the failed token
            // stays in `operand`.
            statement.operand = Operand(right);
            if (statement.operand.kind == TScriptToken::Kind::BadNumber ||
                statement.operand.kind == TScriptToken::Kind::BadLocal) {
                statement.kind = Kind::LocalCommand;
                statement.command = Command(right);
            } else {
                statement.kind = Kind::LocalAssign;
            }
            return statement;
        }
        if (head == "BKIF0" || head == "BKIF1") {
            statement.kind = head == "BKIF0" ? Kind::BreakIfZero : Kind::BreakIfNonZero;
            // The command is whatever follows the five letters, trimmed, so a blank after BKIF0 or
            // BKIF1 is optional.
            statement.command = Command(Keep(TrimText(text.substr(5))));
            return statement;
        }
        if (text == "RESULT") {
            statement.kind = Kind::Result;
        } else if (text == "RWEXIT") {
            statement.kind = Kind::RwExit;
        } else if (head == "RDTSC") {
            statement.kind = Kind::Rdtsc;
        } else if (text == "LOGFILE") {
            statement.kind = Kind::LogFileCancel;
        } else {
            statement.kind = Kind::Command;
            statement.command = Command(text);
        }
        return statement;
    }

    int BoundTokens() const { return boundTokens_; }

private:
    // "WAIT{expected count body}" or "LOOP{count body}" at the start of `text`;
    // `text` keeps what follows. False: the script's structure ends here.
    bool Block(bool wait, std::string& text) {
        TScriptSegment segment;
        segment.kind = wait ? TScriptSegment::Kind::Wait : TScriptSegment::Kind::Loop;
        text = TrimText(std::string_view(text).substr(5));
        // The first operand ends at the first blank; when there is none, the segment fails with
        // the parameter error and hasFirst stays false.
        size_t blank = text.find(' ');
        if (blank == std::string::npos) {
            segment.failMessage = kParameterError;
            Add(std::move(segment));
            return false;
        }
        segment.hasFirst = true;
        segment.first = Operand(Keep(text.substr(0, blank)));
        text = TrimText(std::string_view(text).substr(blank + 1));
        if (wait) {
            blank = text.find(' ');
            if (blank == std::string::npos) {
                Add(std::move(segment));  // the message stays as it was
                return false;
            }
            segment.hasCount = true;
            segment.count = Operand(Keep(text.substr(0, blank)));
            text = TrimText(std::string_view(text).substr(blank + 1));
        }
        // Again the first '}' closes the block. Example: "LOOP{3 A 1;B 2}" gives first "3" and the
        // body statements "A 1" and "B 2".
        size_t close = text.find('}');
        if (close == std::string::npos) {
            segment.failMessage = wait ? "WAIT miss '}'" : "LOOP miss '}'";
            Add(std::move(segment));
            return false;
        }
        segment.hasClose = true;
        segment.body = Statements(TrimText(std::string_view(text).substr(0, close)));
        text = TrimText(std::string_view(text).substr(close + 1));
        Add(std::move(segment));
        return true;
    }

    TScriptCommand Command(std::string_view text) {
        TScriptCommand command;
        // No blank means no operands: a bare word such as "FOO" becomes NoBlank and is never
        // looked up.
        size_t blank = text.find(' ');
        if (blank == std::string_view::npos) {
            command.kind = TScriptCommand::Kind::NoBlank;
            return command;
        }
        std::string word = TrimText(text.substr(0, blank));
        // Operands are kept and classified before the word is checked, so LOGFILE commands carry
        // tokens too.
        for (std::string& token : SplitCommaText(TrimText(text.substr(blank + 1))))
            command.tokens.push_back(Operand(Keep(std::move(token))));
        if (word == "LOGFILE") {
            command.kind = TScriptCommand::Kind::LogFile;
            return command;
        }
        command.command = lookup_(word);
        command.kind = command.command < 0 ? TScriptCommand::Kind::Unknown : TScriptCommand::Kind::Table;
        return command;
    }

    TScriptToken Operand(std::string_view text) {
        // Only a token that is exactly the marker counts. A marker glued to other text falls
        // through to ClassifyOperand and is not counted, which is how ParseWithValue sees that the
        // value cannot be bound.
        if (withValue_ && text.size() == 1 && text[0] == kValueMarker) {
            ++boundTokens_;
            TScriptToken token;
            token.text = text;
            token.kind = TScriptToken::Kind::Bound;
            return token;
        }
        return ClassifyOperand(text);
    }

    std::string_view Keep(std::string text) {
        // A deque keeps earlier elements in place when one is appended, so views handed out before
        // stay valid.
        program_.footprint_ += text.size() + sizeof(std::string);
        return program_.texts_.emplace_back(std::move(text));
    }

    void Add(TScriptSegment segment) {
        // Each statement counts its own size and its command tokens; the token texts are already
        // counted by Keep.
        auto statementSize = [](const TScriptStatement& s) {
            return sizeof s + s.command.tokens.size() * sizeof(TScriptToken);
        };
        program_.footprint_ += sizeof segment;
        for (const TScriptStatement& s : segment.body) program_.footprint_ += statementSize(s);
        program_.segments_.push_back(std::move(segment));
    }

    TScriptProgram& program_;
    CommandLookup lookup_;
    bool withValue_;
    int boundTokens_ = 0;
};

std::shared_ptr<const TScriptProgram> TScriptProgram::Parse(std::string_view script, CommandLookup lookup) {
    auto program = std::make_shared<TScriptProgram>();
    Parser(*program, lookup, false).Script(Normalize(script));
    // Besides what the parser added, the footprint counts the program object and the script text.
    program->footprint_ += sizeof(TScriptProgram) + script.size();
    return program;
}

std::shared_ptr<const TScriptProgram> TScriptProgram::ParseWithValue(std::string_view script, CommandLookup lookup) {
    auto program = std::make_shared<TScriptProgram>();
    program->footprint_ += sizeof(TScriptProgram) + script.size();
    // A script that holds the marker itself cannot be told apart from its value.
    if (script.find(kValueMarker) != std::string_view::npos) return program;
    // The marker takes the value's place by the same rule a real value follows: every "[x]" is
    // replaced, or a blank and the marker are appended.
    std::string text = Normalize(ScriptWithValue(script, std::string_view(&kValueMarker, 1)));
    const auto markers = std::count(text.begin(), text.end(), kValueMarker);
    Parser parser(*program, lookup, true);
    parser.Script(std::move(text));
    // The program is bindable only if every marker in the text became a Bound token. Example: "SET
    // [x]" becomes "SET \x7F", with one marker and one Bound token. "SET A[x]" gives the token
    // "A\x7F", a BadNumber, so 0 of 1 and not bindable. A marker in a command word, or in text the
    // parse stopped before, is missed in the same way.
    program->bindable_ = parser.BoundTokens() == markers;
    return program;
}

std::shared_ptr<const TScriptProgram> TScriptProgram::ParseStatements(std::string_view text, CommandLookup lookup) {
    auto program = std::make_shared<TScriptProgram>();
    Parser parser(*program, lookup, false);
    // This single Run segment is built here rather than through Add, and the text is not passed
    // through Normalize, so the footprint counts only the kept texts.
    TScriptSegment segment;
    segment.body = parser.Statements(text);
    program->segments_.push_back(std::move(segment));
    return program;
}

std::shared_ptr<const TScriptProgram> TScriptProgram::ParseStatement(std::string_view statement,
                                                                     CommandLookup lookup) {
    auto program = std::make_shared<TScriptProgram>();
    Parser parser(*program, lookup, false);
    TScriptSegment segment;
    // The whole text is one statement, with no split at ';'.
    segment.body.push_back(parser.Statement(std::string(statement)));
    program->segments_.push_back(std::move(segment));
    return program;
}

std::string TScriptProgram::Normalize(std::string_view text) {
    // Upper case comes before the replacements, so keywords match in whatever case the script was
    // written.
    std::string out = AnsiUpperCase(TrimText(text));
    for (char& c : out) {
        if (c == ',' || c == '(' || c == ')') c = ' ';
    }
    while (!out.empty() && out.back() == ';') out.pop_back();
    return out;
}

std::string TScriptProgram::TrimSeparators(std::string_view text) {
    auto skipBlanks = [&] {
        while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ') text.remove_prefix(1);
    };
    // Only one run of ';' comes off between the blank skips: "; ;A" leaves ";A".
    skipBlanks();
    while (!text.empty() && text.front() == ';') text.remove_prefix(1);
    skipBlanks();
    return std::string(text);
}
