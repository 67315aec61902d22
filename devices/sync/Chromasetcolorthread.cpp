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
#include "platform/Clock.h"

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

namespace {

// Values 1 to 4 differ: the colours the targets follow (value 0 takes no part).
bool Differ(const std::array<uint32_t, ChromaSetColorThread::kColorCount>& a,
            const std::array<uint32_t, ChromaSetColorThread::kColorCount>& b) {
    return !std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

}  // namespace

bool ChromaSetColorThread::Pass() {
    for (size_t i = 0; i < kColorCount; ++i) working_[i] = Colors[i].load();
    const bool equal = working_[1] == working_[2] && working_[2] == working_[3] && working_[3] == working_[4];
    const bool parts = Differ(working_, partsShown_);
    if (parts) {
        Components(equal ? working_[1] : working_[4]);
        partsShown_ = working_;
    }
    // What the board did not take is sent again; while it keeps refusing, it
    // is asked less and less often so the bus is not flooded, and the parts
    // go on following at the pass's pace.
    const bool board = Differ(working_, boardShown_);
    if (board && platform::NowMs() >= boardDueMs_) {
        if (Board(equal)) {
            boardShown_ = working_;
            boardPauseMs_ = kPassMs;
        } else {
            boardPauseMs_ = std::min(2 * boardPauseMs_, kLongestPauseMs);
            boardDueMs_ = platform::NowMs() + boardPauseMs_;
        }
    }
    Pause(kPassMs);
    return parts || board;
}

bool ChromaSetColorThread::Board(bool equal) {
    if (equal && usb_ != nullptr) {
        for (int entry = 0; entry < 8; ++entry) Entry(entry, working_[1]);
        allEqual_ = true;
        return usb_->SetDirectColors(direct_.data());
    }
    if (equal) {
        auto guard = board_->Guard();
        // The whole board is selected once; a selection that failed is made again.
        if (!allEqual_) allEqual_ = board_->SetIndex(0) && board_->SetNumAftIdx(255);
        return allEqual_ && board_->SetCurrentColor(ToRgb(working_[1]));
    }
    allEqual_ = false;
    bool ok = true;
    for (int zone = 0; zone < 4; ++zone) ok = Zone(zone, working_[zone]) && ok;
    if (usb_ != nullptr) ok = usb_->SetDirectColors(direct_.data());
    return ok;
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
        for (size_t card = 0; card < adapters_->size(); ++card) {
            // A card that does not take its colour keeps the last one.
            failures_.Check((*adapters_)[card]->SetLedColor(static_cast<int32_t>(rgb)),
                            FailureLog::Key("Graphics card", card, "colour"));
        }
}
