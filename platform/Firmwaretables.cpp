/*
 * Implements the Windows firmware-table calls on top of the process's machine from GetHardware().
 * It also provides host-side readers that build the same data from sysfs folders.
 * GetSystemFirmwareTable and EnumSystemFirmwareTables ask the HardwareBackend and report the full
 * size even when the caller's buffer is too small, so a caller can ask with a null buffer first.
 * The folder readers share ReadWhole and the file-name rules, and take the folder as a parameter
 * so tests can point them elsewhere.
 */
#include "platform/Firmwaretables.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/Hardware.h"
#include "platform/Lasterror.h"

namespace platform {

namespace {

// Sysfs table files are small; anything beyond this is not a firmware table.
constexpr std::streamoff kMaxFile = 64 * 1024 * 1024;

// Fills `data` only on success. A file over 64 MiB, or one whose read hits a stream error, leaves
// `data` untouched.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Sysfs reports sizes that need not match the content: read to the end.
    std::vector<uint8_t> bytes;
    char chunk[4096];
    // The final short chunk makes read() fail but still sets gcount(). For a 5000-byte file: 4096
    // bytes, then 904, then a read of 0 bytes ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (static_cast<std::streamoff>(bytes.size()) > kMaxFile) return false;
    }
    // failbit is normal at end of file; only badbit marks a read error.
    if (in.bad()) return false;
    *data = std::move(bytes);
    return true;
}

// Printable ASCII without space or '/', so a signature joined to a folder can never add a path
// separator.
bool SignatureChar(char c) { return c >= 0x21 && c <= 0x7E && c != '/'; }

// "FACP" -> instance 0; "SSDT3" -> instance 3; anything else is no table file.
bool TableFileName(const std::string& name, uint32_t* id, unsigned* instance) {
    // The n > 100000 check stops overflow: in "SSDT1234567", n reaches 123456 after six digits and
    // the seventh digit is rejected. "dynamic" fails because "mic" is not digits.
    if (name.size() < 4 || !std::all_of(name.begin(), name.begin() + 4, SignatureChar)) return false;
    unsigned n = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000) return false;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    *id = AcpiTableId(name);
    *instance = n;
    return true;
}

// Sets the last error and returns 0, the "none" answer of both size-returning calls.
uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return 0;
}

}  // namespace

std::string AcpiSignature(uint32_t id) {
    std::string signature(4, ' ');
    for (size_t i = 0; i < 4; ++i) signature[i] = static_cast<char>(id >> (8 * i) & 0xFF);
    return signature;
}

// An empty table counts as missing. The returned size is correct whether or not anything was
// copied.
uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t id, void* buffer, uint32_t size) {
    HardwareBackend* machine = GetHardware();
    std::vector<uint8_t> data;
    if (machine == nullptr || !machine->FirmwareTable(provider, id, &data) || data.empty() ||
        data.size() > std::numeric_limits<uint32_t>::max())
        return Fail(kErrorNotFound);
    if (buffer != nullptr && size >= data.size()) std::memcpy(buffer, data.data(), data.size());
    return static_cast<uint32_t>(data.size());
}

// The ids are copied as raw doublewords in host byte order. Dividing the limit by 4 keeps the byte
// count inside uint32_t, so three ids return 12.
uint32_t EnumSystemFirmwareTables(uint32_t provider, void* buffer, uint32_t size) {
    HardwareBackend* machine = GetHardware();
    std::vector<uint32_t> ids;
    if (machine == nullptr || !machine->FirmwareTableIds(provider, &ids) || ids.empty() ||
        ids.size() > std::numeric_limits<uint32_t>::max() / 4)
        return Fail(kErrorNotFound);
    const auto bytes = static_cast<uint32_t>(ids.size() * 4);
    if (buffer != nullptr && size >= bytes) std::memcpy(buffer, ids.data(), bytes);
    return bytes;
}

// The DMI file is required. A missing or unrecognised entry point leaves all three versions 0. The
// SMBIOS 2.x ("_SM_") and 3.x ("_SM3_") entry points keep their version bytes at different
// offsets.
bool ReadDmiTables(const std::string& folder, std::vector<uint8_t>* raw) {
    std::vector<uint8_t> entry, table;
    if (!ReadWhole(folder + "/DMI", &table) || table.empty() || table.size() > std::numeric_limits<uint32_t>::max())
        return false;
    uint8_t major = 0, minor = 0, revision = 0;
    if (ReadWhole(folder + "/smbios_entry_point", &entry)) {
        if (entry.size() >= 0x1F && std::memcmp(entry.data(), "_SM_", 4) == 0) {
            major = entry[6];
            minor = entry[7];
            revision = entry[0x0A];
        } else if (entry.size() >= 0x18 && std::memcmp(entry.data(), "_SM3_", 5) == 0) {
            major = entry[7];
            minor = entry[8];
            revision = entry[9];
        }
    }
    const auto length = static_cast<uint32_t>(table.size());
    std::vector<uint8_t> out = {0, major, minor, revision};
    // The length is stored little-endian whatever the host order: a 0x1234-byte table gives bytes
    // 4 to 7 as 34 12 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), table.begin(), table.end());
    *raw = std::move(out);
    return true;
}

// Tries NAME, then NAME1. The first file that can be read decides the result: if it is shorter
// than the 36-byte ACPI header, or its header carries another signature, the call fails without
// trying the next name.
bool ReadAcpiTableFile(const std::string& folder, uint32_t id, std::vector<uint8_t>* table) {
    const std::string signature = AcpiSignature(id);
    if (!std::all_of(signature.begin(), signature.end(), SignatureChar)) return false;
    for (const std::string& name : {signature, signature + "1"}) {
        std::vector<uint8_t> bytes;
        if (!ReadWhole(folder + "/" + name, &bytes)) continue;
        if (bytes.size() < 36 || std::memcmp(bytes.data(), signature.data(), 4) != 0) return false;
        *table = std::move(bytes);
        return true;
    }
    return false;
}

// On opendir failure `ids` is left as it was. stat follows links, so a link to a regular file is
// listed too.
bool ListAcpiTableFiles(const std::string& folder, std::vector<uint32_t>* ids) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::pair<std::string, unsigned>> found;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        uint32_t id = 0;
        unsigned instance = 0;
        struct stat info {};
        if (!TableFileName(name, &id, &instance) || ::stat((folder + "/" + name).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        found.emplace_back(name.substr(0, 4), instance);
    }
    ::closedir(dir);
    // Pairs sort by signature, then by numeric instance, so SSDT2 comes before SSDT10. The
    // instance is then dropped: SSDT1 and SSDT2 give the same id twice.
    std::sort(found.begin(), found.end());
    ids->clear();
    for (const auto& [signature, instance] : found) ids->push_back(AcpiTableId(signature));
    return true;
}

}  // namespace platform
