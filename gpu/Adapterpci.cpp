/*
 * A read copies the installed reader under the mutex and calls the copy outside it, so an install
 * during a read does not affect that read.
 */
#include "gpu/Adapterpci.h"

#include <mutex>

namespace {

std::mutex readerLock;
TPciDwordReader reader;

}  // namespace

void SetAdapterPciReader(TPciDwordReader newReader) {
    std::lock_guard<std::mutex> guard(readerLock);
    reader = std::move(newReader);
}

uint32_t ReadAdapterPciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
    TPciDwordReader current;
    {
        std::lock_guard<std::mutex> guard(readerLock);
        current = reader;
    }
    return current ? current(bus, device, function, offset) : 0xFFFFFFFFu;
}
