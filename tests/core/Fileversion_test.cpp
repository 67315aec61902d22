/*
 * Tests TFileVersion against 64-bit ELF files built in memory. MakeElf lays out a header, a
 * section-name table, an optional version section holding the given block, and then the section
 * headers. MakeBlock fills a platform::VersionBlock with a signature, two version halves and a
 * translation table whose claimed byte count may differ from what follows it. Read gathers the
 * four numbers so each case compares them in one check. Every case writes its file, loads it into
 * a fresh TFileVersion, and expects either the encoded numbers or an invalid object that reads all
 * zeros.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/Fileversion.h"
#include "platform/Paths.h"
#include "support/Testsupport.h"

namespace {

// A minimal 64-bit ELF file with a section string table and, when `block` is
// not empty, a version section holding it.
std::string MakeElf(const std::string& block, const char* sectionName = ".talv_version") {
    // The table starts with a NUL so that section 0 has an empty name. ".shstrtab" sits at offset
    // 1, and the version section's name sits at offset 11 (1 + 9 characters + NUL), which are the
    // sh_name values given below.
    std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    // With an empty block only the null section and the name table exist, so the file has no
    // version section at all.
    header.e_shnum = block.empty() ? 2 : 3;
    header.e_shstrndx = 1;
    const size_t namesOffset = sizeof(Elf64_Ehdr);
    const size_t blockOffset = namesOffset + names.size();
    // The section headers follow all the data: 64 header bytes, then the names, then the block.
    // For ".talv_version" the names take 11 + 13 + 1 = 25 bytes, so the block starts at 89.
    header.e_shoff = blockOffset + block.size();

    // Section 0 stays all zero, which is the ELF null section; only entries 1 and 2 are filled in.
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = namesOffset;
    sections[1].sh_size = names.size();
    sections[2].sh_name = 11;
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = blockOffset;
    sections[2].sh_size = block.size();

    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += names;
    file += block;
    // Only e_shnum headers are appended, so an empty-block file ends after two of them.
    file.append(reinterpret_cast<const char*>(sections), header.e_shnum * sizeof(Elf64_Shdr));
    return file;
}

// A block whose translation table claims `translationBytes` and holds one
// entry plus `moreEntries`.
std::string MakeBlock(uint32_t ms, uint32_t ls, uint32_t translationBytes, uint32_t signature = 0xFEEF04BD,
                      uint32_t moreEntries = 0) {
    // The block starts zeroed; only the signature, the two version halves, the claimed translation
    // size and the first entry are set.
    platform::VersionBlock block{};
    block.fixed.signature = signature;
    block.fixed.fileVersionMS = ms;
    block.fixed.fileVersionLS = ls;
    // Entries are 4 bytes each. A claim of 4 means one entry, 12 with two more entries appended
    // means three, 5 reaches one byte past the block, and 64 reaches far past it.
    block.translationBytes = translationBytes;
    block.translation[0] = 0x04B00409;
    std::string bytes(reinterpret_cast<const char*>(&block), sizeof block);
    // Extra entries are appended after the struct's end, so they lie past sizeof(VersionBlock) but
    // still inside the section.
    for (uint32_t i = 0; i < moreEntries; ++i) bytes.append("\x09\x04\xE4\x04", 4);
    return bytes;
}

struct Numbers {
    uint16_t major, minor, release, build;
    bool operator==(const Numbers&) const = default;
};

// The high half of the MS word is the major number and its low half the minor; LS holds release
// and build the same way. For example, 0x00030000 and 0x001B0000 read as 3, 0, 27, 0.
Numbers Read(const TFileVersion& v) {
    return {v.GetMajorVersion(), v.GetMinorVersion(), v.GetReleaseNumber(), v.GetBuildNumber()};
}

}  // namespace

// The test binary itself must carry a version section that matches the TALV_VERSION_* build
// numbers.
TEST(FileVersion, OwnProgramCarriesTheBuildVersion) {
    TFileVersion version(platform::GetModuleFileName().c_str());
    EXPECT_TRUE(version.IsValid());
    EXPECT_EQ(Read(version), (Numbers{TALV_VERSION_MAJOR, TALV_VERSION_MINOR, TALV_VERSION_RELEASE, TALV_VERSION_BUILD}));
}

TEST(FileVersion, FilesTable) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool valid;
        Numbers numbers;
    } cases[] = {
        {"version 3.0.27.0", MakeElf(MakeBlock(0x00030000, 0x001B0000, 4)), true, {3, 0, 27, 0}},
        {"every field used", MakeElf(MakeBlock(0x00010002, 0x00030004, 4)), true, {1, 2, 3, 4}},
        {"no translation table", MakeElf(MakeBlock(0x00030000, 0x001B0000, 0)), false, {0, 0, 0, 0}},
        {"a translation table claiming more than its block", MakeElf(MakeBlock(0x00030000, 0x001B0000, 64)), false,
         {0, 0, 0, 0}},
        {"a translation table one byte past its block", MakeElf(MakeBlock(0x00030000, 0x001B0000, 5)), false,
         {0, 0, 0, 0}},
        {"a translation table of three entries", MakeElf(MakeBlock(0x00030000, 0x001B0000, 12, 0xFEEF04BD, 2)), true,
         {3, 0, 27, 0}},
        {"wrong signature", MakeElf(MakeBlock(0x00030000, 0x001B0000, 4, 0x12345678)), false, {0, 0, 0, 0}},
        {"ELF without version section", MakeElf(""), false, {0, 0, 0, 0}},
        {"other section name", MakeElf(MakeBlock(0x00030000, 0, 4), ".data"), false, {0, 0, 0, 0}},
        {"section too short", MakeElf(std::string(20, 'x')), false, {0, 0, 0, 0}},
        {"text file", "just text\n", false, {0, 0, 0, 0}},
        {"empty file", "", false, {0, 0, 0, 0}},
        {"truncated ELF", MakeElf(MakeBlock(0x00030000, 0, 4)).substr(0, 100), false, {0, 0, 0, 0}},
    };
    // Each case overwrites the same path and loads it into a new object, so no result can carry
    // over from the case before.
    for (const Case& c : cases) {
        std::string path = dir / "file";
        ASSERT_TRUE(testsupport::WriteFile(path, c.content));
        TFileVersion version(path.c_str());
        EXPECT_EQ(version.IsValid(), c.valid) << c.name;
        EXPECT_EQ(Read(version), c.numbers) << c.name;
    }
}

// Open(nullptr) returns false and leaves the version already loaded from the program file valid.
TEST(FileVersion, MissingFileAndNullPath) {
    TFileVersion missing("/nonexistent/file");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(Read(missing), (Numbers{0, 0, 0, 0}));

    TFileVersion version(platform::GetModuleFileName().c_str());
    ASSERT_TRUE(version.IsValid());
    EXPECT_FALSE(version.Open(nullptr));  // changes nothing
    EXPECT_TRUE(version.IsValid());
}

// A load that fails (the translation table claims 0 bytes) must not stop a later Open of a good
// file on the same object. After that, Clear returns true and the numbers read zero.
TEST(FileVersion, FailedLoadThenReopenAndDestroyFreesOnce) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "none", MakeElf(MakeBlock(0x00030000, 0, 0))));
    ASSERT_TRUE(testsupport::WriteFile(dir / "good", MakeElf(MakeBlock(0x00050006, 0x00070008, 4))));
    TFileVersion version((dir / "none").c_str());
    EXPECT_FALSE(version.IsValid());
    EXPECT_TRUE(version.Open((dir / "good").c_str()));
    EXPECT_EQ(Read(version), (Numbers{5, 6, 7, 8}));
    EXPECT_TRUE(version.Clear());
    EXPECT_TRUE(version.Clear());  // the block is freed once; a second clear is harmless
    EXPECT_EQ(Read(version), (Numbers{0, 0, 0, 0}));
}
