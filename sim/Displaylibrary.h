#pragma once
// Loads a build of the stand-in display library and reaches its control
// object. Loading the same file as the binding under test shares one copy, so
// what is configured here is what the binding sees.
#include <string>

#include "platform/Library.h"
#include "sim/displaylib/Displaycontrol.h"

namespace sim {

class DisplayLibrary {
public:
    explicit DisplayLibrary(const std::string& path);
    ~DisplayLibrary();
    DisplayLibrary(const DisplayLibrary&) = delete;
    DisplayLibrary& operator=(const DisplayLibrary&) = delete;

    // Null when the file could not be loaded or is no stand-in library.
    DisplayControl* Control() const { return control_; }
    platform::ModuleHandle Module() const { return module_; }

private:
    platform::ModuleHandle module_ = nullptr;
    DisplayControl* control_ = nullptr;
};

}  // namespace sim
