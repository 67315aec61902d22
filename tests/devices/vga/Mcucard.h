#pragma once
// Simulated graphics cards carrying LED microcontrollers: the stand-in display
// library with cards described, their PCI functions on the machine, and the
// microcontroller models attached to the cards' display I2C lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Simdisplay.h"
#include "gpu/Videoadapterbuilder.h"
#include "sim/vga/Mcudevice.h"
#include "support/Displaylayer.h"

namespace vgatest {

struct CardSpec {
    std::string id;
    uint8_t bus;
    int overdrive;          // 7: line 4, 8: line 1
    uint32_t subsystem;     // subsystem id high, vendor low
};

class McuCards {
public:
    explicit McuCards(const std::vector<CardSpec>& cards);
    ~McuCards();

    gputest::SimDisplay& Sim() { return sim_; }
    sim::DisplayControl& Control() { return sim_.Control(); }
    static int Line(const CardSpec& card) { return card.overdrive == 8 ? 1 : 4; }
    const CardSpec& Card(size_t i) const { return cards_[i]; }

    std::shared_ptr<sim::Nu51Device> AttachNu51(size_t card, const sim::Nu51State& state = {});
    std::shared_ptr<sim::Nu121Device> AttachNu121(size_t card, const sim::Nu121State& state = {});
    void Attach(size_t card, uint8_t address, std::shared_ptr<sim::I2cDevice> device);

    // The physical adapters of the adapter layer (built on first use).
    IVideoAdapter* Physical(size_t card);

    // Display I2C transfers in the journal; action 1 read, 2 write.
    struct Transfer {
        int line, address, offset, action;
        std::vector<uint8_t> data;
        bool ok;
    };
    std::vector<Transfer> Transfers();
    void ClearJournal() { Control().ClearJournal(); }

private:
    gputest::SimDisplay sim_;
    // The adapter layer may be built over these cards' display library, here or
    // by the microcontroller builder: released before the library goes, so the
    // next cards in this process build it afresh over theirs.
    testsupport::ScopedDisplayLayer layer_;
    std::vector<CardSpec> cards_;
};

// A model whose chosen writes (and reads) are not acknowledged; everything else reaches the device.
class RefusingDevice : public sim::I2cDevice {
public:
    using Refuse = std::function<bool(uint8_t offset, const uint8_t* data, size_t length)>;
    using RefuseRead = std::function<bool(uint8_t offset)>;
    RefusingDevice(std::shared_ptr<sim::I2cDevice> inner, Refuse refuse, RefuseRead refuseRead = {})
        : inner_(std::move(inner)), refuse_(std::move(refuse)), refuseRead_(std::move(refuseRead)) {}
    bool Write(uint8_t offset, const uint8_t* data, size_t length) override {
        return !refuse_(offset, data, length) && inner_->Write(offset, data, length);
    }
    bool Read(uint8_t offset, uint8_t* data, size_t length) override {
        return !(refuseRead_ && refuseRead_(offset)) && inner_->Read(offset, data, length);
    }

private:
    std::shared_ptr<sim::I2cDevice> inner_;
    Refuse refuse_;
    RefuseRead refuseRead_;
};

}  // namespace vgatest
