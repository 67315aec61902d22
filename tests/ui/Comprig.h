#pragma once
// What the component pages' tests add to the page rig: the drivers over
// outside software are process singletons that close their libraries when
// freed, so a test lets them go while the rig's stand-in libraries are
// still there, not at process exit after them.
#include "devices/outside/Outsidedrivers.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"

namespace comptest {

inline void ReleaseComponentDrivers() {
    FreeOutsideDrivers();
}

}  // namespace comptest
