#include "core/Readwrite.h"
#include "gpu/Adapterpci.h"

// Kept in a unit of its own so that only a program that installs it links the
// raw hardware access object.
uint32_t ReadPciThroughReadWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
    TReadWrite* readWrite = TReadWrite::GetInstance(false);
    return readWrite != nullptr ? readWrite->ReadPcieDword(bus, device, function, offset) : 0xFFFFFFFFu;
}
