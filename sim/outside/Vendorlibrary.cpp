/*
 * Loads the library at `path` and, if it exports the control entry, calls it once for the control
 * object; the destructor frees any loaded module.
 */
#include "sim/outside/Vendorlibrary.h"

namespace sim {

VendorLibrary::VendorLibrary(const std::string& path) {
    module_ = platform::LoadLibrary(path.c_str());
    auto entry = reinterpret_cast<VendorControlEntry>(platform::GetProcAddress(module_, kVendorControlEntry));
    if (entry != nullptr) control_ = entry();
}

VendorLibrary::~VendorLibrary() {
    if (module_ != nullptr) platform::FreeLibrary(module_);
}

}  // namespace sim
