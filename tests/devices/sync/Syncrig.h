#pragma once
// A simulated machine with components for the hub and the worker threads:
// the first-generation board (its LED microcontroller at 0xD4) with memory
// modules from profile lines, the stand-in vendor libraries answering what a
// test says, lighting-HAL servers, and a settings file of its own copied from
// the shipped one. Virtual time throughout.
#include "devices/outside/Outsidedrivers.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Ledboard.h"
#include "../outside/Outsidetest.h"
#include "../vga/Mcucard.h"
#include "core/Config.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/sync/Comphub.h"
#include "devices/vga/Nu51adapter.h"
#include "sim/outside/Halservers.h"
#include "sim/smbus/Memorymodules.h"
#include "sim/vendorlibs/Vendorcontrol.h"

namespace synctest {

// The vendor libraries a rig sets up, each with what it answers.
using sim::kVendorFiles;

struct RigSpec {
    RigSpec() = default;
    RigSpec(std::string lines, std::map<std::string, std::string> vendors = {}, std::vector<std::string> hals = {})
        : smbusLines(std::move(lines)), vendor(std::move(vendors)), hal(std::move(hals)) {}

    std::string smbusLines;                          // profile lines: memory modules
    std::map<std::string, std::string> vendor;       // file -> description line
    std::vector<std::string> hal;                    // hal statements: "memory", "ssd leds=4", ...
    bool noComponentElements = false;                // the settings file lacks every component element
};

class SyncRig {
public:
    explicit SyncRig(const RigSpec& spec = {}) : board_(spec.smbusLines) {
        testsupport::LogCapture();
        // The settings file lives in a program root of the rig's own.
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::create_directories(root_ / "Conf");
        std::filesystem::copy_file(std::string(TALV_PROFILE_DIR) + "/../Conf/VantorixRGB.xml",
                                   root_ / "Conf/VantorixRGB.xml");
        if (spec.noComponentElements) StripComponents();
        platform::SetModuleFileNameOverride(root_ / "bin/VantorixRGB");
        config_ = std::make_unique<TConfig>();
        EXPECT_TRUE(config_->IsLoaded());
        // The drivers load their libraries from the build's program folder.
        program_ = std::make_unique<outsidetest::ScopedProgramFolder>(outsidetest::ProgramDir());
        for (const char* file : kVendorFiles) {
            auto found = spec.vendor.find(file);
            const std::string description = found == spec.vendor.end() ? "" : found->second;
            standIns_[file] = std::make_unique<outsidetest::StandIn>(outsidetest::ProgramDir(), file, description);
            EXPECT_TRUE(standIns_[file]->Ready()) << file << ": " << standIns_[file]->Error();
        }
        hal_ = std::make_unique<sim::HalServers>();
        for (const std::string& statement : spec.hal) {
            sim::HalServerSpec server;
            std::string problem;
            EXPECT_TRUE(sim::ParseHalStatement(statement, &server, &problem)) << problem;
            halServers_.push_back(&hal_->Add(server));
        }
    }

    ~SyncRig() {
        hubs_.clear();
        FreeOutsideDrivers();
        hal_.reset();
        g_LauncherFailed = false;
    }
    SyncRig(const SyncRig&) = delete;
    SyncRig& operator=(const SyncRig&) = delete;

    // The drivers over this rig's bus, made on first use as the singletons are.
    ComponentDrivers Drivers() {
        ComponentDrivers d;
        d.smbus = [this] { return board_.Smbus(); };
        d.corsair = [this] { return Make(corsair_); };
        d.kingston = [this] { return Make(kingston_); };
        d.vcolor = [this] { return Make(vcolor_); };
        d.corsairCmr = [this] { return Make(corsairCmr_); };
        d.mcuBuilder = nullptr;
        return d;
    }

    // A hub over this machine (detection runs now); the rig keeps it.
    TCOMPLedCtrl& Hub() {
        hubs_.push_back(std::make_unique<TCOMPLedCtrl>(Drivers(), config_.get()));
        return *hubs_.back();
    }
    // Ends the last hub's life as the components page does.
    void DropHub() { hubs_.pop_back(); }

    LedBoard& Board() { return board_; }
    TConfig& Config() { return *config_; }
    std::string SettingsPath() const { return root_ / "Conf/VantorixRGB.xml"; }
    outsidetest::StandIn& Vendor(const std::string& file) { return *standIns_.at(file); }
    // Device `device` of the server of the `server`-th hal statement.
    sim::HalDevice& HalDevice(size_t server, size_t device = 0) { return halServers_.at(server)->Device(device); }
    CorsairMem* Corsair() { return corsair_.get(); }
    VcolorMem* Vcolor() { return vcolor_.get(); }
    CorsairCMRMem* CorsairCmr() { return corsairCmr_.get(); }
    template <typename Device>
    std::shared_ptr<Device> Module(uint8_t address) {
        return board_.Slave<Device>(address);
    }

    // A settings store read afresh from the file, as a new process would.
    std::unique_ptr<TConfig> Reread() {
        platform::SetModuleFileNameOverride(root_ / "bin/VantorixRGB");
        auto fresh = std::make_unique<TConfig>();
        platform::SetModuleFileNameOverride(outsidetest::ProgramDir() + "/VantorixRGB");
        return fresh;
    }

private:
    void StripComponents() {
        std::string text = testsupport::ReadFile(SettingsPath());
        for (size_t at; (at = text.find("<COMPONENT ")) != std::string::npos;) {
            const size_t end = text.find("</COMPONENT>", at);
            text.erase(at, end + std::string("</COMPONENT>").size() - at);
        }
        testsupport::WriteFile(SettingsPath(), text);
    }

    template <typename T>
    T* Make(std::unique_ptr<T>& slot) {
        if (!slot) slot = std::make_unique<T>(board_.Smbus());
        return slot.get();
    }

    LedBoard board_;
    testsupport::TempDir root_;
    std::unique_ptr<TConfig> config_;
    std::unique_ptr<outsidetest::ScopedProgramFolder> program_;
    std::map<std::string, std::unique_ptr<outsidetest::StandIn>> standIns_;
    std::unique_ptr<sim::HalServers> hal_;
    std::vector<sim::HalServer*> halServers_;
    std::unique_ptr<CorsairMem> corsair_;
    std::unique_ptr<KingstonMem> kingston_;
    std::unique_ptr<VcolorMem> vcolor_;
    std::unique_ptr<CorsairCMRMem> corsairCmr_;
    std::vector<std::unique_ptr<TCOMPLedCtrl>> hubs_;
};

// The board's own controller for the Chroma thread, as the main window makes it.
class ScopedBoardController {
public:
    explicit ScopedBoardController(TSMBus* smbus) {
        g_TalvLedControl = new TTalvLedControl(smbus);
        EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
    }
    ~ScopedBoardController() {
        delete g_TalvLedControl;
        g_TalvLedControl = nullptr;
    }
    ScopedBoardController(const ScopedBoardController&) = delete;
    ScopedBoardController& operator=(const ScopedBoardController&) = delete;
};

// Graphics cards with the register-map microcontroller and their adapters.
// Made before a rig: the cards' display library comes first, the board's
// machine after. The microcontrollers of the cards from `refusing` on
// acknowledge no write.
class Nu51Cards {
public:
    explicit Nu51Cards(size_t count, size_t refusing = SIZE_MAX) : cards_(Specs(count)) {
        sim::Nu51State state;
        state.counts = {2, 0, 0, 0, 0};
        for (size_t card = 0; card < count; ++card) {
            EXPECT_NE(cards_.Physical(card), nullptr) << "card " << card;
            auto device = std::make_shared<sim::Nu51Device>(state);
            if (card < refusing)
                cards_.Attach(card, 0xD4, device);
            else
                cards_.Attach(card, 0xD4,
                              std::make_shared<vgatest::RefusingDevice>(
                                  device, [](uint8_t, const uint8_t*, size_t) { return true; }));
            devices_.push_back(device);
            adapters_->push_back(std::make_unique<TNU51Adapter>(cards_.Physical(card)));
        }
    }
    sim::Nu51Device& Device(size_t card) { return *devices_.at(card); }
    std::shared_ptr<const McuAdapterList> Adapters() const { return adapters_; }

private:
    static std::vector<vgatest::CardSpec> Specs(size_t count) {
        std::vector<vgatest::CardSpec> specs;
        for (size_t card = 0; card < count; ++card)
            specs.push_back({"card" + std::to_string(card), static_cast<uint8_t>(3 + card), 8, 0x50411849});
        return specs;
    }

    vgatest::McuCards cards_;
    std::vector<std::shared_ptr<sim::Nu51Device>> devices_;
    std::shared_ptr<McuAdapterList> adapters_ = std::make_shared<McuAdapterList>();
};

// Every write to the board's LED microcontroller (0xD4) fails.
inline sim::Fault RefuseBoardWrites() {
    sim::Fault refuse;
    refuse.path = sim::Path::Smbus;
    refuse.kind = sim::FaultKind::Fail;
    refuse.direction = sim::Direction::Write;
    refuse.first = refuse.last = 0xD4;
    return refuse;
}

}  // namespace synctest
