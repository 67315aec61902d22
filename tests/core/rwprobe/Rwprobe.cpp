// Usage: talv_rw_probe BUS DEVICE FUNCTION
// Prints the function's identifier dword (hexadecimal) read through TReadWrite;
// exits 3 when the driver could not be loaded.
#include <cstdio>
#include <cstdlib>

#include "core/Readwrite.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto number = [](const char* text) { return static_cast<uint8_t>(std::strtoul(text, nullptr, 16)); };
    TReadWrite* rw = TReadWrite::GetInstance();
    if (rw == nullptr || rw->GetHandle() == platform::kInvalidHandleValue) return 3;
    std::printf("%08x\n", rw->ReadPciDword(number(argv[1]), number(argv[2]), number(argv[3]), 0));
    return 0;
}
