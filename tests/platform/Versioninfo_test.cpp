// Lookups in a version block: every answer lies inside the block it came from.
#include "platform/Versioninfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using platform::VersionBlock;

// Byte offset of the translation table in the block. Sizes below are given relative to it, so a
// block of kTable + 4 bytes holds exactly one four-byte entry.
constexpr uint32_t kTable = offsetof(VersionBlock, translation);

// The fixed information, then a translation table that claims `claimed`
// bytes, in a block of `size` bytes.
std::vector<uint8_t> Block(uint32_t claimed, size_t size) {
    // The buffer starts at least one whole VersionBlock long so the memcpy fits, and resize then
    // cuts it to the asked size. That can drop entries of the table or part of the fixed
    // information.
    std::vector<uint8_t> bytes(std::max(size, sizeof(VersionBlock)), 0);
    VersionBlock block{};
    block.fixed.signature = platform::kFixedFileInfoSignature;
    block.translationBytes = claimed;
    // The entry's content is never checked; the tests look only at the returned pointer and
    // length.
    block.translation[0] = 0x04B00409;
    std::memcpy(bytes.data(), &block, sizeof block);
    bytes.resize(size);
    return bytes;
}

struct TranslationCase {
    const char* what;
    uint32_t claimed;
    size_t size;
    bool found;
};

TEST(VersionInfo, ATranslationTableIsFoundOnlyInsideItsBlock) {
    // A claim is accepted only when it is nonzero and kTable + claimed fits in the block. 5 bytes
    // with 4 after the table is refused, as is 0xFFFFFFFF, whose sum with kTable passes 32 bits. A
    // shorter claim than the block holds is fine.
    const TranslationCase cases[] = {
        {"one entry in a block of one entry", 4, kTable + 4, true},
        {"a 60-byte block claiming 64 bytes", 64, 60, false},
        {"one byte more than the block holds", 5, kTable + 4, false},
        {"a claim that wraps around", 0xFFFFFFFF, kTable + 4, false},
        {"three entries in a block of three", 12, kTable + 12, true},
        {"two entries in a block of three", 8, kTable + 12, true},
        {"an empty table", 0, kTable + 4, false},
        {"a block that ends before the table's length", 4, kTable - 2, false},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> block = Block(c.claimed, c.size);
        const void* value = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(platform::VerQueryValue(block.data(), static_cast<uint32_t>(block.size()),
                                          "\\VarFileInfo\\Translation", &value, &length),
                  c.found);
        if (!c.found) continue;
        // A found value is a pointer into the caller's own buffer at the table's offset, with the
        // claimed length.
        EXPECT_EQ(value, block.data() + kTable);
        EXPECT_EQ(length, c.claimed);
        // The answer never reaches past the block it came from.
        EXPECT_LE(kTable + length, block.size());
    }
}

TEST(VersionInfo, TheFixedInformationNeedsItsWholeSize) {
    const std::vector<uint8_t> block = Block(4, sizeof(VersionBlock));
    const void* value = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(platform::VerQueryValue(block.data(), sizeof(VersionBlock), "\\", &value, &length));
    EXPECT_EQ(value, block.data());
    EXPECT_EQ(length, sizeof(platform::FixedFileInfo));
    // One byte less than the fixed information fails, even though the bytes behind the pointer are
    // there.
    EXPECT_FALSE(platform::VerQueryValue(block.data(), sizeof(platform::FixedFileInfo) - 1, "\\", &value, &length));
    // A path the block holds no value for is refused.
    EXPECT_FALSE(platform::VerQueryValue(block.data(), sizeof(VersionBlock), "\\StringFileInfo", &value, &length));
    // A null block of size zero is refused rather than read.
    EXPECT_FALSE(platform::VerQueryValue(nullptr, 0, "\\", &value, &length));
}

}  // namespace
