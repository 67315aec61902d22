/*
 * Destroys every outside driver singleton in turn. Each runs its own teardown at this chosen point
 * rather than at process exit, and a later GetInstance builds and detects a fresh one.
 */
#include "devices/outside/Outsidedrivers.h"

#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"

void FreeOutsideDrivers() {
    PatriotMem::FreeInstance();
    GalaxMem::FreeInstance();
    UHMem::FreeInstance();
    PHISONLed::FreeInstance();
    EvagGraphics::FreeInstance();
    ASUSTypeMemV2::FreeInstance();
    ASUSTypeSSD::FreeInstance();
    ASUSTypeSSDv1::FreeInstance();
    EneExtHDD::FreeInstance();
    EneMousePad::FreeInstance();
}
