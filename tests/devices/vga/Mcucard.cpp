/*
 * Describes each card to the simulated display library and registers one PCI function per card,
 * then lets tests attach microcontroller models to a card's display I2C line and read back the I2C
 * transfers the journal recorded. The adapter factory is process-wide: the constructor installs
 * the test factory and the destructor clears it.
 */
#include "Mcucard.h"

#include <cstdio>


namespace vgatest {

McuCards::McuCards(const std::vector<CardSpec>& cards) : cards_(cards) {
    TVideoAdapterBuilder::SetAdapterFactory(gputest::CreateTestAdapter);
    std::string description;
    for (const CardSpec& card : cards) {
        char line[160];
        // Output is cut to fit 160 bytes when an id is long.
        std::snprintf(line, sizeof line, "card %s pci=%02x:00.0 subsystem=0x%08X od=%d\nadapter %s\n", card.id.c_str(),
                      card.bus, card.subsystem, card.overdrive, card.id.c_str());
        description += line;
        // The subsystem splits in halves: 0x12345678 passes 0x5678, then 0x1234.
        sim_.AddPciFunction(card.bus, 0, 0, 0x1002, 0x731F, static_cast<uint16_t>(card.subsystem),
                            static_cast<uint16_t>(card.subsystem >> 16));
    }
    sim_.Load(description);
}

McuCards::~McuCards() { TVideoAdapterBuilder::SetAdapterFactory(nullptr); }

std::shared_ptr<sim::Nu51Device> McuCards::AttachNu51(size_t card, const sim::Nu51State& state) {
    auto device = std::make_shared<sim::Nu51Device>(state);
    Attach(card, 0xD4, device);
    return device;
}

std::shared_ptr<sim::Nu121Device> McuCards::AttachNu121(size_t card, const sim::Nu121State& state) {
    auto device = std::make_shared<sim::Nu121Device>(state);
    Attach(card, 0x6C, device);
    return device;
}

void McuCards::Attach(size_t card, uint8_t address, std::shared_ptr<sim::I2cDevice> device) {
    // The card index is unchecked. A failed attach only records a test failure.
    EXPECT_TRUE(Control().Attach(cards_[card].id, Line(cards_[card]), address, std::move(device)));
}

IVideoAdapter* McuCards::Physical(size_t card) {
    TVideoAdapterBuilder** builder = TVideoAdapterBuilder::GetInstance();
    if (builder == nullptr || *builder == nullptr) return nullptr;
    VideoAdapters* physical = (*builder)->GetPhysicalAdapters();
    // An index past the adapter list gives null.
    return card < physical->size() ? (*physical)[card] : nullptr;
}

std::vector<McuCards::Transfer> McuCards::Transfers() {
    std::vector<Transfer> out;
    for (const sim::DisplayCall& call : Control().Journal()) {
        // Only I2C transfer calls with at least seven arguments count. Arguments 1 to 4 become
        // line, address, offset and action, and a zero result means ok.
        if (call.entry != "ADL2_Display_WriteAndReadI2C" || call.args.size() < 7) continue;
        out.push_back(Transfer{static_cast<int>(call.args[1]), static_cast<int>(call.args[2]),
                               static_cast<int>(call.args[3]), static_cast<int>(call.args[4]), call.data,
                               call.result == 0});
    }
    return out;
}

}  // namespace vgatest
