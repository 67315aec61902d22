/*
 * Holds one file's version resource and exposes the four parts of its fixed file version.
 */
#pragma once
// Fixed version information of a program file.
#include <cstdint>

#include "platform/Versioninfo.h"

class TFileVersion {
public:
    explicit TFileVersion(const char* path);
    virtual ~TFileVersion();
    TFileVersion(const TFileVersion&) = delete;
    TFileVersion& operator=(const TFileVersion&) = delete;

    bool Open(const char* path);
    bool LoadFixedInfo(const char* path);
    bool LoadTranslation();
    bool Clear();

    uint16_t GetMajorVersion() const;
    uint16_t GetMinorVersion() const;
    uint16_t GetReleaseNumber() const;
    uint16_t GetBuildNumber() const;
    bool IsValid() const { return valid_; }

private:
    bool valid_ = false;
    // Owned buffer from malloc, freed by Clear and so by the destructor.
    uint8_t* data_ = nullptr;
    uint32_t dataSize_ = 0;  // bytes held at data_
    platform::FixedFileInfo fixed_{};
    // Points into data_; translationCount_ counts its 4-byte entries.
    const uint32_t* translation_ = nullptr;
    uint32_t translationCount_ = 0;
};
