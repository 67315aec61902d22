// The steps of a transaction, in order, with a recipe from "SMBUS.ini" whose
// scripts mark each step by writing to a port nobody decodes (the machine's
// trace keeps the writes). Status values come from locals, so every branch
// of the frame can be taken on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/Debugconsole.h"
#include "platform/Namedobjects.h"
#include "sim/Devices.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

// Step markers: o(0x80, marker).
enum Marker : uint8_t {
    // Each value matches the second argument of an o(0x80,n) in ProbeRecipe, so Steps() can be
    // compared against lists of M(...).
    kDetect = 1,
    kInit = 2,
    kBase = 3,
    kClear = 4,
    kStartRead = 5,
    kStartWrite = 6,
    kWaitByte = 7,
    kRestore = 9,
    kBase2 = 0x0A,
    kRetry = 0x0B,
    kStartBlockRead = 0x10,
    kWaitBlock = 0x11,
    kNextChunk = 0x12,
    kOffset = 0x13,
    kNextOffset = 0x14,
    kStartBlockWrite = 0x15,
};
// Values handed to scripts: o(port, value).
constexpr uint16_t kAddressPort = 0x81, kCommandPort = 0x82, kCounterPort = 0x83, kDataPort = 0x84,
                   kBlockDataPort = 0x85;

using Step = std::pair<uint16_t, uint32_t>;  // port, value
// A marker step, which is always a write to port 0x80.
Step M(uint8_t marker) { return {0x80, marker}; }

// In this recipe, a script of the form "LocalN=v; LocalN=" answers v. Detect, ClearStatus and the
// waits therefore answer 0, which equals StatusOk, so every step succeeds unless a test overrides
// it. Scripts ending in "o(0x8n," are completed with the value by WithValue. ByteGetByte adds 0x11
// per byte and BlockGetByte counts 1, 2, 3 and so on, because locals persist within one
// transaction. GetCounter announces 5 and BlockCount sets 32-byte chunks.
std::map<std::string, std::string> ProbeRecipe() {
    return {
        {"Name", "Probe"},
        {"Detect", "o(0x80,1); Local0=0; Local0="},
        {"InitSmBus", "o(0x80,2)"},
        {"GetBase", "o(0x80,3)"},
        {"ClearStatus", "o(0x80,4); Local1=0; Local1="},
        {"SetAddress", "o(0x81,"},
        {"SetCommand", "o(0x82,"},
        {"SetCounter", "o(0x83,"},
        {"ByteSetByte", "o(0x84,"},
        {"StartByteReadCmd", "o(0x80,5)"},
        {"StartByteWriteCmd", "o(0x80,6)"},
        {"WaitByteCmd", "o(0x80,7); Local2=0; Local2="},
        {"ByteGetByte", "Local3=Add(Local3,0x11)"},
        {"StartBlockReadCmd", "o(0x80,0x10)"},
        {"StartBlockWriteCmd", "o(0x80,0x15)"},
        {"WaitBlockCmd", "o(0x80,0x11); Local2=0; Local2="},
        {"BlockNextCmd", "o(0x80,0x12); Local2=0; Local2="},
        {"GetCounter", "Local4=5; Local4="},
        {"BlockOffset", "o(0x80,0x13)"},
        {"BlockNextOffset", "o(0x80,0x14)"},
        {"BlockGetByte", "Local5=Add(Local5,1)"},
        {"BlockSetByte", "o(0x85,"},
        {"BlockCount", "32"},
        {"RestoreSmBus", "o(0x80,9)"},
        {"StatusOk", "0"},
        {"SmBusError", "4"},
    };
}

class SmbusFrame : public ::testing::Test {
protected:
    // Writes "SMBUS.ini" with the probe recipe changed by `changes` (an empty
    // value removes the key) and creates the SMBus object over an empty machine.
    void Start(const std::map<std::string, std::string>& changes = {}) {
        std::map<std::string, std::string> keys = ProbeRecipe();
        for (const auto& [key, value] : changes) keys[key] = value;
        std::string ini = "[SMBUS0]\n";
        for (const auto& [key, value] : keys)
            if (!value.empty()) ini += key + "=" + value + "\n";
        ASSERT_TRUE(testsupport::WriteFile(board_.ProgramDir() + "/SMBUS.ini", ini));
        smbus_ = std::make_unique<TSMBus>();
        ASSERT_NE(smbus_->GetSmBusCfg(), nullptr);
        // Tracing starts after construction. Detect's marker still appears in each transaction's
        // Opening because every transaction runs Detect again.
        board_.Machine().SetTracing(true);
    }

    // The port writes since the last call.
    std::vector<Step> Steps() {
        std::vector<Step> steps;
        for (const sim::Access& a : board_.Machine().TakeTrace())
            if (a.path == sim::Path::Port && a.write) steps.emplace_back(static_cast<uint16_t>(a.address), a.value);
        return steps;
    }

    static std::vector<Step> Concat(std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }
    // Detect, InitSmBus, the base, the first status check.
    static std::vector<Step> Opening(uint8_t base = kBase) { return {M(kDetect), M(kInit), M(base), M(kClear)}; }
    // The last status check, then RestoreSmBus. Every transaction that gets past its first status
    // check ends this way.
    static std::vector<Step> Ending() { return {M(kClear), M(kRestore)}; }

    SimBoard board_;
    std::unique_ptr<TSMBus> smbus_;
};

}  // namespace

// A script holding a lower-case [x] has every [x] and [X] replaced by the decimal value. Otherwise
// a space and the value are appended. For example, "o(Local1," with 213 gives "o(Local1, 213", and
// an empty script with 300 gives " 300".
TEST(SmbusValues, PlaceholderOrAppendedDecimal) {
    struct Case {
        const char* script;
        int64_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"Local9=[x];o(Local1,Local9)", 213, "Local9=213;o(Local1,Local9)"},
        {"o(Local1,", 213, "o(Local1, 213"},
        {"Local8=[x]; Local9=[X]; o(Local1,[x])", 48, "Local8=48; Local9=48; o(Local1,48)"},
        {"Local9=[X]", 7, "Local9=[X] 7"},  // only a lower-case placeholder counts as one
        {"", 300, " 300"},
    };
    for (const Case& c : cases) EXPECT_EQ(TSMBus::WithValue(c.script, c.value), c.expected) << c.script;
    EXPECT_TRUE(TSMBus::HasPlaceholder("a[x]"));
    EXPECT_FALSE(TSMBus::HasPlaceholder("a[X]"));
}

// Read address 0xD4 is handed on as 213 (0xD5, bit 0 set). The command counts 0x30 = 48, then 49
// for the second register. Each register runs ClearStatus, SetAddress, SetCommand,
// StartByteReadCmd and WaitByteCmd. ByteGetByte writes no port, so it does not appear in the
// steps.
TEST_F(SmbusFrame, ByteReadStepsInOrder) {
    Start();
    auto buffer = std::make_unique<uint8_t[]>(2);
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, buffer.get(), 0x30, 2));
    const std::vector<Step> perRegister0 = {M(kClear), {kAddressPort, 213}, {kCommandPort, 48}, M(kStartRead), M(kWaitByte)};
    const std::vector<Step> perRegister1 = {M(kClear), {kAddressPort, 213}, {kCommandPort, 49}, M(kStartRead), M(kWaitByte)};
    EXPECT_EQ(Steps(), Concat({Opening(), perRegister0, perRegister1, Ending()}));
    // A fresh interpreter per transaction: Local3 counts from 0 each time.
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, buffer.get(), 0x30, 1));
    EXPECT_EQ(buffer[0], 0x11);
}

// Write address 0xD5 is handed on as 212 (0xD4). The second byte goes to the register after 0xFF,
// with data 0.
TEST_F(SmbusFrame, ByteWriteHandsAddressWithBit0Cleared) {
    Start();
    const uint8_t data[] = {0x5A, 0x00};
    ASSERT_TRUE(smbus_->WriteBytes(0xD5, data, 0xFF, 2));
    // Register numbers count on as int: 256 is handed on as it is.
    EXPECT_EQ(Steps(), Concat({Opening(),
                               {M(kClear), {kAddressPort, 212}, {kCommandPort, 255}, {kDataPort, 0x5A}, M(kStartWrite),
                                M(kWaitByte)},
                               {M(kClear), {kAddressPort, 212}, {kCommandPort, 0}, {kDataPort, 0}, M(kStartWrite),
                                M(kWaitByte)},
                               Ending()}));
}

// Only the byte read logs. There is exactly one line for two transactions, so WriteBytes adds
// none.
TEST_F(SmbusFrame, ByteReadLogsTheRecipeNameInBlue) {
    Start();
    testsupport::LogCapture().Clear();
    uint8_t value = 0;
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
    auto lines = testsupport::LogCapture().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "ReadSmbusByte");
    EXPECT_EQ(lines[0].text, "Probe");
    EXPECT_EQ(lines[0].colour, LogColour::Blue);
}

// ClearStatus answering 3 fails the first check, so no per-register step runs. The transaction
// goes straight to RestoreSmBus without the final status check.
TEST_F(SmbusFrame, FirstStatusCheckFailingSkipsTheTransfer) {
    Start({{"ClearStatus", "o(0x80,4); Local1=3; Local1="}});
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(Steps(), Concat({Opening(), {M(kRestore)}}));
    EXPECT_EQ(value, 0xEE);
}

// A status check with no answer is treated like a failing one: straight to RestoreSmBus.
TEST_F(SmbusFrame, AStatusCheckThatYieldsNothingFails) {
    Start({{"ClearStatus", "o(0x80,4)"}});
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(Steps(), Concat({Opening(), {M(kRestore)}}));
}

// The wait answering 4 (SmBusError) runs ClearStatus at once, then the usual Ending. The whole
// transaction, Detect and InitSmBus included, is retried on GetBase2. It fails there the same way,
// so the call fails.
TEST_F(SmbusFrame, ErrorBitEndsWithClearStatusTwiceThenTheNextBase) {
    Start({{"WaitByteCmd", "o(0x80,7); Local2=4; Local2="}, {"GetBase2", "o(0x80,0x0A)"}});
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    const std::vector<Step> failing = {M(kClear), {kAddressPort, 213}, {kCommandPort, 48}, M(kStartRead),
                                       M(kWaitByte), M(kClear)};
    EXPECT_EQ(Steps(), Concat({Opening(), failing, Ending(), Opening(kBase2), failing, Ending()}));
    EXPECT_EQ(value, 0xEE);
}

// Removing GetBase skips the first try entirely. With a length of 0 there are no per-register
// steps, so the result is just Opening on GetBase2 and Ending.
TEST_F(SmbusFrame, AnEmptyFirstBaseIsSkipped) {
    Start({{"GetBase", ""}, {"GetBase2", "o(0x80,0x0A)"}});
    uint8_t value = 0;
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 0));
    EXPECT_EQ(Steps(), Concat({Opening(kBase2), Ending()}));
}

// Traced: the first wait sets Local6=1 and Local7=-1, and -1 AND 5 = 5, the retry code. The second
// wait sets Local6=2 and Local7=0, which ANDs to 0. So RetryCmd runs once between two identical
// attempts.
TEST_F(SmbusFrame, ARetryRepeatsTheRegister) {
    // The first wait answers the retry code, the second 0 (Local6 counts the waits).
    Start({{"RetryCode", "5"},
           {"RetryCmd", "o(0x80,0x0B)"},
           {"WaitByteCmd", "o(0x80,7); Local6=Add(Local6,1); Local7=Sub(Local6,2); And(Local7,5)"}});
    const uint8_t data[] = {0x33};
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, data, 0x30, 1));
    const std::vector<Step> attempt = {M(kClear), {kAddressPort, 212}, {kCommandPort, 48}, {kDataPort, 0x33},
                                       M(kStartWrite), M(kWaitByte)};
    EXPECT_EQ(Steps(), Concat({Opening(), attempt, {M(kRetry)}, attempt, Ending()}));
}

// The wait answers the retry code every time, so the register is tried kMaxRetries+1 times with
// kMaxRetries RetryCmd runs between them, and then the write fails.
TEST_F(SmbusFrame, RetriesStopAfterTheBound) {
    Start({{"RetryCode", "5"}, {"RetryCmd", "o(0x80,0x0B)"}, {"WaitByteCmd", "o(0x80,7); Local2=5; Local2="}});
    uint8_t value = 0;
    EXPECT_FALSE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
    int waits = 0, retries = 0;
    for (const Step& step : Steps()) {
        waits += step == M(kWaitByte);
        retries += step == M(kRetry);
    }
    EXPECT_EQ(waits, TSMBus::kMaxRetries + 1);
    EXPECT_EQ(retries, TSMBus::kMaxRetries);
}

// With no RetryCode key, the wait's 0 answer counts as success and RetryCmd never runs.
TEST_F(SmbusFrame, RetryCodeZeroNeverRetries) {
    Start({{"RetryCmd", "o(0x80,0x0B)"}});
    uint8_t value = 0;
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
    for (const Step& step : Steps()) EXPECT_NE(step, M(kRetry));
}

// With a chunk size of 32 and 5 announced bytes, one chunk covers everything. BlockOffset runs
// once, and BlockNextOffset runs four times, once between each pair of bytes. The bytes come from
// BlockGetByte counting 1 to 5, and `count` takes GetCounter's 5.
TEST_F(SmbusFrame, BlockReadInOneChunkOrByteByByte) {
    Start();
    auto buffer = std::make_unique<uint8_t[]>(5);
    int count = 5;
    ASSERT_TRUE(smbus_->ReadBlock(0xD4, buffer.get(), 0x40, count));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    const std::vector<Step> setup = {{kAddressPort, 213}, {kCommandPort, 0x40}, {kCounterPort, 5}};
    EXPECT_EQ(Steps(), Concat({Opening(), setup,
                               {M(kStartBlockRead), M(kWaitBlock), M(kOffset), M(kNextOffset), M(kNextOffset),
                                M(kNextOffset), M(kNextOffset)},
                               Ending()}));
}

// With a chunk size of 1, each of the four later chunks runs BlockNextOffset, then BlockNextCmd,
// then BlockOffset again.
TEST_F(SmbusFrame, BlockReadByteByByteChunks) {
    Start({{"BlockCount", "1"}});
    auto buffer = std::make_unique<uint8_t[]>(5);
    int count = 5;
    ASSERT_TRUE(smbus_->ReadBlock(0xD4, buffer.get(), 0x40, count));
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    const std::vector<Step> setup = {{kAddressPort, 213}, {kCommandPort, 0x40}, {kCounterPort, 5}};
    std::vector<Step> chunks = {M(kStartBlockRead), M(kWaitBlock), M(kOffset)};
    for (int chunk = 1; chunk < 5; ++chunk) {
        chunks.push_back(M(kNextOffset));
        chunks.push_back(M(kNextChunk));
        chunks.push_back(M(kOffset));
    }
    EXPECT_EQ(Steps(), Concat({Opening(), setup, chunks, Ending()}));
}

// Three bytes in chunks of 2. Chunk 0 starts the write and waits with StartBlockWriteCmd and
// WaitBlockCmd. Chunk 1 ends in BlockNextCmd. Traced, that script first sets Local6=1 and
// Local7=-1, and -1 AND 9 = 9, the retry code, so RetryCmd runs and chunk 1 is sent again. The
// second pass gives 0.
TEST_F(SmbusFrame, BlockWriteSendsChunksAndRepeatsOnRetry) {
    // The second chunk's wait answers the retry code once.
    Start({{"BlockCount", "2"},
           {"RetryCode", "9"},
           {"RetryCmd", "o(0x80,0x0B)"},
           {"BlockNextCmd", "o(0x80,0x12); Local6=Add(Local6,1); Local7=Sub(Local6,2); And(Local7,9)"}});
    const uint8_t data[] = {0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(smbus_->WriteBlock(0xD5, data, 0x40, 3));
    const std::vector<Step> setup = {{kAddressPort, 212}, {kCommandPort, 0x40}, {kCounterPort, 3}};
    // Between two bytes, also across chunks, the offset moves on.
    const std::vector<Step> chunk0 = {M(kOffset), {kBlockDataPort, 0xA1}, M(kNextOffset), {kBlockDataPort, 0xA2},
                                      M(kNextOffset), M(kStartBlockWrite), M(kWaitBlock)};
    const std::vector<Step> chunk1 = {M(kOffset), {kBlockDataPort, 0xA3}, M(kNextChunk)};
    EXPECT_EQ(Steps(), Concat({Opening(), setup, chunk0, chunk1, {M(kRetry)}, chunk1, Ending()}));
}

// A chunk size of 0 makes the block write fail. The transaction still ends with the final status
// check and RestoreSmBus.
TEST_F(SmbusFrame, NoChunkSizeNoBlocks) {
    Start({{"BlockCount", "0"}});
    const uint8_t data[] = {1};
    EXPECT_FALSE(smbus_->WriteBlock(0xD4, data, 0x40, 1));
    auto steps = Steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::vector<Step>(steps.end() - 2, steps.end()), Ending());
}

// GetSmBusCfg returns the entry held in the TSMBusConfig singleton under the recipe's name.
// Editing it changes the next transaction: the added marker runs last and the simulated clock
// moves by exactly the 10 ms delay.
TEST_F(SmbusFrame, ChangesToTheRecipeApplyToLaterTransactions) {
    Start();
    TSMBusCfg* cfg = smbus_->GetSmBusCfg();
    EXPECT_EQ(cfg, &TSMBusConfig::GetInstance()->GetSmBusCfgs().at("Probe"));
    cfg->RestoreSmBus += "; o(0x80,0xff); Delay 10;";
    const uint64_t before = board_.Clock().NowMs();
    uint8_t value = 0;
    ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 0));
    EXPECT_EQ(Steps().back(), M(0xFF));
    EXPECT_EQ(board_.Clock().NowMs() - before, 10u);
}

// Each case writes once, rewrites one field through a member pointer, and writes again. The old
// step must disappear and the new one appear. Start rebuilds the file and the TSMBus for every
// case, and reset drops the object before the next case.
TEST_F(SmbusFrame, AStepRewrittenInPlaceRunsInItsNewForm) {
    // Texts of the same length, so the recipe's strings keep their storage:
    // a plain step, a step handed a value, and the base (copied per try).
    struct Case {
        std::string TSMBusCfg::*field;
        const char* rewritten;
        Step before, after;
    } cases[] = {
        {&TSMBusCfg::RestoreSmBus, "o(0x80,8)", M(kRestore), M(8)},
        {&TSMBusCfg::SetCommand, "o(0x86,", {kCommandPort, 0x30}, {0x86, 0x30}},
        {&TSMBusCfg::GetBase, "o(0x80,5)", M(kBase), M(5)},
    };
    for (const Case& c : cases) {
        Start();
        TSMBusCfg* cfg = smbus_->GetSmBusCfg();
        const uint8_t value = 0x77;
        ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
        auto steps = Steps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.before), steps.end()) << c.rewritten;
        ASSERT_EQ((cfg->*c.field).size(), std::string(c.rewritten).size());
        cfg->*c.field = c.rewritten;
        ASSERT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
        steps = Steps();
        EXPECT_EQ(std::find(steps.begin(), steps.end(), c.before), steps.end()) << c.rewritten;
        EXPECT_NE(std::find(steps.begin(), steps.end(), c.after), steps.end()) << c.rewritten;
        smbus_.reset();
    }
}

// Every access a transaction makes happens while the machine-wide semaphore
// is held: a device checks at each one.
class SemaphoreProbe final : public sim::PortDevice {
public:
    // Each port access performs the semaphore check before answering.
    bool PortRead(uint16_t, unsigned, uint32_t* value) override {
        Check();
        *value = 0;
        return true;
    }
    bool PortWrite(uint16_t, unsigned, uint32_t) override {
        Check();
        return true;
    }
    int held = 0, free = 0;

private:
    // Tries the named semaphore with a zero wait. If it is obtained, nobody held it, so the access
    // happened outside the transaction's lock; the probe counts it free and gives the semaphore
    // back. Otherwise the probe counts it held.
    void Check() {
        auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
        if (other->Wait(0) == platform::WaitResult::Signaled) {
            ++free;
            other->Release();
        } else {
            ++held;
        }
    }
};

// The probe covers ports 0x80–0x87, so it sees every marker and value write of the probe recipe.
// Over three transactions there are well over 30 such writes, and none may find the semaphore
// free.
TEST_F(SmbusFrame, TheSemaphoreIsHeldFromDetectToRestore) {
    Start();
    auto probe = std::make_shared<SemaphoreProbe>();
    ASSERT_TRUE(board_.Machine().AttachPorts(0x80, 8, probe));
    uint8_t buffer[5] = {};
    int count = 5;  // what the probe recipe announces
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, buffer, 0, 3));
    ASSERT_TRUE(smbus_->WriteBlock(0xD4, buffer, 0, 3));
    ASSERT_TRUE(smbus_->ReadBlock(0xD4, buffer, 0, count));
    EXPECT_GT(probe->held, 30);
    EXPECT_EQ(probe->free, 0);
    // Released after each transaction.
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    EXPECT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    other->Release();
}

// While another handle holds the semaphore, each of the two bases waits kSemaphoreWaitMs on the
// simulated clock and gives up without touching any port. Once released, the same write succeeds.
TEST_F(SmbusFrame, ABusySemaphoreFailsEachBaseAfterItsWait) {
    Start({{"GetBase2", "o(0x80,0x0A)"}});
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    ASSERT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    const uint64_t before = board_.Clock().NowMs();
    uint8_t value = 0;
    EXPECT_FALSE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(board_.Clock().NowMs() - before, 2 * TSMBus::kSemaphoreWaitMs);
    EXPECT_TRUE(Steps().empty());  // no hardware touched
    other->Release();
    EXPECT_TRUE(smbus_->WriteBytes(0xD4, &value, 0x30, 1));
}

// The first five steps are Opening and the register's ClearStatus, so the slice starts at
// SetAddress. SetAddress passes 213 through Local9. SetCommand contains [x], so its [X] is
// replaced too and both writes carry 48.
TEST_F(SmbusFrame, APlaceholderTakesTheValueInside) {
    Start({{"SetAddress", "Local9=[x];o(0x81,Local9)"}, {"SetCommand", "o(0x82,[X]); o(0x82,[x])"}});
    uint8_t value = 0;
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    const std::vector<Step> steps = Steps();
    const std::vector<Step> handed(steps.begin() + 5, steps.begin() + 8);
    EXPECT_EQ(handed, (std::vector<Step>{{kAddressPort, 213}, {kCommandPort, 48}, {kCommandPort, 48}}));
}

TEST_F(SmbusFrame, EveryBaseReadsIntoTheCallersBufferSize) {
    // Both tries find a device announcing 40: the second must still take the
    // buffer for 4 bytes, not for what the first try was told.
    Start({{"GetCounter", "Local4=40; Local4="}, {"GetBase2", "o(0x80,0x0A)"}});
    auto buffer = std::make_unique<uint8_t[]>(4);
    int count = 4;
    EXPECT_FALSE(smbus_->ReadBlock(0xD4, buffer.get(), 0x40, count));
    // GetCounter's 40 is reported back through `count`, yet only the 4 bytes the caller provided
    // are filled. The call fails on both bases.
    EXPECT_EQ(count, 40);
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    int tries = 0;
    for (const Step& step : Steps()) tries += step == M(kStartBlockRead);
    EXPECT_EQ(tries, 2);
}

// The wait runs out on the retry code. This is treated like an error: no RetryCmd, a ClearStatus,
// the Ending, and failure on the only base.
TEST_F(SmbusFrame, AWaitRunningOutOnTheRetryCodeFailsWithoutARetry) {
    // Every pass of the wait answers 5, the retry code, and never the 0 it waits for.
    Start({{"RetryCode", "5"},
           {"RetryCmd", "o(0x80,0x0B)"},
           {"WaitByteCmd", "o(0x80,7); Wait{0,3,Local2=5; Local2=}"}});
    uint8_t value = 0xEE;
    EXPECT_FALSE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    const std::vector<Step> failing = {M(kClear), {kAddressPort, 213}, {kCommandPort, 48}, M(kStartRead),
                                       M(kWaitByte), M(kClear)};
    EXPECT_EQ(Steps(), Concat({Opening(), failing, Ending()}));
    EXPECT_EQ(value, 0xEE);
}

// The oversized Delay fails its statement, so the rest of InitSmBus (marker 0x20) never runs. The
// step itself is not counted as a failure. The only simulated time spent is RestoreSmBus's delay
// of maxDelayMs, and the semaphore is free afterwards.
TEST_F(SmbusFrame, ADelayPastTheCapFailsItsStatementInsteadOfHoldingTheSemaphore) {
    Start({{"InitSmBus", "o(0x80,2); Delay 0xFFFFFFFF; o(0x80,0x20)"},
           {"RestoreSmBus", "o(0x80,9); Delay 1000"}});
    const uint64_t before = board_.Clock().NowMs();
    uint8_t value = 0;
    // A script error inside a step is no failure of the transaction.
    ASSERT_TRUE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(board_.Clock().NowMs() - before, TSMBus::kScriptRules.maxDelayMs);  // RestoreSmBus's own
    for (const Step& step : Steps()) EXPECT_NE(step, M(0x20));
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    EXPECT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    other->Release();
}

// A port whose device runs out of memory when armed.
class ThrowingPort final : public sim::PortDevice {
public:
    // Reads answer 0. Only writes throw, and only while `armed` is set.
    bool PortRead(uint16_t, unsigned, uint32_t* value) override {
        *value = 0;
        return true;
    }
    bool PortWrite(uint16_t, unsigned, uint32_t) override {
        if (armed) throw std::bad_alloc();
        return true;
    }
    bool armed = false;
};

// InitSmBus writes port 0x88, where the armed device throws bad_alloc. ReadBytes must absorb it,
// return false, leave the byte alone and release the semaphore. Once disarmed, the next read
// succeeds.
TEST_F(SmbusFrame, AnExceptionInsideATransactionGivesTheSemaphoreBack) {
    Start({{"InitSmBus", "o(0x80,2); o(0x88,1)"}});
    auto port = std::make_shared<ThrowingPort>();
    ASSERT_TRUE(board_.Machine().AttachPorts(0x88, 1, port));
    port->armed = true;
    uint8_t value = 0xEE;
    bool ok = true;
    EXPECT_NO_THROW(ok = smbus_->ReadBytes(0xD4, &value, 0x30, 1));
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, 0xEE);
    auto other = platform::NamedSemaphore::Create(TSMBus::kSemaphoreName);
    EXPECT_EQ(other->Wait(0), platform::WaitResult::Signaled);
    other->Release();

    port->armed = false;
    EXPECT_TRUE(smbus_->ReadBytes(0xD4, &value, 0x30, 1));
}
