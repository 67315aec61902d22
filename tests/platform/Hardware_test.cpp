#include "platform/Hardware.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/Affinity.h"
#include "sim/Machine.h"
#include "support/Simparts.h"
#include "support/Testsupport.h"

namespace {

using namespace platform;

TEST(HardwareTest, TheMachineComesFromTalvMachine) {
    struct Case {
        std::optional<std::string> value;
        bool reachable;
    };
    const Case cases[] = {
        {std::nullopt, true}, {"host", true}, {"", true},
        // No server listens there.
        {"sim:/nonexistent/talvsim.sock", false}, {"sim:", false}, {"mainframe", false},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv env("TALV_MACHINE", c.value);
        SetHardware(nullptr);  // as a new process: the variable is read again
        EXPECT_EQ(GetHardware() != nullptr, c.reachable) << c.value.value_or("(unset)");
    }
}

// The choice is made once: a request never reads the environment again, and a
// later change of TALV_MACHINE leaves the process on its machine.
TEST(HardwareTest, TheChoiceHoldsForTheProcess) {
    std::optional<testsupport::ScopedEnv> env(std::in_place, "TALV_MACHINE", "host");
    SetHardware(nullptr);
    HardwareBackend* host = GetHardware();
    ASSERT_NE(host, nullptr);
    env.reset();
    testsupport::ScopedEnv elsewhere("TALV_MACHINE", "sim:/nonexistent/talvsim.sock");
    EXPECT_EQ(GetHardware(), host);
    std::thread([&] { EXPECT_EQ(GetHardware(), host); }).join();
}

// A machine that could not be reached is not kept: the next call tries again.
TEST(HardwareTest, AnUnreachableMachineIsAskedAgain) {
    std::optional<testsupport::ScopedEnv> env(std::in_place, "TALV_MACHINE", "sim:/nonexistent/talvsim.sock");
    SetHardware(nullptr);
    EXPECT_EQ(GetHardware(), nullptr);
    env.reset();
    testsupport::ScopedEnv host("TALV_MACHINE", "host");
    EXPECT_NE(GetHardware(), nullptr);
}

TEST(HardwareTest, AnInstalledMachineWinsUntilRemoved) {
    testsupport::ScopedEnv env("TALV_MACHINE", "host");
    HardwareBackend* host = GetHardware();
    sim::Machine fake;
    SetHardware(&fake);
    EXPECT_EQ(GetHardware(), &fake);
    SetHardware(nullptr);
    EXPECT_EQ(GetHardware(), host);  // the same host machine again
}

TEST(AffinityTest, MasksMustNameProcessorsOfTheMachine) {
    sim::Machine machine(4);
    testsupport::ScopedHardware installed(&machine);
    EXPECT_FALSE(SetProcessAffinityMask(0));
    EXPECT_FALSE(SetProcessAffinityMask(1u << 4));
    ASSERT_TRUE(SetProcessAffinityMask(1u << 2));
    EXPECT_EQ(CurrentProcessor(), 2u);

    // A thread's own mask wins over the process's, on that thread only.
    EXPECT_EQ(SetThreadAffinityMask(1u << 3), 1u << 2);
    EXPECT_EQ(CurrentProcessor(), 3u);
    uint32_t other = 99;
    std::thread([&] { other = CurrentProcessor(); }).join();
    EXPECT_EQ(other, 2u);
    EXPECT_EQ(SetThreadAffinityMask(1u << 7), 0u);
    EXPECT_EQ(CurrentProcessor(), 3u);

    // Every processor again, so later requests of this process run on processor 0 as before.
    SetThreadAffinityMask(0xF);
    ASSERT_TRUE(SetProcessAffinityMask(0xF));
    EXPECT_EQ(CurrentProcessor(), 0u);
}

}  // namespace
