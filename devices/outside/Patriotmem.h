#pragma once
// Patriot memory, lit through the maker's "MsIo32.dll" from the program folder.
#include <cstdint>
#include <memory>
#include <mutex>

#include "devices/outside/Msiolibrary.h"

class PatriotMem {
public:
    // Created, with the library loaded and asked, by the first call.
    static PatriotMem* GetInstance();
    // Destroys the instance (ShutdownSMB, library unloaded); the next GetInstance detects again.
    static void FreeInstance();

    bool IsSupported() const { return library_.IsSupported(); }
    void SetPattern(uint8_t pattern, uint8_t value);
    // `colour` 0x00RRGGBB; the library takes it as three bytes.
    void SetRGB(uint8_t index, int colour);

    ~PatriotMem() = default;

private:
    PatriotMem();

    outside::MsIoLibrary library_;
    std::mutex lock_;  // one caller in the library at a time
};
