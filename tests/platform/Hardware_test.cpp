#include "platform/Hardware.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(GetHardware() != nullptr, c.reachable) << c.value.value_or("(unset)");
    }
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
}

}  // namespace
