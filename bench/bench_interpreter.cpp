// Cost of the hardware script interpreter for one SMBus byte transaction: the
// scripts a byte read runs, in a fresh interpreter, over the simulated machine
// (driver requests sealed as always), and the same statements without hardware
// to show what the language itself costs.
//
// Each script text is parsed once per process (smbus/Scriptcache.h) and its
// messages are made only when read. Instructions per byte-read transaction,
// counted with callgrind on the Release build (inclusive cost of the
// benchmark's transaction loop divided by the transactions it ran; "driver"
// is TReadWrite::DeviceControl, sealing included), before the cache and the
// deferred messages and after them:
//
//   row                                              before      after
//   ByteReadTransactionWithoutHardware              172,200     14,900
//   ByteReadTransaction (scripts with hardware)     688,300    525,400
//     the driver requests in it                     511,900    508,400
//     the interpreter in it                         175,400     16,200
//   ValuesHandedWithoutHardware                           -     15,200
//   ParsedEveryRunWithoutHardware                         -    168,400
//   MessagesReadWithoutHardware                           -     30,200
//
// ValuesHanded runs the steps that take a value the way TSMBus hands it
// (bound into the parsed script, not written into the text); ParsedEveryRun
// keeps nothing in the cache, so every run parses again (what the cache
// saves); MessagesRead reads every step's message, which builds its text
// (what building messages that nobody reads used to cost). The rest of a
// transaction is its 14 sealed driver requests, about 36,000 instructions each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"
#include "smbus/Ioobject.h"
#include "smbus/Scriptcache.h"

namespace {

constexpr uint16_t kSmbusBase = 0xF000;

// The host controller as a byte read sees it: the status register reports
// the transfer done, the data register holds the byte.
struct DoneController final : sim::PortDevice {
    uint8_t regs[16] = {};
    bool PortRead(uint16_t offset, unsigned /*width*/, uint32_t* value) override {
        *value = offset == 0 ? 0x42 : offset == 5 ? 0x5A : regs[offset & 15];
        return true;
    }
    bool PortWrite(uint16_t offset, unsigned /*width*/, uint32_t value) override {
        regs[offset & 15] = static_cast<uint8_t>(value);
        return true;
    }
};

// The steps of one read-byte transaction, in the recipes' own words: detect,
// init, base, clear status, address, command, start, wait, read data, restore.
constexpr size_t kReadDataStep = 8;
const std::vector<std::string>& ByteReadScripts() {
    static const std::vector<std::string> scripts = {
        "Local0=Rpci32(0,0x1f,3,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x3B008086));"
        "bkif0(Sub(Local0,0x1C008086));bkif0(sub(Local0, 0x1D008086));bkif0(sub(Local0, 0x22008086))",
        "Local6=Rpci(0,0x1f,3,0x40); Local7=And(Local6,0xF0); Local7=Or(Local7,1); Wpci(0,0x1f,3,0x40,Local7)",
        "Local0=Rpci16(0,0x1f,3,0x20); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=i(Local1); "
        "o(Local1,2)",
        "o(Local0,0xff)",
        "Local1=Add(Local0,4); o(Local1,0xD5)",
        "Local1=Add(Local0,3); o(Local1,0x10)",
        "Local1=Add(Local0,2); o(Local1,0x48)",
        "Delay 10; Wait{2,0x8000,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}",
        "Local1=Add(Local0,5); i(Local1)",
        "Local1=Add(Local0,0xD); o(Local1,Local5); Wpci(0,0x1f,3,0x40,Local6)",
    };
    return scripts;
}

// The same statement shapes with every hardware word replaced by arithmetic.
const std::vector<std::string>& ByteReadScriptsWithoutHardware() {
    static const std::vector<std::string> scripts = {
        "Local0=Add(0x22008086,0); Local0=And(Local0,0xff00ffff); bkif0(Sub(Local0,0x3B008086));"
        "bkif0(Sub(Local0,0x1C008086));bkif0(sub(Local0, 0x1D008086));bkif0(sub(Local0, 0x22008086))",
        "Local6=Add(0x40,0); Local7=And(Local6,0xF0); Local7=Or(Local7,1); Or(0,Local7)",
        "Local0=Add(0xF001,0); Local0=And(Local0,0xfff0); Local1=Add(Local0,0xD); Local5=Or(Local1,0); "
        "Or(Local1,2)",
        "Or(Local0,0xff)",
        "Local1=Add(Local0,4); Or(Local1,0xD5)",
        "Local1=Add(Local0,3); Or(Local1,0x10)",
        "Local1=Add(Local0,2); Or(Local1,0x48)",
        "Delay 10; Wait{2,0x8000,Local1=Or(0x42,0); BkIf1(And(Local1,4)); And(Local1,2)}",
        "Local1=Add(Local0,5); Or(Local1,0)",
        "Local1=Add(Local0,0xD); Or(Local1,Local5); Or(0x40,Local6)",
    };
    return scripts;
}

class Fixture {
public:
    Fixture() {
        platform::SetClock(&clock_);
        auto smbus = std::make_shared<sim::BasicPciFunction>();
        smbus->SetIds(0x8086, 0x2292, 0x0C0500, 0x21);
        smbus->SetBar(4, sim::BarKind::Io, kSmbusBase, 32);
        smbus->SetWriteMask(0x40, 1, 0xFF);
        machine_.AddPciFunction(0, 0x1F, 3, smbus);
        machine_.AttachPorts(kSmbusBase, 16, std::make_shared<DoneController>());
        platform::SetHardware(&machine_);
    }
    ~Fixture() {
        platform::SetHardware(nullptr);
        platform::SetClock(nullptr);
    }

private:
    platform::VirtualClock clock_;  // the transaction's Delay 10 costs no real time
    sim::Machine machine_;
};

// How a transaction's steps are run.
enum class Mode {
    Texts,           // every step's text as written
    ValuesHanded,    // the address and command steps take their value as TSMBus hands it
    ParsedEveryRun,  // as Texts, with nothing kept in the script cache
    MessagesRead,    // as Texts, reading every step's message
};

// The steps that take a value (address, command): the text up to the value, and the value.
constexpr size_t kValueSteps[] = {4, 5};
struct HandedValue {
    std::string script;
    int64_t value = 0;
};
HandedValue SplitValue(const std::string& text) {
    const size_t comma = text.rfind(',');
    std::string value = text.substr(comma + 1);
    value.erase(value.find(')'));
    return {text.substr(0, comma + 1), static_cast<int64_t>(std::stoul(value, nullptr, 0))};
}

void RunTransaction(benchmark::State& state, const std::vector<std::string>& scripts, bool checkByte,
                    Mode mode = Mode::Texts) {
    Fixture fixture;
    int statements = 0;
    for (const std::string& script : scripts) {
        statements += 1;
        for (char c : script) statements += c == ';';
    }
    std::vector<HandedValue> handed(scripts.size());
    if (mode == Mode::ValuesHanded) {
        for (size_t step : kValueSteps) handed[step] = SplitValue(scripts[step]);
    }
    if (mode == Mode::ParsedEveryRun) TScriptCache::Instance().SetLimits(0, 0);
    size_t messageBytes = 0;
    for (auto _ : state) {
        TInterpreter interpreter;  // one per transaction, as the SMBus access does
        int result = 0;
        int byte = 0;
        for (size_t step = 0; step < scripts.size(); ++step) {
            const bool ok = handed[step].script.empty()
                                ? interpreter.Execute(scripts[step], result)
                                : interpreter.ExecuteWith(handed[step].script, handed[step].value, result);
            if (!ok) state.SkipWithError(interpreter.GetMessage().c_str());
            if (mode == Mode::MessagesRead) messageBytes += interpreter.GetMessage().size();
            if (step == kReadDataStep) byte = result;
        }
        if (checkByte && byte != 0x5A) state.SkipWithError("wrong byte read");
        benchmark::DoNotOptimize(byte);
    }
    benchmark::DoNotOptimize(messageBytes);
    TScriptCache::Instance().SetLimits(TScriptCache::kDefaultEntries, TScriptCache::kDefaultBytes);
    state.counters["statements"] = statements;
    state.SetItemsProcessed(state.iterations());
}

void BM_ByteReadTransaction(benchmark::State& state) { RunTransaction(state, ByteReadScripts(), true); }
BENCHMARK(BM_ByteReadTransaction);

void BM_ByteReadTransactionWithoutHardware(benchmark::State& state) {
    RunTransaction(state, ByteReadScriptsWithoutHardware(), false);
}
BENCHMARK(BM_ByteReadTransactionWithoutHardware);

void BM_ByteReadTransactionValuesHanded(benchmark::State& state) {
    RunTransaction(state, ByteReadScripts(), true, Mode::ValuesHanded);
}
BENCHMARK(BM_ByteReadTransactionValuesHanded);

void BM_ByteReadTransactionValuesHandedWithoutHardware(benchmark::State& state) {
    RunTransaction(state, ByteReadScriptsWithoutHardware(), false, Mode::ValuesHanded);
}
BENCHMARK(BM_ByteReadTransactionValuesHandedWithoutHardware);

void BM_ByteReadTransactionParsedEveryRun(benchmark::State& state) {
    RunTransaction(state, ByteReadScripts(), true, Mode::ParsedEveryRun);
}
BENCHMARK(BM_ByteReadTransactionParsedEveryRun);

void BM_ByteReadTransactionParsedEveryRunWithoutHardware(benchmark::State& state) {
    RunTransaction(state, ByteReadScriptsWithoutHardware(), false, Mode::ParsedEveryRun);
}
BENCHMARK(BM_ByteReadTransactionParsedEveryRunWithoutHardware);

void BM_ByteReadTransactionMessagesReadWithoutHardware(benchmark::State& state) {
    RunTransaction(state, ByteReadScriptsWithoutHardware(), false, Mode::MessagesRead);
}
BENCHMARK(BM_ByteReadTransactionMessagesReadWithoutHardware);

// One pass of the status wait: the statement loop's cost per polled register.
void BM_StatusWaitPasses(benchmark::State& state) {
    Fixture fixture;
    TInterpreter interpreter;
    int result = 0;
    interpreter.Execute("Local0=0xF000", result);
    for (auto _ : state) {
        interpreter.Execute("Wait{7,0x100,Local1=i(Local0); BkIf1(And(Local1,4)); And(Local1,2)}", result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 0x100);
}
BENCHMARK(BM_StatusWaitPasses);

}  // namespace
