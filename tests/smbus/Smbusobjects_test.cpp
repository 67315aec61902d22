// TSMBus objects side by side in one process: several objects over the one
// recipe table, and one object used by two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

std::string IntelBoard() { return ShippedBoardWithRegisterFile("gen1-intel.profile"); }

}  // namespace

TEST(SmbusObjects, TheSecondGoneFirstLeavesTheFirstWorking) {
    SimBoard board(IntelBoard());
    auto first = std::make_unique<TSMBus>();
    ASSERT_NE(first->GetSmBusCfg(), nullptr);
    {
        TSMBus second;
        // Both point into the one table.
        EXPECT_EQ(second.GetSmBusCfg(), first->GetSmBusCfg());
    }
    // The table the first one points into is still there (ASan reports it otherwise).
    EXPECT_EQ(first->GetSmBusCfg()->Name, "Intel Skylake PCH");
    const uint8_t colours[] = {0x12, 0x34, 0x56};
    ASSERT_TRUE(first->WriteBytes(0xD4, colours, 0x30, 3));
    EXPECT_EQ(board.Registers(0xD4)->Get(0x31), 0x34);
    uint8_t back[3] = {};
    ASSERT_TRUE(first->ReadBytes(0xD4, back, 0x30, 3));
    EXPECT_EQ(std::memcmp(back, colours, 3), 0);

    // Not even FreeInstance takes the table from a user.
    TSMBusConfig::FreeInstance();
    EXPECT_TRUE(first->WriteBytes(0xD4, colours, 0x40, 1));
    EXPECT_EQ(board.Registers(0xD4)->Get(0x40), 0x12);
}

// Each thread writes and reads back its own registers of the LED device on
// the real clock (the recipe's status waits really sleep); the semaphore keeps
// the object's one transaction at a time, so every call succeeds and the
// device ends with each thread's last values.
TEST(SmbusObjectThreads, TwoThreadsShareOneObjectOnTheRealClock) {
    SimBoard board(IntelBoard(), "", SimBoard::Time::Real);
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    auto worker = [&](uint8_t first) {
        for (int round = 0; round < kRounds; ++round) {
            const uint8_t data[2] = {first, static_cast<uint8_t>(round)};
            uint8_t back[2] = {0xEE, 0xEE};
            if (!smbus.WriteBytes(0xD4, data, first, 2) || !smbus.ReadBytes(0xD4, back, first, 2) ||
                std::memcmp(back, data, 2) != 0)
                ++failures;
        }
    };
    std::thread a(worker, uint8_t{0x10});
    std::thread b(worker, uint8_t{0x20});
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto led = board.Registers(0xD4);
    EXPECT_EQ(led->Get(0x10), 0x10);
    EXPECT_EQ(led->Get(0x11), kRounds - 1);
    EXPECT_EQ(led->Get(0x20), 0x20);
    EXPECT_EQ(led->Get(0x21), kRounds - 1);
}
