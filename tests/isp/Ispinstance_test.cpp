// The programmer's single-instance lock: a run started while another holds
// it waits one second and gives up; once it is free the run takes it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "isp/Isprig.h"
#include "isp/Ispoptions.h"
#include "isp/Program.h"
#include "platform/Namedobjects.h"
#include "support/Testsupport.h"

TEST(IspInstanceThreads, SecondRunWaitsOneSecondThenGivesUp) {
    testsupport::ScopedVirtualClock clock;
    isptest::ConsoleCapture console;
    ResetIspOptions();
    std::promise<void> held, done;
    std::future<void> heldFuture = held.get_future();
    std::shared_future<void> doneFuture = done.get_future().share();
    // The first run: another thread that holds the lock until told to let go.
    std::thread first([&] {
        auto mutex = platform::NamedMutex::Create(kIspInstanceMutex);
        ASSERT_TRUE(mutex);
        ASSERT_EQ(mutex->Wait(0), platform::WaitResult::Signaled);
        held.set_value();
        doneFuture.wait();
        mutex->Release();
    });
    heldFuture.wait();
    const uint64_t start = clock->NowMs();
    EXPECT_FALSE(AcquireInstanceMutex());
    EXPECT_GE(clock->NowMs() - start, 1000u);
    done.set_value();
    first.join();
    EXPECT_TRUE(AcquireInstanceMutex());
    Cleanup();
    ResetIspOptions();
}

// A lock that cannot be had at all is named with why and what to do.
TEST(IspInstance, ALockThatCannotBeHadSaysWhy) {
    isptest::ConsoleCapture console;
    ResetIspOptions();
    testsupport::TempDir dir;
    const std::string objects = dir / "objects";
    ASSERT_TRUE(testsupport::WriteFile(objects, "not a folder"));
    testsupport::ScopedEnv env("TALV_OBJECT_DIR", objects);
    EXPECT_EQ(TalvIspMain({"TalvISP", "/AUTO"}), 1);
    // Said once, with the command that mends it; a refusal is no sharing violation.
    EXPECT_NE(console->Text().find("The instance lock " + platform::NamedMutexPath(kIspInstanceMutex) +
                                   " cannot be had: " + objects + " is not a folder: remove it (rm " + objects +
                                   "), and the program makes it again as it must be\n"),
              std::string::npos)
        << console->Text();
    EXPECT_EQ(console->Text().find("sharing violation"), std::string::npos) << console->Text();
    ResetIspOptions();
}
