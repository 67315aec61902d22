/*
 * Implements the checks of the shared driver contract: the request-block size each control code
 * carries, validating and loading the driver key, and parsing driver images. DriverKey reads the
 * first line of a settings file and falls back to the built-in key when the file is absent or the
 * line is not 32 upper-case hex digits, wiping the text it read either way. ParseDriverImage
 * undoes MakeDriverImage and rejects any blob whose size, magic, target, flag, checksum or build
 * name does not match.
 */
#include "platform/Drvinterface.h"

#include <cstring>
#include <fstream>

#include "platform/Crypto.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// The value both programs and the driver images were built with.
constexpr char kDefaultDriverKey[] = "7A3F09C1E5B84D62A91C0F57D3E8B4A6";
static_assert(sizeof(kDefaultDriverKey) - 1 == kDriverKeyLength);

// Copies the characters themselves, not their hex-decoded value; the text must hold at least
// kDriverKeyLength characters.
std::array<uint8_t, kDriverKeyLength> KeyBytes(std::string_view text) {
    std::array<uint8_t, kDriverKeyLength> key{};
    std::memcpy(key.data(), text.data(), kDriverKeyLength);
    return key;
}

}  // namespace

uint32_t RequestBlockSize(uint32_t code) {
    switch (code) {
    case IOCTL_MAP_MEMORY:
    case IOCTL_UNMAP_MEMORY:
        return sizeof(_MAP_REQUEST);
    case IOCTL_READ_MEMORY:
    case IOCTL_WRITE_MEMORY:
        return sizeof(_MEM_REQUEST);
    case IOCTL_READ_PORT_BYTE:
    case IOCTL_WRITE_PORT_BYTE:
    case IOCTL_READ_PORT_WORD:
    case IOCTL_WRITE_PORT_WORD:
    case IOCTL_READ_PORT_DWORD:
    case IOCTL_WRITE_PORT_DWORD:
        return sizeof(_PORT_REQUEST);
    case IOCTL_READ_PCI_BYTE:
    case IOCTL_WRITE_PCI_BYTE:
    case IOCTL_READ_PCI_WORD:
    case IOCTL_WRITE_PCI_WORD:
    case IOCTL_READ_PCI_DWORD:
    case IOCTL_WRITE_PCI_DWORD:
        return sizeof(_PCI_REQUEST);
    case IOCTL_READ_MSR:
    case IOCTL_WRITE_MSR:
        return sizeof(_MSR_REQUEST);
    case IOCTL_READ_TSC:
        // The timestamp counter request is a bare 64-bit value with no request structure.
        return sizeof(uint64_t);
    case IOCTL_READ_PMC:
    case IOCTL_READ_CR:
    case IOCTL_WRITE_CR:
        return sizeof(_CR_REQUEST);
    case IOCTL_ENVELOPE:
        return envelope::kSize;
    default:
        // Zero lets callers reject an unknown code with the same size check.
        return 0;
    }
}

bool IsValidDriverKey(std::string_view text) {
    if (text.size() != kDriverKeyLength) return false;
    // Lower-case hex digits are rejected, so the key must be written in upper case.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::array<uint8_t, kDriverKeyLength> DriverKey() {
    std::ifstream in(StateDir() + "/driver.key");
    std::string line;
    // Only the first line counts; trailing CR, spaces and tabs are trimmed so a file saved with
    // Windows line endings still validates.
    if (in && std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // An unusable setting falls back to the default on every side alike.
        if (IsValidDriverKey(line)) {
            auto key = KeyBytes(line);
            // The string's copy is wiped before returning; only the returned array holds the key.
            SecureZero(line.data(), line.size());
            return key;
        }
        SecureZero(line.data(), line.size());
    }
    return KeyBytes(kDefaultDriverKey);
}

std::optional<DriverImageInfo> ParseDriverImage(const uint8_t* data, size_t size) {
    using namespace driverimage;
    // The size must lie between kHeader + 4 (11 + 4 = 15) and kMaxSize (11 + 32 + 4 = 47) bytes.
    if (data == nullptr || size < kHeader + 4 || size > kMaxSize) return std::nullopt;
    if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return std::nullopt;
    const uint8_t target = data[sizeof(kMagic)];
    const uint8_t sealed = data[sizeof(kMagic) + 1];
    const size_t length = data[sizeof(kMagic) + 2];
    // The size must match exactly: a 10-character build gives 11 + 10 + 4 = 25 bytes, and any
    // extra or missing byte rejects the image.
    if (length == 0 || length > kMaxBuild || size != kHeader + length + 4) return std::nullopt;
    if (target < static_cast<uint8_t>(DriverTarget::Vxd) || target > static_cast<uint8_t>(DriverTarget::X64) ||
        sealed > 1)
        return std::nullopt;
    const size_t end = kHeader + length;
    uint32_t stored = 0;
    // The checksum is stored little-endian right after the build and covers every byte before it,
    // magic through build, as MakeDriverImage writes it.
    for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(data[end + i]) << (8 * i);
    if (stored != Checksum(data, end)) return std::nullopt;
    DriverImageInfo info;
    info.build.assign(reinterpret_cast<const char*>(data + kHeader), length);
    // Only ASCII letters and digits are allowed, so separators and spaces never reach the service,
    // device or file names derived from the build.
    for (char c : info.build)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    info.target = static_cast<DriverTarget>(target);
    info.sealed = sealed != 0;
    return info;
}

}  // namespace platform
