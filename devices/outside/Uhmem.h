#pragma once
// UH memory, lit through the maker's "MsIo32_UH.dll" from the program folder.
#include <cstdint>
#include <memory>
#include <mutex>

#include "devices/outside/Msiolibrary.h"

class UHMem {
public:
    static UHMem* GetInstance();
    // Destroys the instance (ShutdownSMB, library unloaded); the next GetInstance detects again.
    static void FreeInstance();

    bool IsSupported() const { return library_.IsSupported(); }
    // Modes 0 to 7; 8 and above send nothing.
    void SetEffect(uint8_t mode, int colour);
    uint32_t LastColour();

    ~UHMem() = default;

private:
    UHMem();

    outside::MsIoLibrary library_;
    std::mutex lock_;
    uint32_t colour_ = 0;
};
