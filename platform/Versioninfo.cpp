/*
 * Reads the version block a program carries in its own ELF section and answers Windows-style
 * version queries on it. ReadVersionSection parses the 64-bit ELF header, the section table and
 * the section-name table to find that section, then reads its bytes. Both file functions read the
 * file anew through it, while VerQueryValue works only on the copy a caller holds.
 */
#include "platform/Versioninfo.h"

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

// Reads the contents of the version section of an ELF file; false when the
// file is not a 64-bit ELF file or has no such section.
bool ReadVersionSection(const std::string& path, std::vector<char>* contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // The entry size must match Elf64_Shdr so the table can be read straight into the vector, and
    // the name-table index must lie inside that table.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
        return false;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!in.read(reinterpret_cast<char*>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return false;

    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // Name tables over 1 MiB are refused before anything is allocated.
    if (names.sh_size > (1u << 20)) return false;
    std::vector<char> table(names.sh_size);
    in.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return false;

    const size_t wantedLength = std::strlen(kVersionSectionName);
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= table.size() || section.sh_type == SHT_NOBITS) continue;
        // Needs room for the name plus its terminating zero, which the comparison below includes,
        // so only an exact name matches, not a longer one sharing its prefix.
        if (table.size() - section.sh_name <= wantedLength) continue;
        if (std::memcmp(&table[section.sh_name], kVersionSectionName, wantedLength + 1) != 0) continue;
        // A matching section smaller than a VersionBlock (60 bytes) or over 4096 bytes ends the
        // search as a failure rather than looking further.
        if (section.sh_size < sizeof(VersionBlock) || section.sh_size > 4096) return false;
        contents->resize(section.sh_size);
        in.seekg(static_cast<std::streamoff>(section.sh_offset));
        return static_cast<bool>(in.read(contents->data(), static_cast<std::streamsize>(contents->size())));
    }
    return false;
}

}  // namespace

uint32_t GetFileVersionInfoSize(const std::string& path) {
    std::vector<char> contents;
    if (!ReadVersionSection(path, &contents)) return 0;
    return static_cast<uint32_t>(contents.size());
}

bool GetFileVersionInfo(const std::string& path, uint32_t size, void* data) {
    std::vector<char> contents;
    if (data == nullptr || !ReadVersionSection(path, &contents)) return false;
    std::memcpy(data, contents.data(), std::min<size_t>(size, contents.size()));
    // A larger buffer gets its tail zeroed; a smaller one receives only the first size bytes.
    if (size > contents.size()) std::memset(static_cast<char*>(data) + contents.size(), 0, size - contents.size());
    return true;
}

bool VerQueryValue(const void* block, uint32_t blockSize, const std::string& subBlock, const void** value,
                   uint32_t* length) {
    if (block == nullptr || value == nullptr || length == nullptr) return false;
    const auto* version = static_cast<const VersionBlock*>(block);
    if (subBlock == "\\") {
        if (blockSize < sizeof(FixedFileInfo)) return false;
        *value = &version->fixed;
        *length = sizeof(FixedFileInfo);
        return true;
    }
    if (subBlock == "\\VarFileInfo\\Translation") {
        // The table starts at byte 56, after the 52-byte fixed information and the 4-byte length:
        // a 60-byte block stamped with one entry has bytes = 4, and 4 <= 60 - 56 passes.
        constexpr uint32_t kTable = offsetof(VersionBlock, translation);
        if (blockSize < kTable) return false;
        uint32_t bytes = 0;
        std::memcpy(&bytes, static_cast<const uint8_t*>(block) + offsetof(VersionBlock, translationBytes), 4);
        if (bytes == 0 || bytes > blockSize - kTable) return false;
        *value = static_cast<const uint8_t*>(block) + kTable;
        *length = bytes;
        return true;
    }
    return false;
}

}  // namespace platform
