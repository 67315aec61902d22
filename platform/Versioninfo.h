#pragma once
// Version information of a program file. Our programs carry a version block
// in an ELF section of their own (see Versionstamp.h); other files have none.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Same layout as the Windows fixed file information (52 bytes).
struct FixedFileInfo {
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMS;
    uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr const char* kVersionSectionName = ".talv_version";

// Size of the file's version block; 0 when it has none or cannot be read.
uint32_t GetFileVersionInfoSize(const std::string& path);
// Copies the version block into `data` (at most `size` bytes).
bool GetFileVersionInfo(const std::string& path, uint32_t size, void* data);
// Looks up "\" (fixed information) or "\VarFileInfo\Translation" in a block
// of `blockSize` bytes read by GetFileVersionInfo; `value` points into
// `block`, and the `length` bytes there lie inside it: a translation table
// that claims more than its block holds is not found.
bool VerQueryValue(const void* block, uint32_t blockSize, const std::string& subBlock, const void** value,
                   uint32_t* length);

}  // namespace platform

namespace platform {

// The version block our programs carry in the ELF section kVersionSectionName:
// the fixed information, then the translation table's length in bytes and its
// 32-bit language/code-page entries.
struct VersionBlock {
    FixedFileInfo fixed;
    uint32_t translationBytes;
    uint32_t translation[1];
};

}  // namespace platform

// Puts the version block of a program into its file. Use once per program.
#define TALV_VERSION_STAMP(MAJOR, MINOR, RELEASE, BUILD)                                                     \
    extern "C" __attribute__((section(".talv_version"), used))                                             \
    const platform::VersionBlock talv_version_block = {                                                      \
        {platform::kFixedFileInfoSignature, 0x00010000, ((MAJOR) << 16) | (MINOR), ((RELEASE) << 16) | (BUILD), \
         ((MAJOR) << 16) | (MINOR), ((RELEASE) << 16) | (BUILD), 0x3F, 0, 0x40004, 1, 0, 0, 0},           \
        4,                                                                                                   \
        {0x04B00409}}
