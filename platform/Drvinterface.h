#pragma once
// The contract between the programs and their kernel I/O driver: control codes,
// request blocks, the sealed envelope, the driver key and the driver images.
// Both sides (TReadWrite in core, the driver object here) use these definitions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Buffered control codes of device type 0x22, read and write access.
constexpr uint32_t DriverControlCode(uint32_t function) { return 0x22u << 16 | 3u << 14 | function << 2; }

constexpr uint32_t IOCTL_MAP_MEMORY = DriverControlCode(0xA00);
constexpr uint32_t IOCTL_UNMAP_MEMORY = DriverControlCode(0xA01);
constexpr uint32_t IOCTL_READ_MEMORY = DriverControlCode(0xA02);
constexpr uint32_t IOCTL_WRITE_MEMORY = DriverControlCode(0xA03);
constexpr uint32_t IOCTL_READ_PORT_BYTE = DriverControlCode(0xA04);
constexpr uint32_t IOCTL_WRITE_PORT_BYTE = DriverControlCode(0xA05);
constexpr uint32_t IOCTL_READ_PORT_WORD = DriverControlCode(0xA06);
constexpr uint32_t IOCTL_WRITE_PORT_WORD = DriverControlCode(0xA07);
constexpr uint32_t IOCTL_READ_PORT_DWORD = DriverControlCode(0xA08);
constexpr uint32_t IOCTL_WRITE_PORT_DWORD = DriverControlCode(0xA09);
constexpr uint32_t IOCTL_READ_PCI_BYTE = DriverControlCode(0xA0C);
constexpr uint32_t IOCTL_WRITE_PCI_BYTE = DriverControlCode(0xA0D);
constexpr uint32_t IOCTL_READ_PCI_WORD = DriverControlCode(0xA0E);
constexpr uint32_t IOCTL_WRITE_PCI_WORD = DriverControlCode(0xA0F);
constexpr uint32_t IOCTL_READ_PCI_DWORD = DriverControlCode(0xA10);
constexpr uint32_t IOCTL_WRITE_PCI_DWORD = DriverControlCode(0xA11);
constexpr uint32_t IOCTL_READ_MSR = DriverControlCode(0xA12);
constexpr uint32_t IOCTL_WRITE_MSR = DriverControlCode(0xA13);
constexpr uint32_t IOCTL_READ_TSC = DriverControlCode(0xA19);
constexpr uint32_t IOCTL_READ_PMC = DriverControlCode(0xA1A);
constexpr uint32_t IOCTL_READ_CR = DriverControlCode(0xA1B);
constexpr uint32_t IOCTL_WRITE_CR = DriverControlCode(0xA1C);
constexpr uint32_t IOCTL_ENVELOPE = DriverControlCode(0xB00);

static_assert(IOCTL_MAP_MEMORY == 0x22E800 && IOCTL_READ_TSC == 0x22E864 && IOCTL_WRITE_CR == 0x22E870 &&
              IOCTL_ENVELOPE == 0x22EC00);

// Request blocks. Little-endian, no padding; the reply is the block itself.
struct _PORT_REQUEST {
    uint32_t Port;   // 16-bit port, zero-extended
    uint32_t Value;  // 8, 16 or 32 bits used
};

struct _PCI_REQUEST {
    uint8_t Bus;
    uint8_t Device;
    uint8_t Function;
    uint8_t Unused1;
    uint16_t Offset;
    uint16_t Unused2;
    uint32_t Value;  // 8, 16 or 32 bits used
};

struct _MEM_REQUEST {
    uint64_t Address;  // physical
    uint32_t Count;    // bytes, a multiple of the unit's size
    uint32_t Unit;     // 0 bytes, 1 16-bit words, 2 32-bit words
    uint64_t Buffer;   // the caller's buffer, in the calling process
};

// Laid out like EAX, EBX, ECX, EDX.
struct _MSR_REQUEST {
    uint32_t EAX;  // low half of the value
    uint32_t EBX;  // not used
    uint32_t ECX;  // MSR index
    uint32_t EDX;  // high half of the value
};

// Control-register request; also the performance-counter request.
struct _CR_REQUEST {
    uint32_t Register;  // control-register number or counter index
    uint32_t Unused;
    uint64_t Value;
};

// Windows 9x window requests: physical address in, linear address out.
struct _MAP_REQUEST {
    uint32_t Address;
};

static_assert(sizeof(_PORT_REQUEST) == 8 && sizeof(_PCI_REQUEST) == 12 && sizeof(_MEM_REQUEST) == 24 &&
              sizeof(_MSR_REQUEST) == 16 && sizeof(_CR_REQUEST) == 16 && sizeof(_MAP_REQUEST) == 4);
static_assert(offsetof(_PCI_REQUEST, Offset) == 4 && offsetof(_PCI_REQUEST, Value) == 8 &&
              offsetof(_MEM_REQUEST, Buffer) == 16 && offsetof(_CR_REQUEST, Value) == 8);

// Size of the request block a code carries; 0 for an unknown code.
uint32_t RequestBlockSize(uint32_t code);

// The clear text sealed in an envelope.
struct _ENVELOPE_PLAIN {
    uint32_t Code;
    uint32_t Unused;
    uint8_t Request[32];
};
static_assert(sizeof(_ENVELOPE_PLAIN) == 40);

// The sealed packet, byte offsets. Every byte not named here is random.
namespace envelope {
constexpr size_t kSize = 104;
constexpr size_t kIvLengthOffset = 2;   // 4 bytes
constexpr size_t kIvOffset = 6;         // IV length bytes
constexpr size_t kKeyPartOffset = 27;   // R, 16 bytes
constexpr size_t kKeyPartSize = 16;
constexpr size_t kCipherLengthOffset = 98;  // 4 bytes
constexpr size_t kCipherTailGap = 6;        // the cipher text ends this far before the end
// R replaces these bytes of the driver key to give the key of one request.
constexpr size_t kKeyPartPosition = 13;
constexpr size_t kMaxRequest = sizeof(_ENVELOPE_PLAIN::Request);
constexpr size_t CipherOffset(size_t cipherLength) { return kSize - kCipherTailGap - cipherLength; }
}  // namespace envelope

// The driver key: 32 upper-case hexadecimal digits held alike by the programs
// and the driver. A setting: the first line of "driver.key" in StateDir(),
// else the default. Never log it.
constexpr size_t kDriverKeyLength = 32;
std::array<uint8_t, kDriverKeyLength> DriverKey();
bool IsValidDriverKey(std::string_view text);

// Driver images: small blobs naming the build (the service, device and file
// name) and the target they run on. The service control manager refuses to
// start a damaged image or one built for another target.
enum class DriverTarget : uint8_t { Vxd = 1, X86 = 2, IA64 = 3, X64 = 4 };

struct DriverImageInfo {
    std::string build;  // "TalvDrv104", "TalvDrv104n", "TalvDrv103"
    DriverTarget target;
    bool sealed;  // carries out only sealed requests
};

namespace driverimage {
constexpr char kMagic[8] = {'T', 'A', 'L', 'V', 'D', 'R', 'V', '1'};
constexpr size_t kMaxBuild = 32;
// magic, target, sealed flag, build length, build, 32-bit checksum
constexpr size_t kHeader = sizeof(kMagic) + 3;
constexpr size_t kMaxSize = kHeader + kMaxBuild + 4;

constexpr uint32_t Checksum(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}
}  // namespace driverimage

// Builds an image at compile time: static constexpr auto img = MakeDriverImage("TalvDrv104", ...).
template <size_t N>
constexpr std::array<uint8_t, driverimage::kHeader + (N - 1) + 4> MakeDriverImage(const char (&build)[N],
                                                                                 DriverTarget target, bool sealed) {
    static_assert(N - 1 <= driverimage::kMaxBuild);
    std::array<uint8_t, driverimage::kHeader + (N - 1) + 4> image{};
    size_t at = 0;
    for (char c : driverimage::kMagic) image[at++] = static_cast<uint8_t>(c);
    image[at++] = static_cast<uint8_t>(target);
    image[at++] = sealed ? 1 : 0;
    image[at++] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) image[at++] = static_cast<uint8_t>(build[i]);
    const uint32_t sum = driverimage::Checksum(image.data(), at);
    for (int i = 0; i < 4; ++i) image[at++] = static_cast<uint8_t>(sum >> (8 * i));
    return image;
}

// Reads an image; nothing when it is damaged.
std::optional<DriverImageInfo> ParseDriverImage(const uint8_t* data, size_t size);

}  // namespace platform
