#include "devices/sync/Chromasetcolorthread.h"

#include <algorithm>
#include <mutex>

#include "core/Debugconsole.h"
#include "devices/Ledtypes.h"
#include "devices/smbus/Nv76e885.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Comphub.h"
#include "devices/usb/Usbledctrl.h"
#include "devices/vga/Mcuadapterbuilder.h"

namespace {

std::mutex g_boardCreation;

// Broadcast value (red in the low byte) to 0x00RRGGBB.
uint32_t ToRgb(uint32_t value) { return MakeColour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// Board channels of zone 0; zones 1 to 3 are channels 2 to 4.
constexpr uint8_t kZoneZeroChannels[] = {MbHeader, MbHeader2, MbADSB};

}  // namespace

ChromaSetColorThread::ChromaSetColorThread(bool createSuspended, TCOMPLedCtrl* hub)
    : TThread(createSuspended), hub_(hub) {
    if (TTalvUSBLedCtrl* usb = TTalvUSBLedCtrl::GetInstance(); usb->IsSupported()) {
        usb_ = usb;
        StartIfNotSuspended();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_boardCreation);
        if (g_TalvLedControl == nullptr) g_TalvLedControl = new TTalvLedControl(hub_->Smbus());
        board_ = g_TalvLedControl;
    }
    nv_ = std::make_unique<TNV76E885>(hub_->Smbus());
    // A channel whose layout was not read gets no colour (count 0).
    for (uint8_t channel = 0; channel < MbADSB; ++channel)
        if (!board_->GetChannelLedNum(channel, ledCounts_[channel])) ledCounts_[channel] = 0;
    ledCounts_[MbADSB] = 1;  // the addressable header, addressed as one LED
    boardMode_ = LedModeStatic;
    if (!board_->SetMode(boardMode_))
        TDebugConsole::GetInstance()->WriteLine("ChromaSetColorThread", "Board mode not set", LogColour::Red);
    StartIfNotSuspended();
}

ChromaSetColorThread::~ChromaSetColorThread() { TerminateAndWait(); }

void ChromaSetColorThread::StoreColors(const uint32_t* values) {
    for (size_t i = 0; i < kColorCount; ++i) Colors[i].store(values[i]);
    Wake();
}

void ChromaSetColorThread::LoadMcuAdapters() {
    if (auto builder = TMCUAdapterBuilder::GetInstance()) adapters_ = builder->GetAdapters();
}

void ChromaSetColorThread::Execute() {
    while (!Terminated()) {
        const uint64_t mark = WorkMark();
        if (!Pass()) WaitForWork(mark);
    }
}

bool ChromaSetColorThread::Pass() {
    for (size_t i = 0; i < kColorCount; ++i) working_[i] = Colors[i].load();
    bool changed = false;
    for (size_t i = 1; i < kColorCount; ++i) changed |= working_[i] != last_[i];
    if (changed) {
        const bool equal = working_[1] == working_[2] && working_[2] == working_[3] && working_[3] == working_[4];
        // What the board did not take is sent again on the next pass.
        bool board = true;
        if (equal && usb_ != nullptr) {
            for (int entry = 0; entry < 8; ++entry) Entry(entry, working_[1]);
            board = usb_->SetDirectColors(direct_.data());
            allEqual_ = true;
        } else if (equal) {
            auto guard = board_->Guard();
            // The whole board is selected once; a selection that failed is made again.
            if (!allEqual_) allEqual_ = board_->SetIndex(0) && board_->SetNumAftIdx(255);
            board = allEqual_ && board_->SetCurrentColor(ToRgb(working_[1]));
        } else {
            allEqual_ = false;
            for (int zone = 0; zone < 4; ++zone) board = Zone(zone, working_[zone]) && board;
            if (usb_ != nullptr) board = usb_->SetDirectColors(direct_.data());
        }
        Components(equal ? working_[1] : working_[4]);
        if (board) last_ = working_;
        // A board that keeps refusing is asked less and less often, so the
        // bus is not flooded; the first write it takes brings the pace back.
        pauseMs_ = board ? kPassMs : std::min(2 * pauseMs_, kLongestPauseMs);
    }
    Pause(pauseMs_);
    return changed;
}

void ChromaSetColorThread::Entry(int entry, uint32_t value) {
    direct_[3 * entry] = static_cast<uint8_t>(value >> 16);
    direct_[3 * entry + 1] = static_cast<uint8_t>(value >> 8);
    direct_[3 * entry + 2] = static_cast<uint8_t>(value);
}

bool ChromaSetColorThread::Zone(int zone, uint32_t value) {
    if (usb_ != nullptr) {
        // Two channels of the USB controller per zone.
        Entry(2 * zone, value);
        Entry(2 * zone + 1, value);
        return true;
    }
    // Red, green, blue: the value's three low bytes in memory order.
    const uint8_t bytes[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16)};
    auto guard = board_->Guard();
    // A colour goes out only over a selection the board took: otherwise it would paint another range.
    if (zone == 0) {
        if (!board_->SetNumAftIdx(0)) return false;
        bool ok = true;
        for (uint8_t channel : kZoneZeroChannels) {
            if (ledCounts_[channel] == 0) continue;
            ok = board_->SelectLed(channel, 0) && nv_->SetLedColor(bytes) && ok;
        }
        return ok;
    }
    const auto channel = static_cast<uint8_t>(zone + 1);
    if (ledCounts_[channel] == 0) return true;
    return board_->SelectLed(channel, 0) && board_->SetNumAftIdx(static_cast<uint8_t>(ledCounts_[channel] - 1)) &&
           nv_->SetLedColor(bytes);
}

void ChromaSetColorThread::Components(uint32_t value) {
    const uint32_t rgb = ToRgb(value);
    switch (MemType) {
    case comptype::Patriot: hub_->SetDeviceEffect(CompDram, 7, rgb); break;
    case comptype::Kingston: hub_->SetDeviceEffect(CompDram, 9, rgb); break;
    case comptype::Vcolor:
    case comptype::Galax:
    case comptype::AsusV2: hub_->SetDeviceEffect(CompDram, 1, rgb); break;
    default: break;  // Corsair, Corsair CMR and UH memory keep their own effect
    }
    if (SsdType == comptype::AsusSsd || SsdType == comptype::AsusSsdV1) hub_->SetDeviceEffect(CompSSD, 1, rgb);
    if (VgaType == comptype::TalvMcu && adapters_ != nullptr)
        for (const auto& adapter : *adapters_) {
            // A card that does not take its colour keeps the last one.
            failures_.Check(adapter->SetLedColor(static_cast<int32_t>(rgb)), "Graphics card colour");
        }
}
