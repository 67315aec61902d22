// A vendor-library driver called from the UI thread and a worker at once:
// every call reaches the library whole, and the kept colour is one of those sent.
#include <gtest/gtest.h>

#include <thread>

#include "Outsidetest.h"
#include "devices/outside/Galaxmem.h"

using namespace outsidetest;

TEST(VendorDriverThreads, GalaxEffectsFromTwoThreads) {
    testsupport::LogCapture();
    ScopedProgramFolder program(ProgramDir());
    StandIn standIn(ProgramDir(), "MsIo32_Galax.dll", "MsIo32_Galax.dll CheckSPD=4");
    GalaxMem* driver = GalaxMem::GetInstance();
    ASSERT_TRUE(driver->IsSupported());
    standIn.Control().ClearJournal();
    auto run = [driver](int colour) {
        for (int i = 0; i < 300; ++i) driver->SetGalaxEffect(static_cast<uint8_t>(1 + i % 4), colour);
    };
    std::thread a(run, 0x0000FF), b(run, 0xFF0000);
    a.join();
    b.join();
    EXPECT_EQ(standIn.Calls("SetGalaxEffect").size(), 600u);
    const uint32_t last = driver->LastColour();
    EXPECT_TRUE(last == 0xFF0000FFu || last == 0xFFFF0000u) << std::hex << last;
    // The device shows the colour of the call that came last, whole.
    EXPECT_EQ(standIn.Device().colour, last & 0xFFFFFF);
    GalaxMem::FreeInstance();
}
