#pragma once
// The whole windowed program in process, for scenarios that span its life:
// the real main window with the real pages on a shipped profile's machine,
// the machine's power and device events delivered to it as its event loop
// would, and the parts that come and go: the USB HID controllers and the
// lighting-HAL servers of the external drive and the mouse pad, both the way
// the machine unplugs them (sim::HotPlugHid, sim::HotPlugHal: an unplugged
// server stays registered and enumerates nothing, and the device events go
// out). Virtual time throughout; the child programs of the start-up are
// played in process (tests/ui/Mainwinrig.h).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mainwinrig.h"
#include "Pagerig.h"
#include "platform/Systemevents.h"
#include "sim/outside/Halservers.h"
#include "ui/kit/Trayicon.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Mainform.h"

namespace scenetest {

// The parts lit through outside software, as the gen1-components profile has
// them (vendor libraries for the memory, the SSD and a graphics card;
// lighting-HAL servers for the external drive and the mouse pad), for a
// machine whose board has a working LED microcontroller.
extern const char* const kOutsideParts;

class SceneRig {
public:
    explicit SceneRig(const pagetest::RigSpec& spec);
    ~SceneRig();
    SceneRig(const SceneRig&) = delete;
    SceneRig& operator=(const SceneRig&) = delete;

    pagetest::PageRig& Rig() { return rig_; }

    // Before Start: replaces the settings element `name` by one with `attributes`.
    void SetSetting(const std::string& name, const std::string& attributes);

    // Before Start: the board's LED microcontroller runs `mode` (a LedMode).
    void SetBoardMode(uint8_t mode);

    // Makes the main window with the real pages, runs its start-up and lets
    // its one-shot start-up timers run.
    void Start();
    TMainForm& Form() { return *form_; }
    bool Started() const { return form_ != nullptr; }
    template <class Page>
    Page* PageAt(int tab) {
        return form_ ? dynamic_cast<Page*>(form_->Page(tab)) : nullptr;
    }
    // Deletes the main window, as the application does at its end.
    void EndProgram();

    // --- Events, raised by the machine and then handled as the event loop would.
    void Sleep();
    void Resume();
    // A HID device named by its path or "VVVV:PPPP" leaves or comes back.
    void PlugHid(const std::string& id, bool present);
    // The devices of the lighting-HAL server of KIND ("exthdd", "mousepad")
    // leave or come back; the server itself stays registered.
    void PlugHal(const std::string& kind, bool present);
    // The server of KIND; null when the machine has none.
    sim::HalServer* Hal(const std::string& kind);
    // Delivers what the sources hold to the main window, and lets the waits
    // of the device changes among them pass.
    void HandleEvents();
    void PassDeviceWaits();
    // How often the main window said its pre-sleep work was done.
    uint64_t SuspendAcknowledged();

    kit::TTrayHostRecorder& Tray() { return tray_; }
    kit::TWindowOpsRecorder& WindowOps() { return windowOps_; }
    mainwintest::Trace& Trace() { return trace_; }

private:
    pagetest::PageRig rig_;
    mainwintest::Trace trace_;
    mainwintest::TraceDialogs dialogs_;
    mainwintest::ChildPrograms programs_;
    kit::TWindowOpsRecorder windowOps_;
    kit::TTrayHostRecorder tray_;
    std::unique_ptr<platform::PowerEvents> power_;
    std::unique_ptr<platform::DeviceEvents> devices_;
    std::unique_ptr<TMainForm> form_;
};

// Whether `condition` comes true within a bound of real time: for what a
// worker thread does on its own. It runs on the virtual clock, so it needs
// no time to pass, only its turn.
bool Eventually(const std::function<bool()>& condition);

// The log lines written since `from` (an index into the capture): "TAG|TEXT",
// the tag without its padding.
std::vector<std::string> LogLines(size_t from = 0);
size_t LogSize();

}  // namespace scenetest
