#pragma once
// Loads a build of a stand-in vendor library and reaches its control object.
// Loading the same file as the driver under test shares one copy, so what is
// configured here is what the driver sees.
#include <string>

#include "platform/Library.h"
#include "sim/vendorlibs/Vendorcontrol.h"

namespace sim {

class VendorLibrary {
public:
    explicit VendorLibrary(const std::string& path);
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    // Null when the file could not be loaded or is no stand-in library.
    VendorControl* Control() const { return control_; }
    platform::ModuleHandle Module() const { return module_; }

private:
    platform::ModuleHandle module_ = nullptr;
    VendorControl* control_ = nullptr;
};

}  // namespace sim
