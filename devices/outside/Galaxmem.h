#pragma once
// Galax memory, lit through the maker's "MsIo32_Galax.dll" from the program folder.
#include <cstdint>
#include <memory>
#include <mutex>

#include "devices/outside/Msiolibrary.h"

class GalaxMem {
public:
    static GalaxMem* GetInstance();
    // Destroys the instance (ShutdownSMB, library unloaded); the next GetInstance detects again.
    static void FreeInstance();

    bool IsSupported() const { return library_.IsSupported(); }
    // The library's shared effect call: modes 2, 4 and 7; others send nothing.
    void SetEffect(uint8_t mode, int colour);
    // The maker's own effects 0 to 10; others send nothing.
    void SetGalaxEffect(uint8_t mode, int colour);
    // The last colour passed to an effect, 0xFFRRGGBB.
    uint32_t LastColour();

    ~GalaxMem() = default;

private:
    GalaxMem();

    outside::MsIoLibrary library_;
    std::mutex lock_;
    uint32_t colour_ = 0;
};
