/*
 * Runs scripts of hardware-access commands: port and index/data port I/O, PCI configuration reads
 * and writes, physical-memory reads, writes, dumps and searches, 32-bit arithmetic, and MSR, PMC,
 * control-register, CPUID, TSC and delay commands. A script is parsed into a TScriptProgram taken
 * from memo_ or the shared TScriptCache, and RunProgram walks its segments. Each statement resets
 * the target slot and the break flags, then RunCommand calls the Commands() row the parser chose;
 * the row's arg packs the width, the PCIE flag, the match mode or the operator. Commands take
 * operand tokens from the front, store values in values_ at target_, append rows to lines_ within
 * rules_.maxOutputLines, and set message_, often through Later. All hardware access goes through
 * readWrite_.
 */
#include "smbus/Ioobject.h"

#include "platform/Text.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <string_view>
#include <unordered_map>

#include "core/Osversion.h"
#include "core/Readwrite.h"
#include "smbus/Scriptcache.h"
#include "smbus/Scripthelpers.h"

namespace {

// These are the fixed texts commands leave in message_ when they fail or break.
constexpr const char* kParameterError = "parameter error!";
constexpr const char* kFormatError = "Operand format error.";
constexpr const char* kCommandError = "Command error!";
constexpr const char* kCommandBreak = "Command break";
constexpr const char* kUnknownCommand = "Unknown command!";
constexpr const char* kCommandFail = "Command fail!";
// The ruler stands over BitString64's eight groups of eight bits joined by '-', 71 characters in
// all, so each bit number sits above its bit.
constexpr const char* kBitRuler64 = "63    56 55    48 47    40 39    32 31    24 23    16 15     8 7      0";
// This is the 32-bit ruler CmdCpuid writes above its four register rows.
constexpr const char* kCpuidRuler = "                 31    24 23    16 15     8 7      0";

// Dumps larger than this count as an allocation failure: a script cannot ask
// for gigabytes of memory and lines.
constexpr uint32_t kMaxDumpSize = 0x1000000;

// The PCI configuration mechanism's address port and its enable bit.
constexpr uint16_t kPciConfigAddress = 0xCF8;
// Bit 31 of a value written to the address port; CmdPortOut notes a PCI function only for writes
// with this bit set.
constexpr uint32_t kPciConfigEnable = 0x80000000u;

// Command row variants, packed into the table's argument.
constexpr unsigned kWidthMask = 0xFF;
// kPcie sits above the width byte: RPCIE16's 0x102 decodes to width 2 with the PCIE flag set.
constexpr unsigned kPcie = 0x100;

// Widths other than 1 and 2 print as 32-bit values.
std::string FormatByWidth(uint32_t value, unsigned width) {
    switch (width) {
        case 1: return FormatHex8(static_cast<uint8_t>(value));
        case 2: return FormatHex16(static_cast<uint16_t>(value));
        default: return FormatHex32(value);
    }
}

// Callers pass the offset already cut to a byte, so a PCIE offset of 0x104 appears as 0x04.
std::string PciLocation(uint8_t bus, uint8_t device, uint8_t function, uint8_t offset) {
    return FormatHexByte(bus) + "/" + FormatHexByte(device) + "/" + FormatHexByte(function) + "/" +
           FormatHexByte(offset);
}

// "Read PCI Bus/Dev/Fun/Offset 0x00/0x1F/0x03/0x20 = 0x0C01", made when the message is read.
struct PciMessage {
    // Handed to message_.Later, together with its arguments, by the PCI read and write commands.
    std::string operator()(const char* what, uint8_t bus, uint8_t device, uint8_t function, uint8_t offset,
                           uint32_t value, unsigned width) const {
        return std::string(what) + " Bus/Dev/Fun/Offset " + PciLocation(bus, device, function, offset) + " = " +
               FormatByWidth(value, width);
    }
};

// The order matters: the arithmetic message prints kAdd through kAnd in short hex, and kOr, kXor,
// kShr and kShl in full 32-bit hex.
enum Arithmetic : unsigned { kAdd, kSub, kMul, kDiv, kMod, kAnd, kOr, kXor, kNot, kShr, kShl, kCmz };

}  // namespace

// One table row: the script word, the member that runs it, and the arg passed to that member as
// its second parameter.
struct TInterpreter::CommandEntry {
    const char* word;
    bool (TInterpreter::*run)(int& result, unsigned arg);
    unsigned arg;
};

std::span<const TInterpreter::CommandEntry> TInterpreter::Commands() {
    // A row's position is the number CommandIndex returns and RunCommand uses to index this array.
    // If a word appeared twice, the map would keep only its first row.
    static const CommandEntry kCommands[] = {
        {"I", &TInterpreter::CmdPortIn, 1},
        {"I16", &TInterpreter::CmdPortIn, 2},
        {"I32", &TInterpreter::CmdPortIn, 4},
        {"O", &TInterpreter::CmdPortOut, 1},
        {"O16", &TInterpreter::CmdPortOut, 2},
        {"O32", &TInterpreter::CmdPortOut, 4},
        {"IID", &TInterpreter::CmdIndexIn, 1},
        {"IID16", &TInterpreter::CmdIndexIn, 2},
        {"IID32", &TInterpreter::CmdIndexIn, 4},
        {"OID", &TInterpreter::CmdIndexOut, 1},
        {"OID16", &TInterpreter::CmdIndexOut, 2},
        {"OID32", &TInterpreter::CmdIndexOut, 4},
        {"RPCI", &TInterpreter::CmdPciRead, 1},
        {"RPCI16", &TInterpreter::CmdPciRead, 2},
        {"RPCI32", &TInterpreter::CmdPciRead, 4},
        {"RPCIE", &TInterpreter::CmdPciRead, kPcie | 1},
        {"RPCIE16", &TInterpreter::CmdPciRead, kPcie | 2},
        {"RPCIE32", &TInterpreter::CmdPciRead, kPcie | 4},
        {"WPCI", &TInterpreter::CmdPciWrite, 1},
        {"WPCI16", &TInterpreter::CmdPciWrite, 2},
        {"WPCI32", &TInterpreter::CmdPciWrite, 4},
        {"WPCIE", &TInterpreter::CmdPciWrite, kPcie | 1},
        {"WPCIE16", &TInterpreter::CmdPciWrite, kPcie | 2},
        {"WPCIE32", &TInterpreter::CmdPciWrite, kPcie | 4},
        {"ERPCI", &TInterpreter::CmdPciReadBdf, 1},
        {"ERPCI16", &TInterpreter::CmdPciReadBdf, 2},
        {"ERPCI32", &TInterpreter::CmdPciReadBdf, 4},
        {"ERPCIE", &TInterpreter::CmdPciReadBdf, kPcie | 1},
        {"ERPCIE16", &TInterpreter::CmdPciReadBdf, kPcie | 2},
        {"ERPCIE32", &TInterpreter::CmdPciReadBdf, kPcie | 4},
        {"EWPCI", &TInterpreter::CmdPciWriteBdf, 1},
        {"EWPCI16", &TInterpreter::CmdPciWriteBdf, 2},
        {"EWPCI32", &TInterpreter::CmdPciWriteBdf, 4},
        {"EWPCIE", &TInterpreter::CmdPciWriteBdf, kPcie | 1},
        {"EWPCIE16", &TInterpreter::CmdPciWriteBdf, kPcie | 2},
        {"EWPCIE32", &TInterpreter::CmdPciWriteBdf, kPcie | 4},
        {"FPCI", &TInterpreter::CmdFindPci, PciMatch::Id},
        {"FPCICLASS", &TInterpreter::CmdFindPci, PciMatch::Class},
        {"R", &TInterpreter::CmdMemRead, 1},
        {"R16", &TInterpreter::CmdMemRead, 2},
        {"R32", &TInterpreter::CmdMemRead, 4},
        {"W", &TInterpreter::CmdMemWrite, 1},
        {"W16", &TInterpreter::CmdMemWrite, 2},
        {"W32", &TInterpreter::CmdMemWrite, 4},
        {"DMEM", &TInterpreter::CmdDumpMem, 0},
        {"FMEM", &TInterpreter::CmdFindMem, 0},
        {"ADD", &TInterpreter::CmdArithmetic, kAdd},
        {"SUB", &TInterpreter::CmdArithmetic, kSub},
        {"MUL", &TInterpreter::CmdArithmetic, kMul},
        {"DIV", &TInterpreter::CmdArithmetic, kDiv},
        {"MOD", &TInterpreter::CmdArithmetic, kMod},
        {"AND", &TInterpreter::CmdArithmetic, kAnd},
        {"OR", &TInterpreter::CmdArithmetic, kOr},
        {"XOR", &TInterpreter::CmdArithmetic, kXor},
        {"NOT", &TInterpreter::CmdArithmetic, kNot},
        {"SHR", &TInterpreter::CmdArithmetic, kShr},
        {"SHL", &TInterpreter::CmdArithmetic, kShl},
        {"CMZ", &TInterpreter::CmdArithmetic, kCmz},
        {"CPU", &TInterpreter::CmdCpu, 0},
        {"RDMSR", &TInterpreter::CmdRdmsr, 0},
        {"WRMSR", &TInterpreter::CmdWrmsr, 0},
        {"RDPMC", &TInterpreter::CmdRdpmc, 0},
        {"RDCR", &TInterpreter::CmdRdcr, 0},
        {"WRCR", &TInterpreter::CmdWrcr, 0},
        {"CPUID", &TInterpreter::CmdCpuid, 0},
        {"DELAY", &TInterpreter::CmdDelay, 0},
    };
    return kCommands;
}

int TInterpreter::CommandIndex(std::string_view word) {
    // Built once, on the first call. Its keys view the table's string literals, which live as long
    // as the program. Matching is exact; any other word gives -1.
    static const std::unordered_map<std::string_view, int> kByWord = [] {
        std::unordered_map<std::string_view, int> map;
        std::span<const CommandEntry> commands = Commands();
        for (size_t i = 0; i < commands.size(); ++i) map.emplace(commands[i].word, static_cast<int>(i));
        return map;
    }();
    auto it = kByWord.find(word);
    return it == kByWord.end() ? -1 : it->second;
}

TInterpreter::TInterpreter() : TIoObject(0) {}

TInterpreter::TInterpreter(const TScriptRules& rules) : TIoObject(0), rules_(rules) {}

TInterpreter::~TInterpreter() { CloseLogFile(); }

// Indexes 0 through kResultSlot are valid; a read outside that range gives 0, and a write outside
// it is dropped.
uint32_t TInterpreter::GetValue(int index) const {
    return index >= 0 && index <= kResultSlot ? values_[index] : 0;
}

void TInterpreter::SetValue(int index, uint32_t value) {
    if (index >= 0 && index <= kResultSlot) values_[index] = value;
}

// ---- Text preparation ----

std::string TInterpreter::Normalize(std::string_view text) { return TScriptProgram::Normalize(text); }

std::string TInterpreter::TrimSeparators(std::string_view text) { return TScriptProgram::TrimSeparators(text); }

// ---- Scripts, blocks and statements ----

namespace {

// These are the parsers handed to the caches; both resolve command words through CommandIndex.
std::shared_ptr<const TScriptProgram> ParsePlain(std::string_view script) {
    return TScriptProgram::Parse(script, &TInterpreter::CommandIndex);
}

std::shared_ptr<const TScriptProgram> ParseTakingValue(std::string_view script) {
    return TScriptProgram::ParseWithValue(script, &TInterpreter::CommandIndex);
}

}  // namespace

// Run and RunWith keep the result in lastResult_ for callers that pass no variable of their own.
bool TInterpreter::Run(const std::string& script) { return Execute(script, lastResult_); }

bool TInterpreter::RunWith(const std::string& script, int64_t value) { return ExecuteWith(script, value, lastResult_); }

// memo_, when set, replaces the shared cache; either one is asked for the plain form of this text,
// with ParsePlain as its parser.
bool TInterpreter::Execute(const std::string& script, int& result) {
    return RunProgram(memo_ != nullptr ? memo_->Get(TScriptCache::Form::Plain, script, &ParsePlain)
                                       : TScriptCache::Instance().Get(TScriptCache::Form::Plain, script, &ParsePlain),
                      result);
}

bool TInterpreter::ExecuteWith(const std::string& script, int64_t value, int& result) {
    std::shared_ptr<const TScriptProgram> program =
        memo_ != nullptr ? memo_->Get(TScriptCache::Form::WithValue, script, &ParseTakingValue)
                         : TScriptCache::Instance().Get(TScriptCache::Form::WithValue, script, &ParseTakingValue);
    // The value's text stands where the value goes: glued to other text it
    // can change a word or a token, so such a script runs with it written in
    // (a text made for this one run: not worth a place in the memo).
    std::string text = std::to_string(value);
    if (!program->Bindable())
        return RunProgram(
            TScriptCache::Instance().Get(TScriptCache::Form::Plain, ScriptWithValue(script, text), &ParsePlain),
            result);
    // Bound tokens now read as bound_.text and, when ConvertScriptInteger accepted that text, as
    // bound_.value; when it did not, EvalToken reports a format error for them.
    bound_.text = std::move(text);
    bound_.valid = ConvertScriptInteger(bound_.text, bound_.value);
    return RunProgram(std::move(program), result);
}

// Each run starts with no output lines and no wait timeout. Segments run in order, and the first
// one that fails ends the run with false. A break ends only the segment it happens in, so the next
// segment still runs.
bool TInterpreter::RunProgram(std::shared_ptr<const TScriptProgram> program, int& result) {
    lines_.clear();
    waitTimedOut_ = false;
    // Held while tokens may still point into it.
    program_ = std::move(program);
    for (const TScriptSegment& segment : program_->Segments()) {
        switch (segment.kind) {
            case TScriptSegment::Kind::Run:
                if (!RunStatements(segment.body, result)) return false;
                break;
            case TScriptSegment::Kind::Cmds:
                if (!RunStatements(segment.body, result)) return false;
                if (BreakCondition(result)) message_ = kCommandBreak;
                break;
            case TScriptSegment::Kind::Wait:
            case TScriptSegment::Kind::Loop:
                if (!RunBlock(segment, result)) return false;
                break;
            case TScriptSegment::Kind::Fail:
                message_ = segment.failMessage;
                return false;
        }
    }
    return true;
}

// A WAIT or LOOP block; the parts the text lacks end the script where the
// block would have read them.
bool TInterpreter::RunBlock(const TScriptSegment& block, int& result) {
    const bool wait = block.kind == TScriptSegment::Kind::Wait;
    if (!block.hasFirst) {
        message_ = block.failMessage;
        return false;
    }
    // For WAIT, first is the awaited result and a count follows; for LOOP, first is the count
    // itself.
    uint32_t first = 0;
    if (!EvalToken(block.first, first)) return false;
    if (wait) {
        waitExpected_ = first;
        if (!block.hasCount) return false;  // the message stays as it was
        if (!EvalToken(block.count, blockCount_)) return false;
    } else {
        blockCount_ = first;
    }
    // A count of 0 sets no limit: the block runs until a break or, for WAIT, until the awaited
    // result.
    forever_ = blockCount_ == 0;
    // The closing part is checked only after the operands are evaluated, so a bad operand's
    // message takes precedence over the missing close.
    if (!block.hasClose) {
        message_ = block.failMessage;
        return false;
    }

    bool ranOut = true;
    while (forever_ || blockCount_ != 0) {
        if (!RunStatements(block.body, result)) return false;
        // RunStatements returns true on a break with the breaking statement's flags still set, so
        // this check sees the same break and leaves the block.
        if (BreakCondition(result)) {
            message_ = kCommandBreak;
            ranOut = false;
            break;
        }
        if (wait && static_cast<uint32_t>(result) == waitExpected_) {
            ranOut = false;
            break;
        }
        // The count still drops while forever_ is set; it wraps below zero, but only forever_
        // controls the loop then.
        --blockCount_;
    }
    // Only a WAIT whose count ran out without a match or a break records a timeout. With count 3
    // and the awaited result never seen, the body runs three times and waitTimedOut_ is set.
    if (wait && ranOut) waitTimedOut_ = true;
    return true;
}

// The flags are the ones the last RunStatement set, so only the prefixed statement's result is
// tested.
bool TInterpreter::BreakCondition(int result) const {
    return (breakIfZero_ && result == 0) || (breakIfNonZero_ && result != 0);
}

// Parses the text anew on each call, bypassing the caches, and keeps the program in program_ while
// its tokens are in use.
bool TInterpreter::RunStatements(const std::string& text, int& result) {
    std::shared_ptr<const TScriptProgram> program = TScriptProgram::ParseStatements(text, &CommandIndex);
    program_ = program;
    return RunStatements(program->Segments().front().body, result);
}

bool TInterpreter::RunStatements(const TScriptStatements& statements, int& result) {
    for (const TScriptStatement& statement : statements) {
        // tokens_ is cleared before and after each statement, so no statement sees another's
        // leftover operands.
        tokens_.clear();
        bool ok = RunStatement(statement, result);
        tokens_.clear();
        if (!ok) return false;
        // A break skips the remaining statements but counts as success; the caller decides what
        // else it ends.
        if (BreakCondition(result)) {
            message_ = kCommandBreak;
            return true;
        }
    }
    return true;
}

// Runs one statement, parsed on each call, through the same prelude as a script's statements.
bool TInterpreter::ExecuteStatement(const std::string& statement, int& result) {
    std::shared_ptr<const TScriptProgram> program = TScriptProgram::ParseStatement(statement, &CommandIndex);
    program_ = program;
    return RunStatement(program->Segments().front().body.front(), result);
}

// The prelude: locals, prefixes, RESULT, RWEXIT, RDTSC and LOGFILE, then the command.
bool TInterpreter::RunStatement(const TScriptStatement& statement, int& result) {
    using Kind = TScriptStatement::Kind;
    // Each statement starts out writing to the result slot with no break test; the cases below
    // change that for this statement only.
    target_ = kResultSlot;
    breakIfZero_ = false;
    breakIfNonZero_ = false;
    switch (statement.kind) {
        case Kind::LocalRead: {
            const int index = statement.local;
            target_ = index;
            // A local read sets result but stores nothing into values_.
            result = static_cast<int>(values_[index]);
            message_.Later([](int index, uint32_t value) {
                return "Local" + FormatHex8(static_cast<uint8_t>(index)).substr(2) + " = " + FormatHexDec32(value);
            }, index, values_[index]);
            return true;
        }
        case Kind::LocalAssign: {
            const int index = statement.local;
            target_ = index;
            uint32_t value = 0;
            if (!EvalToken(statement.operand, value)) {
                // Only a bound value can fail here; its text is then a command without operands.
                message_ = kCommandError;
                return false;
            }
            // An assignment changes only the local; result keeps its earlier value.
            values_[index] = value;
            message_.Later([](int index, uint32_t value) {
                return "Local" + FormatHex32Short(static_cast<uint32_t>(index)).substr(2) + " = " +
                       FormatHexDec32(value);
            }, index, value);
            return true;
        }
        case Kind::LocalCommand: {
            // With target_ on the local, the command's StoreValue writes there instead of the
            // result slot, and result still receives the value.
            target_ = statement.local;
            uint32_t ignored = 0;
            EvalToken(statement.operand, ignored);  // its message, which the command's replaces
            return RunCommand(statement.command, result);
        }
        case Kind::BreakIfZero:
            breakIfZero_ = true;
            return RunCommand(statement.command, result);
        case Kind::BreakIfNonZero:
            breakIfNonZero_ = true;
            return RunCommand(statement.command, result);
        case Kind::Result:
            // The result slot changes only through StoreValue calls made with the default target.
            result = static_cast<int>(values_[kResultSlot]);
            message_.Later([](uint32_t value) { return "Last result = " + FormatHex32(value); },
                           values_[kResultSlot]);
            return true;
        case Kind::RwExit:
            // RWEXIT does nothing here; the statements after it still run.
            return true;
        case Kind::Rdtsc:
            return CmdRdtsc(result, 0);
        case Kind::LogFileCancel:
            // Cancelling succeeds either way; the message tells whether a log file was open.
            if (logFile_ != nullptr) {
                CloseLogFile();
                message_ = "Logfile is canceled.";
            } else {
                message_ = "Logfile is not set.";
            }
            return true;
        case Kind::Command:
            return RunCommand(statement.command, result);
        case Kind::Fail:
            break;
    }
    // Fail statements leave the message the parser recorded.
    message_ = statement.failMessage;
    return false;
}

// The command word, looked up when the script was parsed, with its operand tokens.
bool TInterpreter::RunCommand(const TScriptCommand& command, int& result) {
    // NoBlank and Unknown fail before any operand is taken; Unknown still views its tokens, so
    // GetTokens returns them afterwards.
    switch (command.kind) {
        case TScriptCommand::Kind::NoBlank:
            message_ = kCommandError;
            return false;
        case TScriptCommand::Kind::Unknown:
            tokens_.View(command.tokens);
            message_ = kUnknownCommand;
            return false;
        case TScriptCommand::Kind::LogFile:
            tokens_.View(command.tokens);
            // LOGFILE's one string operand names the file. The open file is closed before the new
            // one opens, and a failed open is reported in the message without failing the
            // statement.
            if (!TakeStrOperands(1)) return false;
            message_ = "Logfile = " + strOperands_[0];
            CloseLogFile();
            if (!OpenLogFile()) message_ += " - Create file error";
            return true;
        case TScriptCommand::Kind::Table:
            break;
    }
    tokens_.View(command.tokens);
    // Table commands index Commands() with the parser's number and call the row's member with the
    // row's arg.
    const CommandEntry& entry = Commands()[static_cast<size_t>(command.command)];
    return (this->*entry.run)(result, entry.arg);
}

// A bound value's token reads as its text would.
std::string_view TInterpreter::TextOf(const TScriptToken& token) const {
    return token.kind == TScriptToken::Kind::Bound ? std::string_view(bound_.text) : token.text;
}

// target_ chooses the slot, which is the result slot unless a local prefix redirected it. result
// gets the same bits as an int, so 0xFFFFFFFF reads back as -1.
void TInterpreter::StoreValue(uint32_t value, int& result) {
    values_[target_] = value;
    result = static_cast<int>(value);
}

// Held open and never written, as a marker that logging was asked for.
bool TInterpreter::OpenLogFile() {
    // Uses the name TakeStrOperands has just put in strOperands_[0]. Backslashes become slashes,
    // and "wb" empties an existing file.
    std::string name = strOperands_[0];
    std::replace(name.begin(), name.end(), '\\', '/');
    logFile_ = std::fopen(name.c_str(), "wb");
    return logFile_ != nullptr;
}

void TInterpreter::CloseLogFile() {
    if (logFile_ != nullptr) std::fclose(logFile_);
    logFile_ = nullptr;
}

bool TInterpreter::ReadFails(const std::string& what, bool registers) {
    // Both flags are set before the rule is checked and stay set; registerRequestFailed_ only ever
    // turns on, and memory reads pass false for it.
    requestFailed_ = true;
    registerRequestFailed_ = registerRequestFailed_ || registers;
    // Returning false lets the caller carry on with its starting value of 0, as if the read had
    // returned it.
    if (!rules_.failedReadStops) return false;
    message_ = what + " - request failed!";
    return true;
}

bool TInterpreter::RoomForLines(size_t count) {
    // Written so no subtraction can wrap. With a limit of 1000 and 999 lines, asking for 2 tests
    // 999 <= 998 and is refused; a count above the limit is refused before any subtraction.
    if (count <= rules_.maxOutputLines && lines_.size() <= rules_.maxOutputLines - count) return true;
    message_ = "Output limit of " + std::to_string(rules_.maxOutputLines) + " lines reached!";
    return false;
}

// ---- Operands ----

void TInterpreter::SetTokens(std::vector<std::string> tokens) {
    // The strings live in ownTokens_, while tokens_ takes their classified forms and drops
    // whatever it held before.
    ownTokens_ = std::move(tokens);
    std::vector<TScriptToken> classified;
    for (const std::string& token : ownTokens_) classified.push_back(ClassifyOperand(token));
    tokens_.Own(std::move(classified));
}

std::vector<std::string> TInterpreter::GetTokens() const {
    std::vector<std::string> texts;
    // Bound tokens give the bound text, so the list reads as if the value had been written into
    // the script.
    for (const TScriptToken& token : tokens_) texts.emplace_back(TextOf(token));
    return texts;
}

bool TInterpreter::TakeNumOperands(int count) {
    if (static_cast<int>(tokens_.size()) < count) {
        message_ = kParameterError;
        return false;
    }
    // Takes token 0 each time: every take removes its token, so slot 1 gets what was the second
    // token. Tokens beyond count stay for the command.
    for (int slot = 0; slot < count; ++slot) {
        if (!TakeNumOperand(0, slot)) return false;
    }
    return true;
}

// The token is removed only when it evaluates, so a failed optional take leaves it in place for a
// later string operand, as in CmdDumpMem.
bool TInterpreter::TakeNumOperand(int tokenIndex, int slot) {
    if (tokenIndex < 0 || tokenIndex >= static_cast<int>(tokens_.size()) || slot < 0 || slot >= kOperandSlots) {
        message_ = kParameterError;
        return false;
    }
    if (!EvalToken(tokens_[static_cast<size_t>(tokenIndex)], numOperands_[slot])) return false;
    tokens_.Remove(static_cast<size_t>(tokenIndex));
    return true;
}

bool TInterpreter::TakeStrOperands(int count) {
    if (static_cast<int>(tokens_.size()) < count) {
        message_ = kParameterError;
        return false;
    }
    for (int slot = 0; slot < count; ++slot) {
        if (!TakeStrOperand(0, slot)) return false;
    }
    return true;
}

bool TInterpreter::TakeStrOperand(int tokenIndex, int slot) {
    if (tokenIndex < 0 || tokenIndex >= static_cast<int>(tokens_.size()) || slot < 0 || slot >= kOperandSlots) {
        message_ = kParameterError;
        return false;
    }
    // Taken as text without evaluation, so any token, including a number, can serve as a string
    // operand.
    strOperands_[slot] = TextOf(tokens_[static_cast<size_t>(tokenIndex)]);
    tokens_.Remove(static_cast<size_t>(tokenIndex));
    return true;
}

bool TInterpreter::HasToken(std::string_view text) const {
    // Looks without taking. In FMEM the first five tokens are then taken as four numbers and a
    // pattern, so the flag must come after the pattern.
    return std::any_of(tokens_.begin(), tokens_.end(), [&](const TScriptToken& token) { return TextOf(token) == text; });
}

bool TInterpreter::EvalOperand(const std::string& text, uint32_t& value) {
    return EvalToken(ClassifyOperand(text), value);
}

// A Number token carries the value found at parse time, and a Local token reads the local's
// current value. BadLocal defers the locals message, while a bad number and a Bound token whose
// text did not convert both fall through to the format error.
bool TInterpreter::EvalToken(const TScriptToken& token, uint32_t& value) {
    switch (token.kind) {
        case TScriptToken::Kind::Number:
            value = token.value;
            return true;
        case TScriptToken::Kind::Local:
            value = values_[token.value];
            return true;
        case TScriptToken::Kind::BadLocal:
            message_.Later([] { return ScriptLocalsMessage(); });
            return false;
        case TScriptToken::Kind::BadNumber:
            break;
        case TScriptToken::Kind::Bound:
            if (!bound_.valid) break;
            value = bound_.value;
            return true;
    }
    // A local assignment whose right side is a command tries it as an operand
    // first, so this message is mostly replaced at once.
    message_.Later([] { return std::string(kFormatError); });
    return false;
}

bool TInterpreter::ParseLocalIndex(const std::string& text, int& index) {
    // A text that names no local leaves index unchanged and sets the locals message at once.
    int found = ScriptLocalIndex(text);
    if (found < 0) {
        message_ = ScriptLocalsMessage();
        return false;
    }
    index = found;
    return true;
}

bool TInterpreter::CheckRange(uint32_t value, uint32_t maximum) {
    // The maximum is inclusive: a port of 0x10000 fails with the range message for 0xFFFF.
    if (value <= maximum) return true;
    message_ = "Operand range is 0 to " + FormatHex32Short(maximum) + "!";
    return false;
}

bool TInterpreter::CheckPciRange() {
    // Bus up to 0xFF, device up to 0x1F, function up to 7 and offset up to 0xFF. Both the plain
    // and the PCIE words check this, so only the BDF words pass an offset above 0xFF.
    return CheckRange(numOperands_[0], 0xFF) && CheckRange(numOperands_[1], 0x1F) &&
           CheckRange(numOperands_[2], 7) && CheckRange(numOperands_[3], 0xFF);
}

bool TInterpreter::ParseByteList(const std::string& text, uint8_t* buffer, int& count) {
    // Each comma-separated item must convert and be at most 0xFF. A 257th item fails, which
    // matches the 256-byte buffers callers pass, and an empty list gives false.
    std::vector<std::string> tokens = SplitCommaText(text);
    count = 0;
    for (const std::string& token : tokens) {
        uint32_t value = 0;
        if (count >= 256 || !ConvertWithHexSuffix(token, value) || value > 0xFF) return false;
        buffer[count++] = static_cast<uint8_t>(value);
    }
    return count > 0;
}

// ---- Bit patterns ----

std::string TInterpreter::BitString8(uint8_t value) {
    // The most significant bit comes first: 0xA5 gives "10100101".
    std::string out(8, '0');
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (0x80 >> bit)) out[static_cast<size_t>(bit)] = '1';
    }
    return out;
}

std::string TInterpreter::BitString16(uint16_t value) {
    // The wider forms join byte groups with '-', so the 64-bit form is 71 characters, the width of
    // kBitRuler64.
    return BitString8(static_cast<uint8_t>(value >> 8)) + "-" + BitString8(static_cast<uint8_t>(value));
}

std::string TInterpreter::BitString32(uint32_t value) {
    return BitString16(static_cast<uint16_t>(value >> 16)) + "-" + BitString16(static_cast<uint16_t>(value));
}

std::string TInterpreter::BitString64(uint64_t value) {
    return BitString32(static_cast<uint32_t>(value >> 32)) + "-" + BitString32(static_cast<uint32_t>(value));
}

void TInterpreter::AddBitPattern(std::vector<std::string>& lines, uint64_t value) {
    // Adds two lines, which the MSR, PMC and CR commands reserve with RoomForLines(2) before doing
    // anything.
    lines.emplace_back(kBitRuler64);
    lines.push_back(BitString64(value));
}

// ---- Ports ----

bool TInterpreter::CmdPortIn(int& result, unsigned width) {
    // The port may be 0 to 0xFFFF, and the table row's width goes straight to the read.
    if (!TakeNumOperands(1) || !CheckRange(numOperands_[0], 0xFFFF)) return false;
    uint16_t port = static_cast<uint16_t>(numOperands_[0]);
    uint32_t value = 0;
    if (!readWrite_->TryReadPort(port, width, &value) && ReadFails("In Port " + FormatHex16Short(port), true))
        return false;
    StoreValue(value, result);
    message_.Later([](uint16_t port, uint32_t value, unsigned width) {
        return "In Port " + FormatHex16Short(port) + " = " + FormatByWidth(value, width);
    }, port, value, width);
    return true;
}

bool TInterpreter::CmdPortOut(int& /*result*/, unsigned width) {
    if (!TakeNumOperands(2) || !CheckRange(numOperands_[0], 0xFFFF)) return false;
    uint16_t port = static_cast<uint16_t>(numOperands_[0]);
    uint32_t value = numOperands_[1];
    // The value is masked to the width before writing, so the message shows what was actually
    // written.
    if (width == 1) {
        value &= 0xFF;
        readWrite_->WritePortByte(port, static_cast<uint8_t>(value));
    } else if (width == 2) {
        value &= 0xFFFF;
        readWrite_->WritePortWord(port, static_cast<uint16_t>(value));
    } else {
        // Writing 0x80012300 to 0xCF8 notes bits 8 to 23, 0x0123, which is bus 1, device 4,
        // function 3.
        readWrite_->WritePortDword(port, value);
        // The configuration address register: the next access of 0xCFC reaches this function.
        if (port == kPciConfigAddress && (value & kPciConfigEnable) != 0)
            NotePciFunction(static_cast<PciBdf>((value >> 8) & 0xFFFF));
    }
    // Output commands leave result and the value slots unchanged.
    message_.Later([](uint16_t port, uint32_t value, unsigned width) {
        return "Out port " + FormatHex16Short(port) + " = " + FormatByWidth(value, width);
    }, port, value, width);
    return true;
}

// ---- Index/data port pairs ----

bool TInterpreter::CmdIndexIn(int& result, unsigned width) {
    // The index and data ports may be up to 0xFFFF and the register index up to 0xFF; the read's
    // width is the table row's.
    if (!TakeNumOperands(3) || !CheckRange(numOperands_[0], 0xFFFF) || !CheckRange(numOperands_[1], 0xFFFF) ||
        !CheckRange(numOperands_[2], 0xFF))
        return false;
    uint16_t indexPort = static_cast<uint16_t>(numOperands_[0]);
    uint16_t dataPort = static_cast<uint16_t>(numOperands_[1]);
    uint8_t index = static_cast<uint8_t>(numOperands_[2]);
    uint32_t value = 0;
    if (!readWrite_->TryReadIndex(indexPort, dataPort, index, width, &value) &&
        ReadFails("In Index/Data/Offset " + FormatHex16Short(indexPort) + "/" + FormatHex16Short(dataPort) + "/" +
                  FormatHexByte(index),
                  true))
        return false;
    StoreValue(value, result);
    message_.Later([](uint16_t indexPort, uint16_t dataPort, uint8_t index, uint32_t value, unsigned width) {
        return "In Index/Data/Offset " + FormatHex16Short(indexPort) + "/" + FormatHex16Short(dataPort) + "/" +
               FormatHexByte(index) + " = " + FormatByWidth(value, width);
    }, indexPort, dataPort, index, value, width);
    return true;
}

bool TInterpreter::CmdIndexOut(int& /*result*/, unsigned width) {
    if (!TakeNumOperands(4) || !CheckRange(numOperands_[0], 0xFFFF) || !CheckRange(numOperands_[1], 0xFFFF) ||
        !CheckRange(numOperands_[2], 0xFF))
        return false;
    uint16_t indexPort = static_cast<uint16_t>(numOperands_[0]);
    uint16_t dataPort = static_cast<uint16_t>(numOperands_[1]);
    uint8_t index = static_cast<uint8_t>(numOperands_[2]);
    // The value operand has no range check; it is masked to the width below.
    uint32_t value = numOperands_[3];
    if (width == 1) {
        value &= 0xFF;
        readWrite_->WriteIndexByte(indexPort, dataPort, index, static_cast<uint8_t>(value));
    } else if (width == 2) {
        value &= 0xFFFF;
        readWrite_->WriteIndexWord(indexPort, dataPort, index, static_cast<uint16_t>(value));
    } else {
        // Least significant byte first, the register number wrapping at 8 bits.
        for (unsigned i = 0; i < 4; ++i) {
            // Index 0xFE with 0x11223344 writes 0x44 to 0xFE, 0x33 to 0xFF, 0x22 to 0x00 and 0x11
            // to 0x01.
            readWrite_->WriteIndexByte(indexPort, dataPort, static_cast<uint8_t>(index + i),
                                       static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    message_.Later([](uint16_t indexPort, uint16_t dataPort, uint8_t index, uint32_t value, unsigned width) {
        return "Out Index/Data/Offset " + FormatHex16Short(indexPort) + "/" + FormatHex16Short(dataPort) + "/" +
               FormatHexByte(index) + " = " + FormatByWidth(value, width);
    }, indexPort, dataPort, index, value, width);
    return true;
}

// ---- PCI configuration ----

void TInterpreter::NotePciFunction(uint16_t bdf) {
    // pciRead_ lists each function a script touched once, in order of first touch; kPciBdfNone is
    // never added.
    if (bdf == kPciBdfNone) return;
    if (std::find(pciRead_.begin(), pciRead_.end(), bdf) == pciRead_.end()) pciRead_.push_back(bdf);
}

// Both PCI read forms: one read, its failure or its value and message.
bool TInterpreter::ReadPciValue(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                                bool pcie, int& result) {
    uint32_t value = 0;
    // The function is noted before the read, so it is listed even when its read fails.
    NotePciFunction(MakePciBdf(bus, device, function));
    const bool read = pcie ? readWrite_->TryReadPcie(bus, device, function, offset, width, &value)
                           : readWrite_->TryReadPci(bus, device, function, offset, width, &value);
    if (!read && ReadFails(std::string(pcie ? "Read PCIE" : "Read PCI") + " Bus/Dev/Fun/Offset " +
                           PciLocation(bus, device, function, static_cast<uint8_t>(offset)),
                           true))
        return false;
    StoreValue(value, result);
    message_.Later(PciMessage{}, pcie ? "Read PCIE" : "Read PCI", bus, device, function, static_cast<uint8_t>(offset),
                   value, width);
    return true;
}

bool TInterpreter::CmdPciRead(int& result, unsigned arg) {
    if (!TakeNumOperands(4) || !CheckPciRange()) return false;
    const unsigned width = arg & kWidthMask;
    const bool pcie = (arg & kPcie) != 0;
    uint8_t bus = static_cast<uint8_t>(numOperands_[0]);
    uint8_t device = static_cast<uint8_t>(numOperands_[1]);
    uint8_t function = static_cast<uint8_t>(numOperands_[2]);
    uint16_t offset = static_cast<uint16_t>(numOperands_[3]);
    return ReadPciValue(bus, device, function, offset, width, pcie, result);
}

// The PCIE words write through the same PCI operations; only their message differs.
bool TInterpreter::CmdPciWrite(int& /*result*/, unsigned arg) {
    // PCI writes note no function in pciRead_; only reads, FPCI and the address-port write do.
    if (!TakeNumOperands(5) || !CheckPciRange()) return false;
    const unsigned width = arg & kWidthMask;
    uint8_t bus = static_cast<uint8_t>(numOperands_[0]);
    uint8_t device = static_cast<uint8_t>(numOperands_[1]);
    uint8_t function = static_cast<uint8_t>(numOperands_[2]);
    uint16_t offset = static_cast<uint16_t>(numOperands_[3]);
    uint32_t value = numOperands_[4];
    if (width == 1) {
        value &= 0xFF;
        readWrite_->WritePciByte(bus, device, function, offset, static_cast<uint8_t>(value));
    } else if (width == 2) {
        value &= 0xFFFF;
        readWrite_->WritePciWord(bus, device, function, offset, static_cast<uint16_t>(value));
    } else {
        readWrite_->WritePciDword(bus, device, function, offset, value);
    }
    message_.Later(PciMessage{}, (arg & kPcie) ? "Write PCIE" : "Write PCI", bus, device, function,
                   static_cast<uint8_t>(offset), value, width);
    return true;
}

bool TInterpreter::CmdPciReadBdf(int& result, unsigned arg) {
    if (!TakeNumOperands(2)) return false;
    const unsigned width = arg & kWidthMask;
    const bool pcie = (arg & kPcie) != 0;
    // The BDF operand has no range check. Its bits split as bus in bits 15-8, device in 7-3 and
    // function in 2-0, so 0x00FB is bus 0, device 0x1F, function 3.
    PciBdf bdf = static_cast<PciBdf>(numOperands_[0]);
    // The PCI words reach registers 0 to 0xFF only; the offset is cut silently.
    uint16_t offset = pcie ? static_cast<uint16_t>(numOperands_[1]) : static_cast<uint8_t>(numOperands_[1]);
    const auto bus = static_cast<uint8_t>(bdf >> 8);
    const auto device = static_cast<uint8_t>((bdf >> 3) & 0x1F);
    const auto function = static_cast<uint8_t>(bdf & 7);
    return ReadPciValue(bus, device, function, offset, width, pcie, result);
}

bool TInterpreter::CmdPciWriteBdf(int& /*result*/, unsigned arg) {
    if (!TakeNumOperands(3)) return false;
    const unsigned width = arg & kWidthMask;
    const bool pcie = (arg & kPcie) != 0;
    PciBdf bdf = static_cast<PciBdf>(numOperands_[0]);
    uint16_t offset = pcie ? static_cast<uint16_t>(numOperands_[1]) : static_cast<uint8_t>(numOperands_[1]);
    uint32_t value = numOperands_[2];
    TReadWrite& rw = *readWrite_;
    if (width == 1) {
        value &= 0xFF;
        pcie ? rw.WritePcieByteBdf(bdf, offset, static_cast<uint8_t>(value))
             : rw.WritePciByteBdf(bdf, offset, static_cast<uint8_t>(value));
    } else if (width == 2) {
        value &= 0xFFFF;
        pcie ? rw.WritePcieWordBdf(bdf, offset, static_cast<uint16_t>(value))
             : rw.WritePciWordBdf(bdf, offset, static_cast<uint16_t>(value));
    } else {
        pcie ? rw.WritePcieDwordBdf(bdf, offset, value) : rw.WritePciDwordBdf(bdf, offset, value);
    }
    message_.Later(PciMessage{}, pcie ? "Write PCIE" : "Write PCI", static_cast<uint8_t>(bdf >> 8),
                   static_cast<uint8_t>((bdf >> 3) & 0x1F), static_cast<uint8_t>(bdf & 7), static_cast<uint8_t>(offset),
                   value, width);
    return true;
}

bool TInterpreter::CmdFindPci(int& result, unsigned mode) {
    if (!TakeNumOperands(1)) return false;
    // The index is optional: missing or no valid operand means the first match.
    if (!TakeNumOperand(0, 1)) numOperands_[1] = 0;
    uint32_t id = numOperands_[0];
    uint32_t nth = numOperands_[1];
    // Only the low byte of the index reaches the search, so an index of 0x101 asks for match 1.
    PciBdf location = mode == PciMatch::Class ? readWrite_->FindPciDeviceByClass(id, static_cast<uint8_t>(nth))
                                              : readWrite_->FindPciDeviceById(id, static_cast<uint8_t>(nth));
    // The function found is the one the script goes on to use.
    NotePciFunction(location);
    // The location is stored whether or not anything matched; the search's no-match return becomes
    // the result.
    StoreValue(location, result);
    message_.Later([](const char* what, uint32_t id, uint32_t nth, PciBdf location) {
        return what + FormatHex32Short(id) + " Index " + FormatHex32Short(nth) + " = " + FormatHex16(location);
    }, mode == PciMatch::Class ? "Find PCI Class: " : "Find PCI Device: ", id, nth, location);
    return true;
}

// ---- Physical memory ----

bool TInterpreter::CmdMemRead(int& result, unsigned width) {
    // A failed memory read sets requestFailed_ but not registerRequestFailed_.
    if (!TakeNumOperands(1)) return false;
    uint32_t address = numOperands_[0];
    uint32_t value = 0;
    if (!readWrite_->TryReadMem(address, width, &value) &&
        ReadFails("Read Memory Address " + FormatHex32Short(address), false))
        return false;
    StoreValue(value, result);
    message_.Later([](uint32_t address, uint32_t value, unsigned width) {
        return "Read Memory Address " + FormatHex32Short(address) + " = " + FormatByWidth(value, width);
    }, address, value, width);
    return true;
}

bool TInterpreter::CmdMemWrite(int& /*result*/, unsigned width) {
    if (!TakeNumOperands(2)) return false;
    uint32_t address = numOperands_[0];
    uint32_t value = numOperands_[1];
    if (width == 1) {
        value &= 0xFF;
        // The memory write calls take the value before the address.
        readWrite_->WriteMemByte(static_cast<uint8_t>(value), address);
    } else if (width == 2) {
        value &= 0xFFFF;
        readWrite_->WriteMemWord(static_cast<uint16_t>(value), address);
    } else {
        readWrite_->WriteMemDword(value, address);
    }
    message_.Later([](uint32_t address, uint32_t value, unsigned width) {
        return "Write Memory Address " + FormatHex32Short(address) + " = " + FormatByWidth(value, width);
    }, address, value, width);
    return true;
}

bool TInterpreter::CmdDumpMem(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1)) return false;
    // The size is optional; a token that is no operand stays for the file name.
    if (!TakeNumOperand(0, 1)) numOperands_[1] = 0x100;
    std::string fileName;
    // A file name is taken only if a token is left; without one, the dump goes only to lines_.
    if (!tokens_.empty() && TakeStrOperands(1)) fileName = strOperands_[0];
    uint32_t address = numOperands_[0];
    uint32_t size = numOperands_[1];
    message_ = "Dump Memory: Address=" + FormatHex32Short(address) + ", Size=" + FormatHex32Short(size);

    std::vector<uint8_t> buffer;
    // An oversized size is reported in the message but does not fail the command; nothing is read.
    if (size > kMaxDumpSize) {
        message_ += " - Allocate buffer error";
        return true;
    }
    // The header and a row per 16 bytes, counted before anything is read.
    if (!RoomForLines(1 + (size_t{size} + 15) / 16)) return false;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        message_ += " - Allocate buffer error";
        return true;
    }
    // HexDump appends the rows to lines_, after any rows that earlier commands of this run left
    // there.
    readWrite_->ReadMemBlock(buffer.data(), size, address);
    HexDump(buffer.data(), size, lines_, true);

    if (!fileName.empty()) {
        std::string path = fileName;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        // Every line in lines_ is written, including rows from earlier commands of this run, each
        // ended with CR LF; an open or write failure only adds to the message.
        for (const std::string& line : lines_) file << line << "\r\n";
        file.close();
        message_ += ", File=" + fileName;
        if (!file) message_ += " - Write file error";
    }
    return true;
}

bool TInterpreter::CmdFindMem(int& result, unsigned /*arg*/) {
    // textMode is read before any token is taken, because the takes below remove tokens.
    const bool textMode = HasToken("/S");
    if (!TakeNumOperands(4) || !TakeStrOperands(1)) return false;
    uint32_t start = numOperands_[0];
    uint32_t length = numOperands_[1];
    uint32_t step = numOperands_[2];
    uint32_t nth = numOperands_[3];
    // Only the length is bounded; start, step and index pass through as given.
    if (length > rules_.maxSearchLength) {
        message_ = "Search length range is 0 to " + FormatHex32Short(rules_.maxSearchLength) + "!";
        return false;
    }

    uint8_t bytes[256];
    int count = 0;
    std::string pattern;
    // Without /S the operand is tried as a byte list first; if it is not one, it is searched as
    // text converted to Windows-1252.
    if (!textMode && ParseByteList(strOperands_[0], bytes, count))
        pattern.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    else
        pattern = platform::Utf8ToWindows1252(strOperands_[0]);
    if (pattern.empty()) {
        // An empty pattern would match everywhere; refuse it.
        message_ = kParameterError;
        return false;
    }

    uint64_t found = readWrite_->FindMemPattern(length, step, start, nth, pattern.data(),
                                                static_cast<uint32_t>(pattern.size()), false);
    // The 64-bit return is cut to 32 bits, and 0xFFFFFFFF means no match.
    uint32_t address = static_cast<uint32_t>(found);
    // A match is shown as a dump of 256 bytes: a header and 16 rows.
    if (address != 0xFFFFFFFF && !RoomForLines(17)) return false;
    // StoreValue comes after the room check, so a refused match leaves result unchanged; a miss
    // needs no room and stores 0xFFFFFFFF.
    StoreValue(address, result);
    message_ = "Find Memory: " + FormatHex32Short(start) + ", " + FormatHex32Short(length) + ", " +
               FormatHex32Short(step) + ", " + FormatHex32Short(nth) + " - ";
    if (address == 0xFFFFFFFF) {
        message_ += "not found";
        return true;
    }
    message_ += FormatHex32Short(address);
    uint8_t page[256] = {};
    // The dump shows the 256 bytes ReadMemPage gives for the found address.
    readWrite_->ReadMemPage(page, address);
    HexDump(page, sizeof page, lines_, true);
    return true;
}

// ---- Arithmetic ----

bool TInterpreter::CmdArithmetic(int& result, unsigned op) {
    // NOT and CMZ take one operand, and their message shows b as 0.
    const bool unary = op == kNot || op == kCmz;
    if (!TakeNumOperands(unary ? 1 : 2)) return false;
    const uint32_t a = numOperands_[0];
    const uint32_t b = unary ? 0 : numOperands_[1];
    // Division and remainder by zero are refused before anything is stored.
    if ((op == kDiv || op == kMod) && b == 0) {
        message_ = "Division by zero!";
        return false;
    }
    uint32_t value = 0;
    const char* name = "";
    // All operations wrap at 32 bits: ADD 0xFFFFFFFF, 2 gives 1, and SUB 0, 1 gives 0xFFFFFFFF.
    switch (op) {
        case kAdd: value = a + b; name = "Add"; break;
        case kSub: value = a - b; name = "Sub"; break;
        case kMul: value = a * b; name = "Mul"; break;
        case kDiv: value = a / b; name = "Div"; break;
        case kMod: value = a % b; name = "Mod"; break;
        case kAnd: value = a & b; name = "And"; break;
        case kOr: value = a | b; name = "Or"; break;
        case kXor: value = a ^ b; name = "Xor"; break;
        case kNot: value = ~a; name = "Not"; break;
        // Shift counts are taken mod 32, so SHL 1, 33 shifts by 1 and gives 2.
        case kShr: value = a >> (b % 32); name = "Shr"; break;
        case kShl: value = a << (b % 32); name = "Shl"; break;
        // CMZ gives all ones for zero and 0 for anything else. Its name stays empty because its
        // message has its own text.
        case kCmz: value = a == 0 ? 0xFFFFFFFFu : 0; break;
        default: break;
    }
    StoreValue(value, result);
    message_.Later([](unsigned op, const char* name, uint32_t a, uint32_t b, uint32_t value) -> std::string {
        if (op == kCmz) return "Complement Zero (" + FormatHex32Short(a) + ") = " + FormatHex32Short(value);
        if (op == kNot) return std::string(name) + " (" + FormatHex32(a) + ") = " + FormatHex32(value);
        if (op <= kAnd)
            return std::string(name) + " (" + FormatHex32Short(a) + ", " + FormatHex32Short(b) + ") = " +
                   FormatHex32(value);
        return std::string(name) + " (" + FormatHex32(a) + ", " + FormatHex32(b) + ") = " + FormatHex32(value);
    }, op, name, a, b, value);
    return true;
}

// ---- Processor ----

bool TInterpreter::CmdCpu(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1)) return false;
    uint32_t cpu = numOperands_[0];
    // A failed switch is reported as a single-CPU system when the OS counts one processor, and as
    // a switch error otherwise.
    if (!readWrite_->SetAffinity(cpu, false)) {
        message_ = TOsVersion::GetInstance()->GetProcessorCount() == 1 ? "Error: single CPU system!"
                                                                        : "Error to switch CPU!";
        return false;
    }
    message_ = "Current CPU = CPU" + std::to_string(cpu);
    return true;
}

bool TInterpreter::CmdRdtsc(int& /*result*/, unsigned /*arg*/) {
    // The TSC goes into scratch_, with its low half in values_[0xA] and its high half in
    // values_[0xB]. result and target_ are not touched, and no lines are written.
    scratch_ = readWrite_->ReadTsc();
    values_[0xA] = static_cast<uint32_t>(scratch_);
    values_[0xB] = static_cast<uint32_t>(scratch_ >> 32);
    message_.Later([](uint64_t value) { return "Read TSC = " + FormatHex64(value); }, scratch_);
    return true;
}

bool TInterpreter::CmdRdmsr(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1) || !RoomForLines(2)) return false;
    registers_[1] = 0;  // EBX carries nothing; keep LocalB predictable
    // registers_ keeps its values from earlier commands, so EAX and EDX go in as the last RDMSR,
    // WRMSR or CPUID left them; ECX carries the MSR number.
    registers_[2] = numOperands_[0];
    _MSR_REQUEST request{registers_[0], registers_[1], registers_[2], registers_[3]};
    if (!readWrite_->ReadMsr(&request)) {
        message_ = kCommandFail;
        return false;
    }
    registers_[0] = request.EAX;
    registers_[1] = request.EBX;
    registers_[2] = request.ECX;
    registers_[3] = request.EDX;
    // All four registers land in values_ 0xA to 0xD.
    for (int i = 0; i < 4; ++i) values_[0xA + i] = registers_[i];
    message_ = "Read MSR " + FormatHex32Short(numOperands_[0]) + " : High 32bit(EDX) = " + FormatHex32(request.EDX) +
               ", Low 32bit(EAX) = " + FormatHex32(request.EAX);
    AddBitPattern(lines_, static_cast<uint64_t>(request.EDX) << 32 | request.EAX);
    return true;
}

bool TInterpreter::CmdWrmsr(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(3) || !RoomForLines(2)) return false;
    // ECX takes the MSR number, EDX the high half and EAX the low half. EBX goes in as earlier
    // commands left it, and no value slot changes.
    registers_[2] = numOperands_[0];
    registers_[3] = numOperands_[1];
    registers_[0] = numOperands_[2];
    _MSR_REQUEST request{registers_[0], registers_[1], registers_[2], registers_[3]};
    if (!readWrite_->WriteMsr(&request)) {
        message_ = kCommandFail;
        return false;
    }
    message_ = "Write MSR " + FormatHex32Short(numOperands_[0]) + " : High 32bit(EDX) = " +
               FormatHex32(numOperands_[1]) + ", Low 32bit(EAX) = " + FormatHex32(numOperands_[2]);
    AddBitPattern(lines_, static_cast<uint64_t>(numOperands_[1]) << 32 | numOperands_[2]);
    return true;
}

bool TInterpreter::CmdRdpmc(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1) || !RoomForLines(2)) return false;
    // ReadPmc reports no failure here, so whatever it returns is shown and stored in 0xA and 0xB.
    scratch_ = readWrite_->ReadPmc(numOperands_[0]);
    uint32_t low = static_cast<uint32_t>(scratch_);
    uint32_t high = static_cast<uint32_t>(scratch_ >> 32);
    values_[0xA] = low;
    values_[0xB] = high;
    message_ = "Read PMC " + std::to_string(static_cast<int32_t>(numOperands_[0])) + " : High 32bit = " +
               FormatHex32(high) + ", Low 32bit = " + FormatHex32(low);
    AddBitPattern(lines_, scratch_);
    return true;
}

bool TInterpreter::CmdRdcr(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1) || !RoomForLines(2)) return false;
    uint64_t value = readWrite_->ReadCr(numOperands_[0]);
    // ReadCr signals failure with all ones, which is refused before anything is stored.
    if (value == ~0ull) {
        message_ = kCommandFail;
        return false;
    }
    scratch_ = value;
    uint32_t low = static_cast<uint32_t>(value);
    uint32_t high = static_cast<uint32_t>(value >> 32);
    values_[0xA] = low;
    values_[0xB] = high;
    message_ = "Read CR" + std::to_string(static_cast<int32_t>(numOperands_[0])) + " : High 32bit = " +
               FormatHex32(high) + ", Low 32bit = " + FormatHex32(low);
    AddBitPattern(lines_, value);
    return true;
}

bool TInterpreter::CmdWrcr(int& /*result*/, unsigned /*arg*/) {
    // The operands are the register number, the high half and the low half, joined into one 64-bit
    // value.
    if (!TakeNumOperands(3) || !RoomForLines(2)) return false;
    uint32_t high = numOperands_[1];
    uint32_t low = numOperands_[2];
    uint64_t value = static_cast<uint64_t>(high) << 32 | low;
    if (!readWrite_->WriteCr(numOperands_[0], value)) {
        message_ = kCommandFail;
        return false;
    }
    message_ = "Write CR" + std::to_string(static_cast<int32_t>(numOperands_[0])) + " : High 32bit = " +
               FormatHex32(high) + ", Low 32bit = " + FormatHex32(low);
    AddBitPattern(lines_, value);
    return true;
}

bool TInterpreter::CmdCpuid(int& /*result*/, unsigned /*arg*/) {
    // Needs five lines: the ruler and one row for each register.
    if (!TakeNumOperands(1) || !RoomForLines(5)) return false;
    // ECX is 0, so leaves that have sub-leaves report sub-leaf 0.
    _CPUID_REGS regs{numOperands_[0], 0, 0, 0};  // sub-leaf 0
    readWrite_->Cpuid(&regs);
    registers_[0] = regs.EAX;
    registers_[1] = regs.EBX;
    registers_[2] = regs.ECX;
    registers_[3] = regs.EDX;
    for (int i = 0; i < 4; ++i) values_[0xA + i] = registers_[i];
    message_ = "CPUID " + FormatHex32Short(numOperands_[0]);
    lines_.emplace_back(kCpuidRuler);
    static constexpr const char* kNames[4] = {"EAX = ", "EBX = ", "ECX = ", "EDX = "};
    for (int i = 0; i < 4; ++i)
        lines_.push_back(kNames[i] + FormatHex32(registers_[i]) + " " + BitString32(registers_[i]));
    return true;
}

// ---- Timing ----

bool TInterpreter::CmdDelay(int& /*result*/, unsigned /*arg*/) {
    if (!TakeNumOperands(1)) return false;
    // The limit is inclusive and comes from the script rules.
    if (numOperands_[0] > rules_.maxDelayMs) {
        message_ = "Delay range is 0 to " + std::to_string(rules_.maxDelayMs) + " ms!";
        return false;
    }
    DelayMs(numOperands_[0]);
    message_.Later([](uint32_t ms) { return "Delay " + std::to_string(ms) + " ms"; }, numOperands_[0]);
    return true;
}
