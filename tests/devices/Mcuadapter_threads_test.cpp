// The UI thread, the synchronisation thread and the Chroma thread share one
// adapter per card and one builder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "devices/vga/Mcuadapterbuilder.h"
#include "devices/vga/Nu121adapter.h"
#include "support/Testsupport.h"
#include "vga/Mcucard.h"

using vgatest::CardSpec;
using vgatest::McuCards;

namespace {

// A one-shot signal between two threads.
class Signal {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return set_; });
    }
    // Bounded: the other thread may be kept out, which is what the test wants to see.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [this] { return set_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The packet microcontroller; while it takes one chosen channel write it lets
// the other thread run before it answers.
class PausingDevice : public sim::I2cDevice {
public:
    explicit PausingDevice(std::shared_ptr<sim::Nu121Device> inner) : inner_(std::move(inner)) {}
    bool Write(uint8_t offset, const uint8_t* data, size_t length) override {
        if (armed_.load() && offset == 0x10 && data[2] == kPauseEffect) {
            armed_ = false;
            inside.Set();
            // The other thread selected its channel in the meantime, or was kept out.
            otherSelected.WaitFor(std::chrono::milliseconds(200));
        }
        return inner_->Write(offset, data, length);
    }
    bool Read(uint8_t offset, uint8_t* data, size_t length) override { return inner_->Read(offset, data, length); }

    static constexpr uint8_t kPauseEffect = 5;
    std::atomic<bool> armed_{true};
    Signal inside;
    Signal otherSelected;

private:
    std::shared_ptr<sim::Nu121Device> inner_;
};

class McuAdapterThreads : public ::testing::Test {
protected:
    McuAdapterThreads() { testsupport::LogCapture(); }
    ~McuAdapterThreads() override { TMCUAdapterBuilder::FreeInstance(); }
};

}  // namespace

// One thread selects channel 0 and sets its effect and colour; the other
// selects channel 1 while the first is between its two writes.
TEST_F(McuAdapterThreads, SelectedChannelIsHeldAcrossItsWrites) {
    McuCards cards({{"A", 0x03, 7, 0x50411849}});
    auto device = std::make_shared<sim::Nu121Device>();
    auto pausing = std::make_shared<PausingDevice>(device);
    cards.Attach(0, 0x6C, pausing);
    auto adapters = TMCUAdapterBuilder::GetInstance()->GetAdapters();
    ASSERT_EQ(adapters->size(), 1u);
    IMcuAdapter* adapter = (*adapters)[0].get();

    std::thread page([&] {
        auto hold = adapter->Hold();
        EXPECT_TRUE(adapter->SetChannel(0));
        EXPECT_TRUE(adapter->SetLedMode(PausingDevice::kPauseEffect));
        EXPECT_TRUE(adapter->SetLedColor(0xFF0000));
    });
    std::thread sync([&] {
        pausing->inside.Wait();
        auto hold = adapter->Hold();
        EXPECT_TRUE(adapter->SetChannel(1));
        pausing->otherSelected.Set();
        EXPECT_TRUE(adapter->SetLedMode(3));
        EXPECT_TRUE(adapter->SetLedColor(0x0000FF));
    });
    page.join();
    sync.join();

    sim::Nu121State state = device->State();
    EXPECT_EQ(state.channels[0].effect, PausingDevice::kPauseEffect);
    EXPECT_EQ(state.channels[0].red, 0xFF);
    EXPECT_EQ(state.channels[0].blue, 0x00);
    EXPECT_EQ(state.channels[1].effect, 3);
    EXPECT_EQ(state.channels[1].blue, 0xFF);
    EXPECT_EQ(state.channels[1].red, 0x00);
}

// Many rounds of two threads each owning a channel: every write lands on its own.
TEST_F(McuAdapterThreads, ChannelsNeverTakeEachOthersColour) {
    McuCards cards({{"A", 0x03, 7, 0x50411849}});
    auto device = cards.AttachNu121(0, {});
    auto adapters = TMCUAdapterBuilder::GetInstance()->GetAdapters();
    ASSERT_EQ(adapters->size(), 1u);
    IMcuAdapter* adapter = (*adapters)[0].get();
    auto drive = [adapter](uint8_t channel, int32_t colour) {
        for (int i = 0; i < 200; ++i) {
            auto hold = adapter->Hold();
            EXPECT_TRUE(adapter->SetChannel(channel));
            EXPECT_TRUE(adapter->SetLedColor(colour));
        }
    };
    std::thread a(drive, uint8_t{6}, 0x00FF00);
    std::thread b(drive, uint8_t{7}, 0x0000FF);
    a.join();
    b.join();
    sim::Nu121State state = device->State();
    EXPECT_EQ(state.channels[6].green, 0xFF);
    EXPECT_EQ(state.channels[6].blue, 0x00);
    EXPECT_EQ(state.channels[7].blue, 0xFF);
    EXPECT_EQ(state.channels[7].green, 0x00);
    EXPECT_EQ(state.channels[6].writes, 200u);
    EXPECT_EQ(state.channels[7].writes, 200u);
}

TEST_F(McuAdapterThreads, BuilderReachedFromTwoThreadsBuildsOnce) {
    McuCards cards({{"A", 0x03, 7, 0x50411849}, {"B", 0x0C, 7, 0x50411849}});
    auto first = cards.AttachNu121(0, {});
    auto second = cards.AttachNu121(1, {});
    IVideoAdapter* physical = cards.Physical(0);  // the adapter layer exists before the race
    ASSERT_NE(physical, nullptr);
    uint64_t before = first->Requests();

    Signal go;
    std::shared_ptr<TMCUAdapterBuilder> seen[2];
    std::thread ui([&] {
        go.Wait();
        seen[0] = TMCUAdapterBuilder::GetInstance();
    });
    std::thread worker([&] {
        go.Wait();
        seen[1] = TMCUAdapterBuilder::GetInstance();
    });
    go.Set();
    ui.join();
    worker.join();

    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->GetAdapters()->size(), 2u);
    // One identify with its reply, three tables and ten channels, each a request and a reply.
    EXPECT_EQ(first->Requests() - before, 2u * (1 + 3 + 10));
    EXPECT_EQ(second->Requests(), 2u * (1 + 3 + 10));
}
