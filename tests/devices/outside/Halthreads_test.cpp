// Init run again on the UI thread (resume, device change) while a worker steps
// and sets effects on the same lighting-HAL driver.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devices/outside/Haldriver.h"
#include "platform/Classregistry.h"
#include "sim/outside/Halservers.h"
#include "support/Testsupport.h"

namespace {

std::vector<sim::HalDeviceSpec> Devices(std::initializer_list<int> leds) {
    std::vector<sim::HalDeviceSpec> out;
    for (int n : leds) {
        sim::HalDeviceSpec spec;
        spec.leds = n;
        out.push_back(spec);
    }
    return out;
}

}  // namespace

TEST(HalDriverThreads, InitAgainWhileAWorkerStepsEffects) {
    testsupport::LogCapture();
    const platform::Guid memory = *platform::ParseGuid(platform::kHalMemoryV2Class);
    sim::HalServers servers;
    std::vector<sim::HalServer*> made{&servers.Add(memory, Devices({8, 8}))};
    ASUSTypeMemV2* driver = ASUSTypeMemV2::GetInstance();
    driver->Init();
    ASSERT_TRUE(driver->IsSupported());

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread worker([&] {
        for (uint64_t elapsed = 0; !stop.load(); elapsed += 48) {
            driver->StepEffect(7, elapsed, 0);
            driver->SetEffect(5, 0x00FF00);
            driver->StepEffect(12, elapsed, 1);
            ++passes;
        }
    });
    for (int round = 0; round < 60; ++round) {
        // Now and then the machine's server changes (a device plugged in or out).
        if (round % 4 == 0) made.push_back(&servers.Add(memory, Devices({4 + round % 5, 8, 2})));
        if (round % 10 == 5) servers.Remove(memory);
        driver->Init();
        // Let the worker run between the re-runs (no sleep: wait for its passes).
        const int seen = passes.load();
        while (passes.load() == seen) std::this_thread::yield();
    }
    stop = true;
    worker.join();

    EXPECT_GT(passes.load(), 60);
    ASUSTypeMemV2::FreeInstance();
    // Every reference taken on the way was given back.
    for (sim::HalServer* server : made) {
        EXPECT_EQ(server->References(), 0);
        for (size_t d = 0; d < server->DeviceCount(); ++d) EXPECT_EQ(server->Device(d).References(), 0);
    }
    EXPECT_EQ(platform::ComInitCount(), 0);
}

// One driver serves effect calls from several threads at once.
TEST(HalDriverThreads, EffectsFromTwoThreads) {
    testsupport::LogCapture();
    sim::HalServers servers;
    sim::HalServer& server = servers.Add(*platform::ParseGuid(platform::kHalSsdClass), Devices({6}));
    ASUSTypeSSD* driver = ASUSTypeSSD::GetInstance();
    driver->Init();
    ASSERT_TRUE(driver->IsSupported());
    auto run = [driver](uint32_t colour) {
        for (int i = 0; i < 200; ++i) driver->SetEffect(static_cast<uint8_t>(1 + i % 13), colour);
    };
    std::thread a(run, 0x0000FF), b(run, 0xFF0000);
    a.join();
    b.join();
    // Whatever came last, the device shows one whole colour, never a mix.
    const sim::HalDeviceView shown = server.Device(0).Shown();
    ASSERT_EQ(shown.colours.size(), 6u);
    for (uint32_t colour : shown.colours) EXPECT_EQ(colour, shown.colours[0]);
    EXPECT_TRUE(shown.colours[0] == 0xFF0000 || shown.colours[0] == 0x0000FF);
    EXPECT_EQ(shown.colourCalls + shown.effectCalls, 400);
    ASUSTypeSSD::FreeInstance();
}
