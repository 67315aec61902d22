// The parsed-script cache and values bound into parsed scripts. The reference
// for every bound run is the same script with the value written into its
// text, run the way scripts always ran.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "smbus/Ioobject.h"
#include "smbus/Scriptcache.h"
#include "smbus/Scripthelpers.h"
#include "smbus/Smbus.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace {

struct Outcome {
    bool ok;
    int result;
    std::string message;
    std::array<uint32_t, TInterpreter::kLocalCount + 1> values;
    bool operator==(const Outcome&) const = default;
};

constexpr int kUntouched = 0x5A5A;

Outcome Take(TInterpreter& interpreter, bool ok, int result) {
    Outcome outcome{ok, result, interpreter.GetMessage(), {}};
    for (int i = 0; i <= TInterpreter::kResultSlot; ++i) outcome.values[static_cast<size_t>(i)] = interpreter.GetValue(i);
    return outcome;
}

// A fresh interpreter with a few locals set, as a transaction's later steps see them.
std::unique_ptr<TInterpreter> Prepared() {
    auto interpreter = std::make_unique<TInterpreter>();
    interpreter->SetValue(0, 0x100);
    interpreter->SetValue(1, 0x11);
    return interpreter;
}

Outcome Bound(const std::string& script, int64_t value) {
    auto interpreter = Prepared();
    int result = kUntouched;
    bool ok = interpreter->ExecuteWith(script, value, result);
    return Take(*interpreter, ok, result);
}

Outcome WrittenIn(const std::string& script, int64_t value) {
    auto interpreter = Prepared();
    int result = kUntouched;
    bool ok = interpreter->Execute(TSMBus::WithValue(script, value), result);
    return Take(*interpreter, ok, result);
}

// The driver's installation in a folder of the test's own and the machine
// simulated; the scripts here touch no hardware.
class ScriptCacheTest : public ::testing::Test {
protected:
    void SetUp() override { TScriptCache::Instance().Clear(); }
    void TearDown() override {
        TScriptCache::Instance().SetLimits(TScriptCache::kDefaultEntries, TScriptCache::kDefaultBytes);
        TScriptCache::Instance().Clear();
    }

private:
    testsupport::ScopedStateDirs dirs_;
    sim::Machine machine_;
    testsupport::ScopedHardware hardware_{&machine_};
};

}  // namespace

using ScriptBoundValues = ScriptCacheTest;
using ScriptCache = ScriptCacheTest;
using ScriptCacheThreads = ScriptCacheTest;

TEST_F(ScriptBoundValues, RunAsTheTextWithTheValueWrittenIn) {
    // Values where a whole operand stands, and the forms where the value's
    // text glues to other text or stands where no operand does.
    const char* scripts[] = {
        "Local1=Add(Local0,4); o(Local1,",                      // appended
        "Local9=[x];Local3=Add(Local9,[X]); Local3=",            // placeholders, both letter cases
        "Local9=[X]",                                            // no lower-case one: appended
        "Local5=Add(Local1,2); Local5=",                         // value appended after the last read
        "Local2=",                                               // appended to a local read
        "Local5=0; Loop{[x] Local5=Add(Local5,1); BkIf0(Sub(Local5,3))}; Local5=",  // a block count
        "Wait{[x],3,Local4=Add(Local4,1); Local4=}",             // a wait's expected value
        "Local3=Add(1,\"[x]\"); Local3=",                       // a whole quoted token
        "Local3=0x[x]",                                          // glued to a prefix
        "Local[x]=7",                                            // inside a local's name
        "Add(1,2);",                                             // a statement of its own
        "",                                                      // nothing but the value
        "Cmds{Local3=1}",                                        // after a block
        "Local3=\"[x]\"",                                        // a quoted token
        "Local3=Add(1,\"[x] 2\")",                               // glued inside quotes
        "Local2=Add(Local1,[x]); Local2=I[x]",                   // inside a command word
        "Bkif[x](Add(0,0)); Local6=1",                           // inside a prefix
        "Local3=Add(Local1,[x]) ; Local3=\x7F",                  // the script holds the marker byte
    };
    const int64_t values[] = {0, 1, 5, 0x1F, 255, -1, 2147483647, 2147483648LL, -2147483649LL};
    for (const char* script : scripts) {
        for (int64_t value : values) {
            EXPECT_EQ(Bound(script, value), WrittenIn(script, value)) << script << " with " << value;
        }
    }
}

TEST_F(ScriptBoundValues, EachRunTakesItsOwnValue) {
    const std::string script = "Local2=Add(Local1,[x]); Local3=Mul(Local2,2); Local3=";
    auto interpreter = Prepared();
    for (int value : {5, 9, 0, 300}) {
        int result = kUntouched;
        ASSERT_TRUE(interpreter->ExecuteWith(script, value, result));
        EXPECT_EQ(result, (0x11 + value) * 2) << value;
        EXPECT_EQ(interpreter->GetValue(2), static_cast<uint32_t>(0x11 + value)) << value;
    }
    EXPECT_EQ(interpreter->GetMessage(), "Local03 = 0x0000027A (634)");
}

TEST_F(ScriptBoundValues, TheValueDoesNotStayInTheScriptText) {
    // After a bound run, the same text run plainly lacks the value again.
    const std::string script = "Local2=Add(Local1,";
    auto interpreter = Prepared();
    int result = kUntouched;
    ASSERT_TRUE(interpreter->ExecuteWith(script, 7, result));
    EXPECT_EQ(interpreter->GetValue(2), 0x18u);
    EXPECT_EQ(result, 0x18);

    interpreter->SetValue(2, 0);
    result = kUntouched;
    EXPECT_FALSE(interpreter->Execute(script, result));
    EXPECT_EQ(interpreter->GetMessage(), "parameter error!");
    EXPECT_EQ(interpreter->GetValue(2), 0u);
    EXPECT_EQ(result, kUntouched);

    // And a plain run in between does not bring an earlier value back.
    ASSERT_TRUE(interpreter->ExecuteWith(script, 1, result));
    EXPECT_EQ(interpreter->GetValue(2), 0x12u);
}

TEST_F(ScriptCache, KeepsEachTextOnceAndRunsItTheSame) {
    TScriptCache& cache = TScriptCache::Instance();
    const std::string script = "Local1=Add(Local0,4); Local1=";
    for (int run = 0; run < 3; ++run) {
        auto interpreter = Prepared();
        int result = kUntouched;
        ASSERT_TRUE(interpreter->Execute(script, result));
        EXPECT_EQ(result, 0x104);
        EXPECT_EQ(interpreter->GetMessage(), "Local01 = 0x00000104 (260)");
    }
    EXPECT_EQ(cache.Size(), 1u);
    // The value-taking form of the same text is another entry.
    auto interpreter = Prepared();
    int result = kUntouched;
    ASSERT_TRUE(interpreter->ExecuteWith("Local1=Add(Local0,", 4, result));
    EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(ScriptCache, StaysWithinItsBoundsAndRunsWhatItDropped) {
    TScriptCache& cache = TScriptCache::Instance();
    cache.SetLimits(2, TScriptCache::kDefaultBytes);
    const std::string scripts[] = {"Local1=Add(Local0,1); Local1=", "Local1=Add(Local0,2); Local1=",
                                   "Local1=Add(Local0,3); Local1="};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            auto interpreter = Prepared();
            int result = kUntouched;
            ASSERT_TRUE(interpreter->Execute(scripts[i], result));
            EXPECT_EQ(result, 0x101 + i);
            EXPECT_LE(cache.Size(), 2u);
        }
    }
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_GT(cache.Bytes(), 0u);

    // A byte bound smaller than one entry keeps nothing; nothing kept still runs.
    cache.SetLimits(TScriptCache::kDefaultEntries, 1);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
    auto interpreter = Prepared();
    int result = kUntouched;
    ASSERT_TRUE(interpreter->Execute(scripts[0], result));
    EXPECT_EQ(result, 0x101);
    EXPECT_EQ(cache.Size(), 0u);

    // Texts longer than the cache keeps run without being kept.
    cache.SetLimits(TScriptCache::kDefaultEntries, TScriptCache::kDefaultBytes);
    std::string longScript;
    while (longScript.size() <= TScriptCache::kLongestKept) longScript += "Local1=Add(Local1,1); ";
    longScript += "Local1=";
    interpreter = Prepared();
    ASSERT_TRUE(interpreter->Execute(longScript, result));
    EXPECT_EQ(static_cast<uint32_t>(result), 0x11u + static_cast<uint32_t>(longScript.size() / 22));
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(ScriptCacheThreads, InterpretersOnSeveralThreadsRunOneTextWithTheirOwnValues) {
    // Every thread parses the same two texts at the same moment, then runs
    // them with its own locals and values; no run may see another's.
    constexpr int kThreads = 4;
    constexpr int kRuns = 200;
    const std::string bound = "Local2=Add(Local0,[x]); Local3=Mul(Local2,3); Local3=";
    const std::string plain = "Local4=Add(Local0,1); Loop{4,Local4=Shl(Local4,1)}; Local4=";
    std::vector<std::unique_ptr<TInterpreter>> interpreters;
    for (int t = 0; t < kThreads; ++t) {
        interpreters.push_back(std::make_unique<TInterpreter>());
        interpreters.back()->SetValue(0, static_cast<uint32_t>(t * 1000));
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::string> lastMessage(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TInterpreter& interpreter = *interpreters[static_cast<size_t>(t)];
            int& failures = wrong[static_cast<size_t>(t)];
            start.arrive_and_wait();
            for (int run = 0; run < kRuns; ++run) {
                int result = 0;
                const int value = run * kThreads + t;
                if (!interpreter.ExecuteWith(bound, value, result) || result != (t * 1000 + value) * 3) ++failures;
                if (!interpreter.Execute(plain, result) || result != (t * 1000 + 1) * 16) ++failures;
            }
            lastMessage[static_cast<size_t>(t)] = interpreter.GetMessage();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
        const uint32_t last = static_cast<uint32_t>((t * 1000 + 1) * 16);
        EXPECT_EQ(lastMessage[static_cast<size_t>(t)], "Local04 = " + FormatHexDec32(last)) << "thread " << t;
    }
    EXPECT_EQ(TScriptCache::Instance().Size(), 2u);
}
