// A machine profile decides which outside devices the drivers find.
#include <gtest/gtest.h>

#include "Outsidetest.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "sim/Profile.h"
#include "sim/outside/Halservers.h"

using namespace outsidetest;

// Loads the gen1-components profile and checks which outside drivers report support under it, then
// reads back one graphics effect through the LedCtrl.dll StandIn.
TEST(OutsideProfileDevices, ComponentsProfile) {
    testsupport::LogCapture();
    sim::Profile profile;
    std::string error;
    // The profile supplies both the HAL server set and the vendor description the libraries are
    // told; if loading fails, the test stops and prints the loader's message.
    ASSERT_TRUE(sim::LoadProfileFile(std::string(TALV_PROFILE_DIR) + "/gen1-components.profile", &profile, &error))
        << error;
    sim::HalServers servers(profile.halServers);
    std::vector<std::unique_ptr<StandIn>> libraries;
    // Every library is told the same profile description. Index 4 is LedCtrl.dll, which is read
    // back after the graphics effect is set.
    for (const char* file : {"MsIo32.dll", "MsIo32_Galax.dll", "MsIo32_UH.dll", "Phison.dll", "LedCtrl.dll"}) {
        libraries.push_back(std::make_unique<StandIn>(ProgramDir(), file, profile.vendorDescription));
        ASSERT_TRUE(libraries.back()->Ready()) << file << ": " << libraries.back()->Error();
    }
    // The program folder override is set only after every library has loaded. It is declared after
    // the libraries, so it is destroyed before them, after the instances are freed.
    ScopedProgramFolder program(ProgramDir());

    // Under this profile, Galax memory, the Phison SSD and the graphics card are found, but
    // Patriot and UH memory are not.
    EXPECT_FALSE(PatriotMem::GetInstance()->IsSupported());
    EXPECT_TRUE(GalaxMem::GetInstance()->IsSupported());
    EXPECT_FALSE(UHMem::GetInstance()->IsSupported());
    EXPECT_TRUE(PHISONLed::GetInstance()->IsSupported());
    ASSERT_TRUE(EvagGraphics::GetInstance()->IsSupported());
    EXPECT_EQ(EvagGraphics::GetInstance()->LedDevCount(), 2);

    // These types get an explicit Init call before IsSupported is read. The vendor-library drivers
    // above are queried straight after GetInstance.
    ASUSTypeMemV2::GetInstance()->Init();
    EXPECT_FALSE(ASUSTypeMemV2::GetInstance()->IsSupported());
    ASUSTypeSSD::GetInstance()->Init();
    EXPECT_FALSE(ASUSTypeSSD::GetInstance()->IsSupported());
    ASUSTypeSSDv1::GetInstance()->Init();
    EXPECT_FALSE(ASUSTypeSSDv1::GetInstance()->IsSupported());
    EneExtHDD::GetInstance()->Init();
    ASSERT_TRUE(EneExtHDD::GetInstance()->IsSupported());
    EXPECT_EQ(EneExtHDD::GetInstance()->LedCount(), 12u);
    EneMousePad::GetInstance()->Init();
    ASSERT_TRUE(EneMousePad::GetInstance()->IsSupported());
    EXPECT_EQ(EneMousePad::GetInstance()->LedCount(), 20u);

    // The graphics card shows what the driver sent.
    EvagGraphics::GetInstance()->SetEffect(1, 0x336699);
    // Device(1) looks up index 1 in the LedCtrl.dll device map. If that index were absent, Device
    // would return a default VendorDevice and this comparison would fail.
    EXPECT_EQ(libraries[4]->Device(1).colour, 0x336699u);

    // Every singleton touched above is freed, so a later GetInstance starts a new instance that
    // detects again.
    for (auto free : {&ASUSTypeMemV2::FreeInstance, &ASUSTypeSSD::FreeInstance, &ASUSTypeSSDv1::FreeInstance,
                      &EneExtHDD::FreeInstance, &EneMousePad::FreeInstance, &PatriotMem::FreeInstance,
                      &GalaxMem::FreeInstance, &UHMem::FreeInstance, &PHISONLed::FreeInstance,
                      &EvagGraphics::FreeInstance})
        free();
}

TEST(VendorStandIn, Description) {
    StandIn standIn(ProgramDir(), "MsIo32_UH.dll");
    ASSERT_TRUE(standIn.Ready());
    std::string error;
    // Lines of other libraries and comments are skipped.
    EXPECT_TRUE(standIn.Control().Load("# memory\nMsIo32.dll CheckSPD=1\nMsIo32_UH.dll CheckSPD=2 # ours\n", &error));
    EXPECT_EQ(standIn.Control().Name(), "MsIo32_UH.dll");
    const std::pair<std::string, std::string> bad[] = {
        {"MsIo32_UH.dll Bogus=1", "line 1: bad answer \"Bogus=1\""},
        {"\nMsIo32_UH.dll CheckSPD", "line 2: bad answer \"CheckSPD\""},
        {"MsIo32_UH.dll CheckSPD=two", "line 1: bad answer \"CheckSPD=two\""},
    };
    for (const auto& [text, message] : bad) {
        error.clear();
        EXPECT_FALSE(standIn.Control().Load(text, &error)) << text;
        EXPECT_EQ(error, message);
    }
}
