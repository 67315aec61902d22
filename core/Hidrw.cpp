/*
 * Reads and writes one 32-bit registry value through the platform registry wrapper. The read opens
 * the key and copies at most 4 bytes of the value. The write makes sure the parent key exists,
 * creates the value's own key as volatile and sets the value there.
 */
#include "core/Hidrw.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using platform::Registry;
using platform::RegKey;

bool ReadRegDword(platform::RegHive root, const char* subKey, const char* valueName, uint32_t* value,
                  uint32_t extraAccess) {
    if (subKey == nullptr || valueName == nullptr || value == nullptr) return false;
    std::unique_ptr<RegKey> key;
    if (Registry::OpenKey(root, subKey, platform::kKeyAllAccess | extraAccess, &key) != platform::kErrorSuccess)
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The value's type is not compared, so any data of at most 4 bytes is accepted.
    if (key->QueryValue(valueName, &type, &data) != platform::kErrorSuccess) return false;
    // A 4-byte buffer: more data does not fit; less changes only those bytes.
    if (data.size() > sizeof(uint32_t)) return false;
    std::memcpy(value, data.data(), data.size());
    return true;
}

bool WriteRegDword(platform::RegHive root, const char* subKey, const char* valueName, uint32_t value,
                   uint32_t extraAccess) {
    if (subKey == nullptr || valueName == nullptr) return false;
    const uint32_t access = platform::kKeyAllAccess | extraAccess;
    std::string path = subKey;
    size_t slash = path.rfind('\\');
    // For "A\\B\\C" the parent is "A\\B"; a path without a backslash skips the parent step.
    std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);

    if (!parent.empty()) {
        std::unique_ptr<RegKey> parentKey;
        // Creation is tried only when opening fails; parentKey is released at the end of this
        // block.
        if (Registry::OpenKey(root, parent, access, &parentKey) != platform::kErrorSuccess &&
            Registry::CreateKey(root, parent, platform::kRegOptionNonVolatile, access, &parentKey) !=
                platform::kErrorSuccess)
            return false;
    }
    std::unique_ptr<RegKey> key;
    // The full sub-key path is passed, not a name relative to the parent.
    if (Registry::CreateKey(root, path, platform::kRegOptionVolatile, access, &key) != platform::kErrorSuccess)
        return false;
    return key->SetDword(valueName, value) == platform::kErrorSuccess;
}
