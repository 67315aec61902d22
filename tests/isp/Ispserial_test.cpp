// The serial transport: the command layer's 64-byte packets over a simulated
// serial port to a boot loader on the far side.
#include <gtest/gtest.h>

#include <memory>

#include "isp/Ispldcmd.h"
#include "isp/Isprig.h"
#include "sim/Machine.h"
#include "sim/serial/Seriallines.h"
#include "support/Simparts.h"

namespace {

// The boot loader's packet engine on a serial line: every 64 bytes are one
// request, every reply 64 bytes.
class SerialLoader final : public sim::SerialDevice {
public:
    explicit SerialLoader(std::shared_ptr<sim::IspChip> chip) : chip_(std::move(chip)) {}
    void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* answer) override {
        pending_.insert(pending_.end(), data, data + size);
        while (pending_.size() >= 64) {
            sim::IspAnswer result = chip_->Handle(pending_.data(), 4);
            pending_.erase(pending_.begin(), pending_.begin() + 64);
            if (!result.reply) continue;
            std::vector<uint8_t> reply = *result.reply;
            reply.resize(64, 0);
            answer->insert(answer->end(), reply.begin(), reply.end());
        }
    }
    void Reset() override { pending_.clear(); }
    uint32_t Baud() const override { return 115200; }

private:
    std::shared_ptr<sim::IspChip> chip_;
    std::vector<uint8_t> pending_;
};

class IspSerial : public ::testing::Test {
protected:
    IspSerial() : hardware_(&machine_) {
        auto lines = std::make_shared<sim::SerialLines>();
        lines->Add("COM7", "USB Serial Device", std::make_shared<SerialLoader>(chip_));
        machine_.SetSerialLines(lines);
    }
    testsupport::ScopedVirtualClock clock_;
    isptest::ConsoleCapture console_;
    sim::Machine machine_;
    testsupport::ScopedHardware hardware_;
    std::shared_ptr<sim::IspChip> chip_ = std::make_shared<sim::IspChip>(isptest::ChipWith(0x0506, 0x20210317));
};

}  // namespace

TEST_F(IspSerial, PacketsTravelAsSixtyFourBytes) {
    ISPLdCMD command;
    command.SetInterface(kIspSerial, "COM7");
    ASSERT_TRUE(command.Open(0));
    ASSERT_TRUE(command.SyncPackno());
    EXPECT_EQ(command.GetFwVersion(), 0x0506u);
    EXPECT_EQ(command.GetFwRelease(), 0x20210317u);
    EXPECT_EQ(chip_->Codes(), (std::vector<uint16_t>{0xA4, 0xA6, 0xA7}));
}

TEST_F(IspSerial, SilentLoaderTimesOutAndAbsentPortFails) {
    ISPLdCMD command;
    command.SetInterface(kIspSerial, "COM7");
    ASSERT_TRUE(command.Open(0));
    chip_->AddFault({sim::IspFaultKind::NoReply, 0, 0, 0});
    uint64_t start = clock_->NowMs();
    EXPECT_EQ(command.GetFwVersion(), 0u);
    EXPECT_EQ(clock_->NowMs() - start, 5000u);
    EXPECT_FALSE(command.NeedsResend());

    ISPLdCMD other;
    other.SetInterface(kIspSerial, "COM9");
    EXPECT_FALSE(other.Open(0));
    // The port is not shared: a second holder cannot open it.
    CUartIO second;
    EXPECT_FALSE(second.Open("COM7"));
    command.Close();
    EXPECT_TRUE(second.Open("COM7"));
}

// Each request purges the port first. A request whose answer was never read
// (a run command, a reply given up on) still reaches the loader: the purge
// lets the device take what was written before it, so the next exchange
// neither loses it nor waits for its answer.
TEST_F(IspSerial, BytesWrittenBeforeAPurgeReachTheLoader) {
    ISPLdCMD command;
    command.SetInterface(kIspSerial, "COM7");
    ASSERT_TRUE(command.Open(0));
    ASSERT_TRUE(command.WritePacket(kCmdGetFeature, nullptr, 0, 1000));
    const uint64_t start = clock_->NowMs();
    ASSERT_TRUE(command.SyncPackno());
    EXPECT_EQ(command.GetFwVersion(), 0x0506u);
    EXPECT_EQ(chip_->Codes(), (std::vector<uint16_t>{0xA9, 0xA4, 0xA6}));
    EXPECT_LT(clock_->NowMs() - start, 1000u);
}
