/*
 * Loads the library at the path, asks its exported entry for the control object, and frees the
 * module on destruction.
 */
#include "sim/Displaylibrary.h"

namespace sim {

DisplayLibrary::DisplayLibrary(const std::string& path) {
    module_ = platform::LoadLibrary(path.c_str());
    auto entry = reinterpret_cast<DisplayControlEntry>(platform::GetProcAddress(module_, kDisplayControlEntry));
    if (entry != nullptr) control_ = entry();
}

DisplayLibrary::~DisplayLibrary() {
    if (module_ != nullptr) platform::FreeLibrary(module_);
}

}  // namespace sim
