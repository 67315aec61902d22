#pragma once
// The operations that change or show a microcontroller's flash through its
// boot loader, on the current connection (Ispconnect.h): loading an image,
// writing APROM, LDROM, data flash and the configuration words packet by
// packet with progress, retries and resends, the chip reports, and the manual
// run of a command line. Each write reports its own failure in one result
// line and returns false.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A firmware image in memory: raw bytes, byte 0 for address 0 of its area.
struct fileinfo {
    std::string path;
    uint32_t size = 0;
    uint16_t checksum = 0;  // 16-bit wrapping sum of every byte
    std::vector<uint8_t> data;
};

// Area limits.
constexpr uint32_t kApromLimit = 0x8000;
constexpr uint32_t kLargeApromLimit = 0x80000;
constexpr uint32_t kLdromLimit = 0x1200;
// The data flash ends below 0x7FFF, CONFIG1 its start.
constexpr uint32_t kDataFlashEnd = 0x7FFF;
// CONFIG0: set, the data flash is off and takes no writes.
constexpr uint32_t kConfig0DataFlashOff = 0x01;

// Device ids whose APROM takes kLargeApromLimit.
bool HasLargeAprom(uint32_t deviceId);

bool IsFolder(const std::string& path);
// The file's length, asked of the file system without reading it.
bool ImageFileSize(const std::string& path, uint64_t* size);
// Sized before it is read: a file above `limit` is not read (false, with
// `tooLarge` set), so a huge file named by mistake costs nothing.
bool LoadImageFile(const std::string& path, fileinfo* image, uint32_t limit = kLargeApromLimit,
                   bool* tooLarge = nullptr);

// The areas' limits: APROM by device id, data flash by CONFIG1; none for a
// CONFIG1 at or past the flash end, which tells nothing.
uint32_t ApromLimit(uint32_t deviceId);
std::optional<uint32_t> DataFlashLimit(uint32_t config1);

// How an image write ended: its first packet erases its area, so one that
// stopped after it leaves the area spoilt.
enum class WriteEnd : uint8_t { Written, NotBegun, Unfinished };
[[nodiscard]] WriteEnd WriteAprom(const std::string& label);
[[nodiscard]] WriteEnd WriteLdrom();
[[nodiscard]] WriteEnd WriteData();
// The same, true once written.
bool ProgramAprom(const std::string& label);
bool ProgramLdrom();
bool ProgramDataFlash();
bool ProgramConfig();
void ShowInfo();
bool ShowChipUpdated();
// The manual run after connecting; the exit code.
int RunManualOperations();
