#pragma once
// The hardware script interpreter. A script is one line of statements
// separated by ";" ("Local0=Rpci16(0,0x1f,3,0x20); Local1=Add(Local0,0xD);
// o(Local1,0)"), with sixteen 32-bit locals, the blocks "CMDS{", "WAIT{" and
// "LOOP{", and the break prefixes BKIF0 and BKIF1. Every command reaches
// hardware through TReadWrite. One interpreter is used by one thread at a time;
// locals and the other fields carry over from one Execute to the next.
// Scripts are parsed once per text and kept in the process's script cache
// (smbus/Scriptcache.h); messages are made when GetMessage reads them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Ioobject.h"
#include "smbus/Scriptmessage.h"
#include "smbus/Scriptprogram.h"

class TScriptMemo;

// What one script run may cost, and whether a failed hardware read stops it.
// The defaults are the language as written: every DELAY is slept, output and
// searches are limited only by a dump's buffer, and a read whose request
// failed answers all ones while the script goes on. The SMBus access runs
// every script under tighter rules (TSMBus::kScriptRules).
struct TScriptRules {
    uint32_t maxDelayMs = UINT32_MAX;       // one DELAY statement
    size_t maxOutputLines = SIZE_MAX;       // the output lines of one Execute
    uint32_t maxSearchLength = UINT32_MAX;  // the bytes one FMEM may search
    bool failedReadStops = false;           // a failed port, index, PCI or memory read fails its statement
};

class TInterpreter : public TIoObject {
public:
    static constexpr int kLocalCount = 16;
    // Index of the hidden result slot among the values, after Local0..LocalF.
    static constexpr int kResultSlot = 16;
    static constexpr int kOperandSlots = 5;

    TInterpreter();
    explicit TInterpreter(const TScriptRules& rules);
    ~TInterpreter() override;

    // Execute with the last-result field as the result variable.
    bool Run(const std::string& script);
    // Runs a whole script. False when a statement or block failed: the message
    // says why, and what earlier statements did stays done. `result` changes
    // only through value commands, local reads and RESULT.
    bool Execute(const std::string& script, int& result);
    // A script handed a value: with "[x]" in it, every "[x]" and "[X]" stands
    // for the value's decimal text; otherwise the text is appended after a
    // blank. Runs as Execute of that text would.
    bool ExecuteWith(const std::string& script, int64_t value, int& result);
    bool RunWith(const std::string& script, int64_t value);
    // A plain sequence of statements.
    bool RunStatements(const std::string& text, int& result);
    // Scripts are looked up in `memo` first (it must outlive the interpreter);
    // null looks them up in the process's cache alone.
    void UseMemo(TScriptMemo* memo) { memo_ = memo; }
    // One statement: the prelude (locals, prefixes, RESULT, RWEXIT, LOGFILE,
    // RDTSC), then the command.
    bool ExecuteStatement(const std::string& statement, int& result);

    // The script's whole-text preparation: trimmed, upper case, ",", "(" and
    // ")" as blanks, trailing ";" removed.
    static std::string Normalize(std::string_view text);
    // Leading blanks and separators off.
    static std::string TrimSeparators(std::string_view text);

    // Operand functions of the commands. Each failure sets the message.
    bool TakeNumOperands(int count);
    bool TakeNumOperand(int tokenIndex, int slot);
    bool TakeStrOperands(int count);
    bool TakeStrOperand(int tokenIndex, int slot);
    bool HasToken(std::string_view text) const;
    bool EvalOperand(const std::string& text, uint32_t& value);
    bool ParseLocalIndex(const std::string& text, int& index);
    bool CheckRange(uint32_t value, uint32_t maximum);
    bool CheckPciRange();
    // Up to 256 bytes from a list such as "5F 0X41 66H"; no message is set.
    static bool ParseByteList(const std::string& text, uint8_t* buffer, int& count);

    static void AddBitPattern(std::vector<std::string>& lines, uint64_t value);
    static std::string BitString64(uint64_t value);
    static std::string BitString32(uint32_t value);
    static std::string BitString16(uint16_t value);
    static std::string BitString8(uint8_t value);

    const std::string& GetMessage() const { return message_.Text(); }
    // Lines the commands appended during the latest Execute (dumps, bit patterns, CPUID rows).
    const std::vector<std::string>& GetLines() const { return lines_; }
    // Local0..LocalF (0 to 15), the hidden result slot (16).
    uint32_t GetValue(int index) const;
    void SetValue(int index, uint32_t value);
    int GetLastResult() const { return lastResult_; }
    // A WAIT block of the latest Execute ran all its passes without its result
    // matching and without a break. The result keeps the last pass's value;
    // callers that must tell a time-out from a match look here.
    bool WaitTimedOut() const { return waitTimedOut_; }
    // A port, index, PCI or memory read command's request failed at some time
    // in this interpreter's life (whatever the rules made of it); the second
    // answers for the requests that reach a controller's registers alone (port,
    // index and PCI configuration reads), leaving memory out.
    bool RequestFailed() const { return requestFailed_; }
    bool RegisterRequestFailed() const { return registerRequestFailed_; }
    // The PCI functions a command read the configuration of, found (FPCI,
    // FPCICLASS) or addressed through the configuration port 0xCF8, in
    // first-named order, since the interpreter was made or last cleared.
    const std::vector<uint16_t>& PciFunctionsRead() const { return pciRead_; }  // bus << 8 | device << 3 | function
    void ClearPciFunctionsRead() { pciRead_.clear(); }
    const TScriptRules& GetRules() const { return rules_; }
    bool HasLogFile() const { return logFile_ != nullptr; }
    // The operand slots as the latest command left them.
    uint32_t GetNumOperand(int slot) const { return numOperands_[slot]; }
    const std::string& GetStrOperand(int slot) const { return strOperands_[slot]; }
    std::vector<std::string> GetTokens() const;
    void SetTokens(std::vector<std::string> tokens);

    // The command table's row for a command word, or -1.
    static int CommandIndex(std::string_view word);

private:
    struct CommandEntry;
    static std::span<const CommandEntry> Commands();

    bool RunProgram(std::shared_ptr<const TScriptProgram> program, int& result);
    bool RunBlock(const TScriptSegment& block, int& result);
    bool RunStatements(const TScriptStatements& statements, int& result);
    bool RunStatement(const TScriptStatement& statement, int& result);
    bool RunCommand(const TScriptCommand& command, int& result);
    bool BreakCondition(int result) const;
    bool EvalToken(const TScriptToken& token, uint32_t& value);
    std::string_view TextOf(const TScriptToken& token) const;
    void StoreValue(uint32_t value, int& result);
    void CloseLogFile();
    bool OpenLogFile();
    // A read command's request failed: notes it, and answers true (with the
    // message set from `what`) when the rules make the statement fail.
    bool ReadFails(const std::string& what, bool registers);
    void NotePciFunction(uint16_t bdf);  // bus << 8 | device << 3 | function; none (0xFFFF) is skipped
    bool ReadPciValue(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width, bool pcie,
                      int& result);
    // False, with the message set, when `count` more output lines would pass
    // the rules' limit for this run.
    bool RoomForLines(size_t count);

    // Commands; `arg` carries the width and the variant of the table row.
    bool CmdPortIn(int& result, unsigned arg);
    bool CmdPortOut(int& result, unsigned arg);
    bool CmdIndexIn(int& result, unsigned arg);
    bool CmdIndexOut(int& result, unsigned arg);
    bool CmdPciRead(int& result, unsigned arg);
    bool CmdPciWrite(int& result, unsigned arg);
    bool CmdPciReadBdf(int& result, unsigned arg);
    bool CmdPciWriteBdf(int& result, unsigned arg);
    bool CmdFindPci(int& result, unsigned arg);
    bool CmdMemRead(int& result, unsigned arg);
    bool CmdMemWrite(int& result, unsigned arg);
    bool CmdDumpMem(int& result, unsigned arg);
    bool CmdFindMem(int& result, unsigned arg);
    bool CmdArithmetic(int& result, unsigned arg);
    bool CmdCpu(int& result, unsigned arg);
    bool CmdRdtsc(int& result, unsigned arg);
    bool CmdRdmsr(int& result, unsigned arg);
    bool CmdWrmsr(int& result, unsigned arg);
    bool CmdRdpmc(int& result, unsigned arg);
    bool CmdRdcr(int& result, unsigned arg);
    bool CmdWrcr(int& result, unsigned arg);
    bool CmdCpuid(int& result, unsigned arg);
    bool CmdDelay(int& result, unsigned arg);

    TScriptMessage message_;
    std::vector<std::string> lines_;
    std::FILE* logFile_ = nullptr;
    uint32_t values_[kLocalCount + 1] = {};
    int target_ = kResultSlot;
    uint32_t numOperands_[kOperandSlots] = {};
    std::string strOperands_[kOperandSlots];
    int lastResult_ = 0;
    uint64_t scratch_ = 0;
    uint32_t registers_[4] = {};  // EAX, EBX, ECX, EDX
    uint32_t waitExpected_ = 0;
    uint32_t blockCount_ = 0;
    bool forever_ = false;
    bool breakIfZero_ = false;     // BKIF0
    bool breakIfNonZero_ = false;  // BKIF1
    bool waitTimedOut_ = false;
    bool requestFailed_ = false;
    bool registerRequestFailed_ = false;
    std::vector<uint16_t> pciRead_;
    TScriptRules rules_;
    // The current statement's operands; their texts live in the running
    // program, in the bound value or in SetTokens' strings.
    TScriptTokenList tokens_;
    std::vector<std::string> ownTokens_;
    std::shared_ptr<const TScriptProgram> program_;
    TScriptMemo* memo_ = nullptr;
    struct {
        std::string text;
        uint32_t value = 0;
        bool valid = false;
    } bound_;
};
