#pragma once
// The parts a component sync drives, over the hardware already chosen: the
// SMBus and its memory drivers, the lighting-HAL servers' SSD, external drive
// and mouse pad, and the hub over them, set up as the program does.
#include <memory>
#include <string>

#include "devices/outside/Haldriver.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/sync/Comphub.h"
#include "sim/outside/Halservers.h"
#include "smbus/Smbus.h"

namespace bench {

struct ComponentParts {
    ComponentParts() : smbus(std::make_unique<TSMBus>()) {
        for (const char* kind : {"ssd", "exthdd", "mousepad"}) {
            sim::HalServerSpec spec;
            std::string problem;
            if (sim::ParseHalStatement(kind, &spec, &problem)) hal.Add(spec);
        }
        ComponentDrivers drivers;
        drivers.smbus = [this] { return smbus.get(); };
        drivers.corsair = [this] { return Keep(corsair); };
        drivers.kingston = [this] { return Keep(kingston); };
        drivers.vcolor = [this] { return Keep(vcolor); };
        drivers.corsairCmr = [this] { return Keep(corsairCmr); };
        hub = std::make_unique<TCOMPLedCtrl>(drivers, nullptr);
        ok = hub->Init();
        hub->RunDimmSync(false);
    }
    ~ComponentParts() {
        // The lighting-HAL drivers let go of the servers' devices before the servers go.
        hub.reset();
        ASUSTypeMemV2::FreeInstance();
        ASUSTypeSSD::FreeInstance();
        ASUSTypeSSDv1::FreeInstance();
        EneExtHDD::FreeInstance();
        EneMousePad::FreeInstance();
    }
    ComponentParts(const ComponentParts&) = delete;
    ComponentParts& operator=(const ComponentParts&) = delete;

    template <typename T>
    T* Keep(std::unique_ptr<T>& slot) {
        slot = std::make_unique<T>(smbus.get());
        return slot.get();
    }

    bool ok = false;
    std::unique_ptr<TSMBus> smbus;
    sim::HalServers hal;
    std::unique_ptr<CorsairMem> corsair;
    std::unique_ptr<KingstonMem> kingston;
    std::unique_ptr<VcolorMem> vcolor;
    std::unique_ptr<CorsairCMRMem> corsairCmr;
    std::unique_ptr<TCOMPLedCtrl> hub;
};

}  // namespace bench
