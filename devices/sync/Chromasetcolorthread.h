#pragma once
// Shows the five colours Chroma broadcasts on the board, the memory, the SSD
// and the graphics cards with the maker's LED microcontroller. The broadcast
// callback only stores the values (StoreColors, any thread); every 20 ms the
// thread writes them when values 1 to 4 changed: one colour everywhere when
// those four are equal, else five zones (four of the board, then the parts).
//
// The body is Pass() until the thread is asked to end, so tests can step it
// on a virtual clock. A pass that found nothing new is followed by a wait for
// the next broadcast, not by another pass 20 ms later. What the board did not
// take is sent again; while it keeps refusing, the time before its next try
// doubles up to kLongestPauseMs (on the process clock), and is 20 ms again
// once it takes a write. The components and cards are not held back by it:
// they follow every pass.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Workerthread.h"
#include "devices/sync/Failurelog.h"
#include "devices/vga/Imcuadapter.h"

class TCOMPLedCtrl;
class TNV76E885;
class TTalvLedControl;
class TTalvUSBLedCtrl;

class ChromaSetColorThread : public TThread {
public:
    static constexpr uint32_t kPassMs = 20;
    static constexpr uint32_t kLongestPauseMs = 1280;
    static constexpr size_t kColorCount = 5;

    // The board's USB LED controller when it is open (direct colours); else
    // the process's first-generation controller (created when there is none),
    // which is put in Static.
    ChromaSetColorThread(bool createSuspended, TCOMPLedCtrl* hub);
    ~ChromaSetColorThread() override;

    // Broadcast values: red in bits 0 to 7, green 8 to 15, blue 16 to 23.
    // Wakes the thread.
    void StoreColors(const uint32_t* values);
    std::array<std::atomic<uint32_t>, kColorCount> Colors{};

    // What to drive; set before the thread is resumed. 255: nothing.
    uint8_t MemType = 255;
    uint8_t SsdType = 255;
    uint8_t VgaType = 255;  // 0: the cards with the maker's microcontroller
    void LoadMcuAdapters();
    void SetMcuAdapters(std::shared_ptr<const McuAdapterList> adapters) { adapters_ = std::move(adapters); }

    // False when values 1 to 4 were as last written everywhere: nothing was
    // sent and nothing waits to be sent again.
    bool Pass();

protected:
    void Execute() override;

private:
    void Components(uint32_t value);
    // The board's colours; false when it did not take them all.
    bool Board(bool equal);
    // False when a write did not go through (the board's next try sends again).
    bool Zone(int zone, uint32_t value);
    void Entry(int entry, uint32_t value);

    std::array<uint32_t, kColorCount> working_{};
    std::array<uint32_t, kColorCount> partsShown_{};  // the values the parts and cards were last sent
    std::array<uint32_t, kColorCount> boardShown_{};  // the values the board last took
    bool allEqual_ = false;
    uint32_t boardPauseMs_ = kPassMs;
    uint64_t boardDueMs_ = 0;  // the board's next try, on the process clock
    FailureLog failures_{"ChromaSetColorThread"};
    uint8_t boardMode_ = 17;
    TCOMPLedCtrl* hub_;
    TTalvLedControl* board_ = nullptr;
    std::unique_ptr<TNV76E885> nv_;
    std::shared_ptr<const McuAdapterList> adapters_;
    std::array<uint8_t, 6> ledCounts_{};
    TTalvUSBLedCtrl* usb_ = nullptr;
    std::array<uint8_t, 24> direct_{};  // eight entries blue, green, red
};
