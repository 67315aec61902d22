/*
 * Loads a file's version resource into a malloc'd buffer, copies out its fixed info block and
 * locates the translation table inside that buffer. Open runs LoadFixedInfo and then
 * LoadTranslation, and clears everything if either fails, so valid_ is true only when both
 * succeeded. The version getters return 0 whenever the object is not valid.
 */
#include "core/Fileversion.h"

#include <cstdlib>
#include <cstring>

TFileVersion::TFileVersion(const char* path) {
    // Resets the members even when a null path makes Open return before its own Clear.
    Clear();
    Open(path);
}

TFileVersion::~TFileVersion() { Clear(); }

bool TFileVersion::Open(const char* path) {
    if (path == nullptr) return false;
    Clear();
    if (!LoadFixedInfo(path) || !LoadTranslation()) Clear();
    return valid_;
}

bool TFileVersion::LoadFixedInfo(const char* path) {
    uint32_t size = platform::GetFileVersionInfoSize(path);
    // A failure returns valid_ unchanged, which is false when reached through Open.
    if (size == 0) return valid_;
    std::free(data_);
    data_ = static_cast<uint8_t*>(std::malloc(size));
    // When the read fails, data_ stays allocated with dataSize_ still 0 until the next Clear.
    if (data_ == nullptr || !platform::GetFileVersionInfo(path, size, data_)) return valid_;
    dataSize_ = size;
    const void* fixed = nullptr;
    uint32_t length = 0;
    // The length check stops memcpy from reading past the returned block.
    if (platform::VerQueryValue(data_, dataSize_, "\\", &fixed, &length) && length >= sizeof fixed_) {
        std::memcpy(&fixed_, fixed, sizeof fixed_);
        valid_ = fixed_.signature == platform::kFixedFileInfoSignature;
    }
    return valid_;
}

bool TFileVersion::LoadTranslation() {
    if (!valid_) return false;
    const void* table = nullptr;
    uint32_t length = 0;
    if (platform::VerQueryValue(data_, dataSize_, "\\VarFileInfo\\Translation", &table, &length)) {
        // Points into data_, so it is usable only until Clear frees that buffer.
        translation_ = static_cast<const uint32_t*>(table);
        // Each entry is 4 bytes: 8 bytes of table give 2 entries.
        translationCount_ = length / 4;
    }
    return translation_ != nullptr;
}

bool TFileVersion::Clear() {
    valid_ = false;
    translation_ = nullptr;
    translationCount_ = 0;
    std::memset(&fixed_, 0, sizeof fixed_);
    std::free(data_);
    data_ = nullptr;
    dataSize_ = 0;
    return true;
}

// The high word of fileVersionMS is the major version and the low word is the minor: 0x00030002
// gives 3 and 2.
uint16_t TFileVersion::GetMajorVersion() const { return valid_ ? static_cast<uint16_t>(fixed_.fileVersionMS >> 16) : 0; }

uint16_t TFileVersion::GetMinorVersion() const { return valid_ ? static_cast<uint16_t>(fixed_.fileVersionMS) : 0; }

uint16_t TFileVersion::GetReleaseNumber() const {
    return valid_ ? static_cast<uint16_t>(fixed_.fileVersionLS >> 16) : 0;
}

uint16_t TFileVersion::GetBuildNumber() const { return valid_ ? static_cast<uint16_t>(fixed_.fileVersionLS) : 0; }
