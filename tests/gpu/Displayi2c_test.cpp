// Display I2C through the adapter objects: the records the library is given,
// transfers reaching devices, block forms, the line check, faults, the card lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Simdisplay.h"
#include "gpu/Adl.h"

using gputest::RegisterDevice;
using gputest::SimDisplay;
using gputest::TTestVideoAdapter;

namespace {

// Adapter indices 0 and 1 are both card a and index 2 is card b. This lets tests show that two
// logical adapters of one card reach the same I2C lines.
const char* kTwoCards =
    "card a pci=03:00.0 od=7\n"
    "card b pci=04:00.0 od=8\n"
    "adapter a\nadapter a\nadapter b\n";

// The arguments the library is expected to receive: a leading 32, then line, address, offset,
// action (1 for a read, 2 for a write in these tests), a fixed 100 and the byte count.
std::vector<int64_t> Record(int line, int address, int offset, int action, int size) {
    return {32, line, address, offset, action, 100, size};
}

// A command-packet device: a write is a request whose answer, the offset
// followed by the request's bytes, waits at 0x9F for the next read.
class EchoDevice : public sim::I2cDevice {
public:
    // Each write replaces the previous answer, so only the latest request is echoed.
    bool Write(uint8_t offset, const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        answer_.assign(1, offset);
        answer_.insert(answer_.end(), data, data + length);
        return true;
    }
    // Only offset 0x9F answers, and bytes past the stored answer read as zero. For example, an
    // 11-byte request written at 0xB1 is read back as 12 bytes: 0xB1, then the 11 request bytes.
    bool Read(uint8_t offset, uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset != 0x9F) return false;
        for (size_t i = 0; i < length; ++i) data[i] = i < answer_.size() ? answer_[i] : 0;
        return true;
    }

private:
    // Guards answer_, since threads driving two adapters share one device.
    std::mutex lock_;
    std::vector<uint8_t> answer_;
};

class DisplayI2c : public ::testing::Test {
protected:
    // The library instance is created before the journal is cleared, so I2cCalls sees only the
    // transfers a test makes.
    void SetUp() override {
        sim_.Load(kTwoCards);
        TADL::GetInstance();
        sim_.Control().ClearJournal();
    }
    // Filters the journal down to calls of the transfer entry point.
    std::vector<sim::DisplayCall> I2cCalls() { return sim_.Calls("ADL2_Display_WriteAndReadI2C"); }

    SimDisplay sim_;
};

}  // namespace

TEST_F(DisplayI2c, ReadHandsTheLibraryAFullRecord) {
    auto device = std::make_shared<RegisterDevice>();
    const uint8_t answer[12] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xAB};
    // Preloads the 12 bytes the read is expected to return from 0x9F.
    device->Write(0x9F, answer, sizeof answer);
    ASSERT_TRUE(sim_.Control().Attach("a", 1, 0x6C, device));
    TTestVideoAdapter adapter(7, 0);

    uint8_t buffer[12] = {};
    EXPECT_TRUE(adapter.I2CRead(0x6C, 0x9F, buffer, 12, 1));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12), std::vector<uint8_t>(answer, answer + 12));
    auto calls = I2cCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].adapter, 0);
    EXPECT_EQ(calls[0].args, Record(1, 0x6C, 0x9F, 1, 12));

    // The failure applies to one call only: the next read fails and the one after it succeeds
    // again.
    sim_.Control().SetResult("ADL2_Display_WriteAndReadI2C", -1, 1);
    EXPECT_FALSE(adapter.I2CRead(0x6C, 0x9F, buffer, 12, 1));
    EXPECT_TRUE(adapter.I2CRead(0x6C, 0x9F, buffer, 12, 1));
}

TEST_F(DisplayI2c, WriteLine4CarriesLineFourAndTheWriteAction) {
    auto device = std::make_shared<RegisterDevice>();
    ASSERT_TRUE(sim_.Control().Attach("b", 4, 0xD4, device));
    TTestVideoAdapter adapter(8, 2);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    EXPECT_TRUE(adapter.I2CWriteLine4(0xD4, 0x20, data, 3));
    auto calls = I2cCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].adapter, 2);
    EXPECT_EQ(calls[0].args, Record(4, 0xD4, 0x20, 2, 3));
    EXPECT_EQ(device->Registers(0x20, 3), std::vector<uint8_t>(data, data + 3));
}

// One device placement: its address on its line of card a.
struct Placement {
    uint8_t address;
    int line;
};

void PrintTo(const Placement& p, std::ostream* out) { *out << int(p.address) << " line " << p.line; }

class DisplayI2cDevices : public DisplayI2c, public ::testing::WithParamInterface<Placement> {};

TEST_P(DisplayI2cDevices, WriteThenReadReachOnlyTheDeviceOnItsLine) {
    const Placement p = GetParam();
    auto device = std::make_shared<RegisterDevice>();
    ASSERT_TRUE(sim_.Control().Attach("a", p.line, p.address, device));
    TTestVideoAdapter adapter(7, 1);  // the card's second logical adapter reaches the same lines

    const uint8_t data[5] = {0x05, 0xFF, 0x00, 0x7F, 0x80};
    EXPECT_TRUE(adapter.I2CWrite(p.address, 0x10, data, 5, p.line));
    EXPECT_EQ(device->Registers(0x10, 5), std::vector<uint8_t>(data, data + 5));
    uint8_t back[5] = {};
    EXPECT_TRUE(adapter.I2CRead(p.address, 0x10, back, 5, p.line));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));

    int otherLine = p.line == 1 ? 4 : 1;
    uint8_t other[5] = {};
    EXPECT_FALSE(adapter.I2CRead(p.address, 0x10, other, 5, otherLine)) << "nobody answers on the other line";
    // Flipping bit 1 gives a neighbouring address, 0xD4 to 0xD6 or 0x6C to 0x6E, where nothing is
    // attached.
    EXPECT_FALSE(adapter.I2CRead(static_cast<uint8_t>(p.address ^ 0x02), 0x10, other, 5, p.line));
    TTestVideoAdapter otherCard(8, 2);
    EXPECT_FALSE(otherCard.I2CRead(p.address, 0x10, other, 5, p.line)) << "the device sits on card a only";
}

// Both addresses on both lines, so each combination is tested alone.
INSTANTIATE_TEST_SUITE_P(Devices, DisplayI2cDevices,
                         ::testing::Values(Placement{0xD4, 1}, Placement{0xD4, 4}, Placement{0x6C, 1},
                                           Placement{0x6C, 4}),
                         [](const auto& info) {
                             // Addresses print in decimal, e.g. addr212_line1.
                             return "addr" + std::to_string(info.param.address) + "_line" +
                                    std::to_string(info.param.line);
                         });

// The device holds a count byte 0x77 at 0x40, followed by 0xAA and 0xBB. A 2-byte block read asks
// the library for 3 bytes and drops the first.
TEST_F(DisplayI2c, BlockReadDropsTheCountByte) {
    auto device = std::make_shared<RegisterDevice>();
    const uint8_t registers[3] = {0x77, 0xAA, 0xBB};
    device->Write(0x40, registers, 3);
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, device));
    TTestVideoAdapter adapter(7, 0);

    uint8_t out[2] = {};
    EXPECT_TRUE(adapter.I2CReadBlock(0xD4, 0x40, out, 2));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
    auto calls = I2cCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, Record(4, 0xD4, 0x40, 1, 3));
}

TEST_F(DisplayI2c, BlockWriteSendsACountByteFirst) {
    auto device = std::make_shared<RegisterDevice>();
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, device));
    TTestVideoAdapter adapter(7, 0);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    EXPECT_TRUE(adapter.I2CWriteBlock(0xD4, 0x34, data, 3));
    auto calls = I2cCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Three data bytes go out as four, a write of size 4 at offset 0x34.
    EXPECT_EQ(calls[0].args, Record(4, 0xD4, 0x34, 2, 4));
    EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{0x03, 0x11, 0x22, 0x33}));
}

TEST_F(DisplayI2c, BlockFormsRefuseEmptyRequestsAndKeepTheBufferOnFailure) {
    TTestVideoAdapter adapter(7, 0);
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0x00, nullptr, 4));
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0x00, buffer, 0));
    EXPECT_FALSE(adapter.I2CWriteBlock(0xD4, 0x00, nullptr, 4));
    EXPECT_FALSE(adapter.I2CWriteBlock(0xD4, 0x00, buffer, 0));
    // 0xFFFFFFFF plus the count byte would wrap to 0, so this length is refused before any call is
    // made.
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0x00, buffer, 0xFFFFFFFFu)) << "length + 1 must not wrap";
    EXPECT_TRUE(I2cCalls().empty());

    // A valid request with no device attached does reach the library, once, and the failed read
    // leaves the caller's bytes untouched.
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0x00, buffer, 4)) << "no device on line 4";
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(I2cCalls().size(), 1u);
}

// The count byte is one byte: a block of 255 data bytes is the longest it can announce.
struct BlockLength {
    const char* name;
    // length counts data bytes only; carried says whether the transfer is expected to reach the
    // library.
    uint32_t length;
    bool carried;
};

void PrintTo(const BlockLength& c, std::ostream* out) { *out << c.name; }

class DisplayI2cBlockLengths : public DisplayI2c, public ::testing::WithParamInterface<BlockLength> {};

TEST_P(DisplayI2cBlockLengths, OnlyWhatTheCountByteCarriesIsSent) {
    const BlockLength c = GetParam();
    auto device = std::make_shared<RegisterDevice>();
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, device));
    TTestVideoAdapter adapter(7, 0);
    // The buffer is capped at 300 bytes, so the large cases never allocate their full length.
    const size_t room = std::min<size_t>(c.length, 300);
    std::vector<uint8_t> data(room);
    for (size_t i = 0; i < room; ++i) data[i] = static_cast<uint8_t>(i + 1);

    // The length is checked before any buffer is touched, so a short buffer is safe to offer.
    EXPECT_EQ(adapter.I2CWriteBlock(0xD4, 0x00, data.data(), c.length), c.carried);
    if (c.carried) {
        auto calls = I2cCalls();
        ASSERT_EQ(calls.size(), 1u);
        // The size is one more than the data length, e.g. 255 data bytes travel as 256.
        EXPECT_EQ(calls[0].args, Record(4, 0xD4, 0x00, 2, static_cast<int>(c.length + 1)));
        EXPECT_EQ(calls[0].data[0], c.length) << "the count byte";
        // The count byte lands at offset 0x00, so the data starts at 0x01.
        EXPECT_EQ(device->Registers(0x01, c.length), data);
    }

    std::vector<uint8_t> back(room, 0xEE);
    // Reading the block at 0x00 fetches the count byte back with the data and strips it, so back
    // should equal data.
    EXPECT_EQ(adapter.I2CReadBlock(0xD4, 0x00, back.data(), c.length), c.carried);
    if (c.carried)
        EXPECT_EQ(back, data);
    else
        EXPECT_EQ(back, std::vector<uint8_t>(room, 0xEE)) << "a refused read leaves the buffer alone";
    // A carried length costs one write and one read; a refused one costs none.
    EXPECT_EQ(I2cCalls().size(), c.carried ? 2u : 0u);
}

// 256 would wrap the one-byte count to 0; the larger lengths are refused the same way.
INSTANTIATE_TEST_SUITE_P(Lengths, DisplayI2cBlockLengths,
                         ::testing::Values(BlockLength{"one", 1, true}, BlockLength{"longest", 255, true},
                                           BlockLength{"countWouldWrap", 256, false},
                                           BlockLength{"large", 1u << 20, false},
                                           BlockLength{"huge", 1u << 31, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null buffer with length 0 is passed on as a write of size 0, not refused.
TEST_F(DisplayI2c, ZeroLengthTransferReachesTheLibraryUnchanged) {
    ASSERT_TRUE(sim_.Control().Attach("a", 1, 0xD4, std::make_shared<RegisterDevice>()));
    TTestVideoAdapter adapter(7, 0);
    EXPECT_TRUE(adapter.I2CWrite(0xD4, 0x01, nullptr, 0, 1));
    auto calls = I2cCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, Record(1, 0xD4, 0x01, 2, 0));
}

// Index 3 is past the three listed adapters, so every form fails before any transfer call is made.
TEST_F(DisplayI2c, InvalidAdapterFailsEveryOperationWithoutTheLibrary) {
    TTestVideoAdapter adapter(7, 3);  // one past the last index
    ASSERT_FALSE(adapter.IsValid());
    uint8_t buffer[4] = {};
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0, buffer, 4, 1));
    EXPECT_FALSE(adapter.I2CReadLine4(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CWrite(0xD4, 0, buffer, 4, 1));
    EXPECT_FALSE(adapter.I2CWriteLine4(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CWriteBlock(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CWriteRead(0x6C, 0xB1, buffer, 4, 0x9F, buffer, 4, 1));
    EXPECT_TRUE(I2cCalls().empty());
}

// In the no_i2c variant the transfer entry is missing. The adapter is still valid, yet every
// transfer fails although devices are attached on both lines.
TEST(DisplayI2cEntry, WithoutTheTransferEntryEveryOperationFails) {
    SimDisplay sim("no_i2c");
    sim.Load(kTwoCards);
    ASSERT_TRUE(sim.Control().Attach("a", 4, 0xD4, std::make_shared<RegisterDevice>()));
    ASSERT_TRUE(sim.Control().Attach("a", 1, 0xD4, std::make_shared<RegisterDevice>()));
    TTestVideoAdapter adapter(7, 0);
    ASSERT_TRUE(adapter.IsValid());
    uint8_t buffer[4] = {};
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0, buffer, 4, 1));
    EXPECT_FALSE(adapter.I2CReadLine4(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CWrite(0xD4, 0, buffer, 4, 1));
    EXPECT_FALSE(adapter.I2CWriteLine4(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CReadBlock(0xD4, 0, buffer, 4));
    EXPECT_FALSE(adapter.I2CWriteBlock(0xD4, 0, buffer, 4));
}

TEST(DisplayI2cEntry, AMissingOlderI2CEntryLeavesTransfersWorking) {
    SimDisplay sim("no_od6_i2c");
    sim.Load(kTwoCards);
    ASSERT_TRUE(sim.Control().Attach("a", 4, 0xD4, std::make_shared<RegisterDevice>()));
    TTestVideoAdapter adapter(7, 0);
    const uint8_t data[2] = {1, 2};
    EXPECT_TRUE(adapter.I2CWriteLine4(0xD4, 0, data, 2));
}

TEST(DisplayI2cLines, TheLibrarysRangeIsOneToEight) {
    for (int line : {1, 2, 4, 8}) EXPECT_TRUE(IVideoAdapter::IsI2CLineSupported(line)) << line;
    for (int line : {-1, 0, 9, 255, 1 << 20}) EXPECT_FALSE(IVideoAdapter::IsI2CLineSupported(line)) << line;
}

TEST_F(DisplayI2c, LinesOutsideTheRangeNeverReachTheLibrary) {
    ASSERT_TRUE(sim_.Control().Attach("a", 8, 0x6C, std::make_shared<RegisterDevice>()));
    TTestVideoAdapter adapter(7, 0);
    uint8_t buffer[4] = {9, 9, 9, 9};
    for (int line : {0, 9, -4}) {
        EXPECT_FALSE(adapter.I2CRead(0x6C, 0, buffer, 4, line)) << line;
        EXPECT_FALSE(adapter.I2CWrite(0x6C, 0, buffer, 4, line)) << line;
    }
    EXPECT_TRUE(I2cCalls().empty());
    EXPECT_TRUE(adapter.I2CWrite(0x6C, 0, buffer, 4, 8));
    EXPECT_EQ(I2cCalls().size(), 1u);
}

TEST_F(DisplayI2c, DeviceFaultsFailTransfersUntilCleared) {
    auto device = std::make_shared<RegisterDevice>();
    const uint8_t version[3] = {0x02, 0x01, 0x05};
    device->Write(0x00, version, 3);
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, device));
    TTestVideoAdapter adapter(7, 0);
    uint8_t buffer[3] = {};

    // Silent: never acknowledges.
    ASSERT_TRUE(sim_.Control().SetI2cFault("a", 4, 0xD4, sim::I2cFault::Silent, 0));
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    // Late: two transfers go unanswered, the third is answered.
    ASSERT_TRUE(sim_.Control().SetI2cFault("a", 4, 0xD4, sim::I2cFault::Late, 2));
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    EXPECT_TRUE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), std::vector<uint8_t>(version, version + 3));
    // Garbage: answered, but not with the registers.
    ASSERT_TRUE(sim_.Control().SetI2cFault("a", 4, 0xD4, sim::I2cFault::Garbage, 0));
    uint8_t noise[16] = {};
    // A garbage fault still reports success, so only the bytes show it: they differ from the
    // registers.
    EXPECT_TRUE(adapter.I2CRead(0xD4, 0x00, noise, 16, 4));
    EXPECT_NE(std::vector<uint8_t>(noise, noise + 16), device->Registers(0x00, 16));
    // A held line fails every transfer until released.
    sim_.Control().ClearFaults();
    ASSERT_TRUE(sim_.Control().HoldLine("a", 4, true));
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    ASSERT_TRUE(sim_.Control().HoldLine("a", 4, false));
    EXPECT_TRUE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    // A device that disappears and comes back.
    ASSERT_TRUE(sim_.Control().Detach("a", 4, 0xD4));
    EXPECT_FALSE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, device));
    EXPECT_TRUE(adapter.I2CRead(0xD4, 0x00, buffer, 3, 4));
}

// I2CWriteRead writes the request and then reads the answer at 0x9F. The echo answer is 0xB1, then
// the 11 request bytes.
TEST_F(DisplayI2c, WriteReadIsTheRequestThenItsAnswer) {
    ASSERT_TRUE(sim_.Control().Attach("a", 1, 0x6C, std::make_shared<EchoDevice>()));
    TTestVideoAdapter adapter(8, 0);
    const uint8_t request[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    uint8_t answer[12] = {};
    EXPECT_TRUE(adapter.I2CWriteRead(0x6C, 0xB1, request, 11, 0x9F, answer, 12, 1));
    EXPECT_EQ(answer[0], 0xB1);
    EXPECT_EQ(std::vector<uint8_t>(answer + 1, answer + 12), std::vector<uint8_t>(request, request + 11));
    auto calls = I2cCalls();
    // Exactly two transfers result, a write of 11 bytes followed by a read of 12.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, Record(1, 0x6C, 0xB1, 2, 11));
    EXPECT_EQ(calls[1].args, Record(1, 0x6C, 0x9F, 1, 12));

    // A failed request is not followed by a read.
    sim_.Control().ClearJournal();
    // With the device silent the write fails, and I2CWriteRead stops there without a second
    // transfer.
    sim_.Control().SetI2cFault("a", 1, 0x6C, sim::I2cFault::Silent, 0);
    EXPECT_FALSE(adapter.I2CWriteRead(0x6C, 0xB1, request, 11, 0x9F, answer, 12, 1));
    EXPECT_EQ(I2cCalls().size(), 1u);
}

// Thread a uses I2CWriteRead while thread b holds the card's lock across a separate write, yield
// and read. If the lock were per object, a's request could replace the echo between b's write and
// read and cause a mismatch.
TEST_F(DisplayI2c, ConcurrentRequestPairsOnOneCardNeverSeeEachOthersAnswers) {
    ASSERT_TRUE(sim_.Control().Attach("a", 1, 0x6C, std::make_shared<EchoDevice>()));
    // Two logical adapters of one card: the lock must be the card's, not the object's.
    TTestVideoAdapter first(7, 0), second(7, 1);
    std::atomic<int> mismatches{0}, failures{0};
    std::atomic<bool> go{false};

    auto worker = [&](IVideoAdapter* adapter, uint8_t id, bool holdLock) {
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; n < 2000; ++n) {
            uint8_t request[11];
            // Request bytes depend on the thread's id and the iteration, so an answer meant for
            // the other thread cannot match.
            for (int i = 0; i < 11; ++i) request[i] = static_cast<uint8_t>(id * 31 + n + i);
            uint8_t answer[12] = {};
            bool ok;
            if (holdLock) {
                // A longer exchange under the card's lock, as the programmer's transport makes.
                auto guard = adapter->LockI2C();
                ok = adapter->I2CWrite(0x6C, id, request, 11, 1);
                std::this_thread::yield();
                ok = ok && adapter->I2CRead(0x6C, 0x9F, answer, 12, 1);
            } else {
                ok = adapter->I2CWriteRead(0x6C, id, request, 11, 0x9F, answer, 12, 1);
            }
            if (!ok) ++failures;
            // The answer must start with this thread's own offset and then repeat its own request.
            if (answer[0] != id || std::memcmp(answer + 1, request, 11) != 0) ++mismatches;
        }
    };
    std::thread a(worker, &first, uint8_t{0x11}, false);
    std::thread b(worker, &second, uint8_t{0x22}, true);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    // Two threads, 2000 iterations each, two transfers per iteration: 8000 calls.
    EXPECT_EQ(I2cCalls().size(), 8000u);
}
