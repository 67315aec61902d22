// The library's one context from several threads: calls about two cards still
// share it, so they never run inside the library at once, and the card locks
// and the context lock never deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "Simdisplay.h"
#include "gpu/Adl.h"
#include "gpu/Adlfunctions.h"
#include "gpu/Od7videoadapter.h"
#include "gpu/Od8videoadapter.h"

using gputest::RegisterDevice;
using gputest::SimDisplay;
using gputest::TTestVideoAdapter;

namespace {

// Card a: Overdrive 7, adapter 0; card b: Overdrive 8, adapter 1.
const char* kTwoCards =
    "card a pci=03:00.0 od=7\n"
    "card b pci=04:00.0 od=8\n"
    "adapter a\nadapter b\n";

// A register file that, on its first write, stays inside the library until a
// second call is either inside the library too (the fault), waiting for the
// context (as it must) or over without having come either way (a fault too).
// Any of them ends the first call: no timing is involved.
class HoldingDevice : public RegisterDevice {
public:
    explicit HoldingDevice(sim::DisplayControl& control) : control_(control) {}

    bool Write(uint8_t offset, const uint8_t* data, size_t length) override {
        if (!held_.exchange(true)) {
            inside_ = true;
            while (control_.CallsInFlight() < 2 && AdlContextLock().Waiting() == 0 && !secondEnded_)
                std::this_thread::yield();
        }
        return RegisterDevice::Write(offset, data, length);
    }

    std::atomic<bool> inside_{false};
    std::atomic<bool> secondEnded_{false};

private:
    sim::DisplayControl& control_;
    std::atomic<bool> held_{false};
};

class DisplayContextThreads : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.Load(kTwoCards);
        TADL::GetInstance();
    }

    SimDisplay sim_;
};

}  // namespace

TEST_F(DisplayContextThreads, ACallOnTheOtherCardWaitsForTheRunningOne) {
    auto holding = std::make_shared<HoldingDevice>(sim_.Control());
    auto other = std::make_shared<RegisterDevice>();
    ASSERT_TRUE(sim_.Control().Attach("a", 1, 0x6C, holding));
    ASSERT_TRUE(sim_.Control().Attach("b", 1, 0x6C, other));
    TTestVideoAdapter cardA(7, 0), cardB(8, 1);
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};

    std::atomic<bool> okA{false}, okB{false}, aEnded{false};
    std::thread a([&] {
        okA = cardA.I2CWrite(0x6C, 0x10, first, 4, 1);
        aEnded = true;
    });
    // A first call that never reaches the card ends without holding anything.
    while (!holding->inside_ && !aEnded) std::this_thread::yield();
    if (!holding->inside_) {
        a.join();
        FAIL() << "the first call never reached its card";
    }
    std::thread b([&] {
        okB = cardB.I2CWrite(0x6C, 0x20, second, 4, 1);
        holding->secondEnded_ = true;
    });
    a.join();
    b.join();

    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_EQ(holding->Registers(0x10, 4), std::vector<uint8_t>(first, first + 4));
    EXPECT_EQ(other->Registers(0x20, 4), std::vector<uint8_t>(second, second + 4));
    // The stand-in saw the second call enter only after the first had returned.
    EXPECT_TRUE(sim_.Control().Overlaps().empty());
}

TEST_F(DisplayContextThreads, TwoCardsBusyAtOnceNeverOverlapOrDeadlock) {
    ASSERT_TRUE(sim_.Control().Attach("a", 4, 0xD4, std::make_shared<RegisterDevice>()));
    ASSERT_TRUE(sim_.Control().Attach("b", 1, 0xD4, std::make_shared<RegisterDevice>()));
    TOD7VideoAdapter cardA(0);
    TOD8VideoAdapter cardB(1);
    ASSERT_TRUE(cardA.IsValid());
    ASSERT_TRUE(cardB.IsValid());
    std::atomic<int> mismatches{0}, failures{0};
    std::atomic<bool> go{false};

    // Request pairs under the card's lock, mixed with Overdrive reads that take the context alone.
    auto worker = [&](IVideoAdapter* adapter, int line, uint8_t id) {
        while (!go) std::this_thread::yield();
        for (int n = 0; n < 500; ++n) {
            uint8_t out[4] = {id, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0x5A};
            uint8_t back[4] = {};
            bool ok;
            {
                auto guard = adapter->LockI2C();
                ok = adapter->I2CWrite(0xD4, 0x30, out, 4, line) && adapter->I2CRead(0xD4, 0x30, back, 4, line);
            }
            if (!ok) ++failures;
            if (std::memcmp(out, back, 4) != 0) ++mismatches;
            if (adapter->UpdateCurrentSettings(OD_GPU_CLOCK) == nullptr) ++failures;
        }
    };
    std::thread a(worker, &cardA, 4, uint8_t{0xA1});
    std::thread b(worker, &cardB, 1, uint8_t{0xB2});
    go = true;
    a.join();
    b.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(sim_.Control().Overlaps().empty());
}
