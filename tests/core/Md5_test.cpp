/*
 * Checks the MD5 routines against known digests, using them in the order the code requires:
 * MD5Init on a fresh context, any number of MD5Update calls, then MD5Final writing 16 bytes.
 * Digest splits a message at chosen offsets, so the same input can be fed in different pieces and
 * must give the same result. Hex turns bytes into lowercase two-digit hex for comparison. Further
 * tests pin the bit count kept in the context, the byte order that MD5Encode and MD5Decode use for
 * words, and the 16-character keys that MD5ModelKey derives from a name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/Md5.h"

namespace {

// Renders each byte as exactly two lowercase hex digits, so 0x06 becomes "06". The 3-byte buffer
// holds the two digits plus the terminator that snprintf writes.
std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Digest of `message` fed in pieces that end at each of `cuts`.
std::string Digest(const std::string& message, std::initializer_list<size_t> cuts = {}) {
    MD5_CTX context;
    MD5Init(&context);
    size_t done = 0;
    auto bytes = reinterpret_cast<const uint8_t*>(message.data());
    // Cuts must be ascending and no larger than the message, because cut - done is unsigned. A
    // repeated cut feeds a zero-length piece.
    for (size_t cut : cuts) {
        MD5Update(&context, bytes + done, static_cast<uint32_t>(cut - done));
        done = cut;
    }
    // Whatever follows the last cut, possibly nothing, goes in as the final piece.
    MD5Update(&context, bytes + done, static_cast<uint32_t>(message.size() - done));
    uint8_t digest[16];
    MD5Final(&context, digest);
    return Hex(digest, sizeof digest);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : cases) EXPECT_EQ(Digest(message), digest) << '"' << message << '"';
}

TEST(Md5, PaddingAroundTheBlockEdge) {
    // 55 bytes leave room for the count after one pad byte; 56 need a whole extra block.
    const std::pair<size_t, std::string> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"}, {1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    // Each message is `length` copies of 'a', so the 1000000 case also sends many full blocks
    // through the update path.
    for (const auto& [length, digest] : cases) EXPECT_EQ(Digest(std::string(length, 'a')), digest) << length;
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
    std::string message;
    for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 3);
    const std::string whole = Digest(message);
    // Zero-length pieces, a cut landing exactly on a 64-byte boundary and a cut just past it must
    // all leave the digest unchanged.
    EXPECT_EQ(Digest(message, {0, 0, 1, 2, 64, 64, 65, 200}), whole);
    EXPECT_EQ(Digest(message, {63}), whole);
    EXPECT_EQ(Digest(message, {1, 129, 299}), whole);
    for (size_t cut = 0; cut <= message.size(); cut += 13) EXPECT_EQ(Digest(message, {cut}), whole) << cut;
}

TEST(Md5, FinalLeavesTheContextAlone) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>("abc"), 3);
    MD5_CTX before = context;
    uint8_t digest[16];
    MD5Final(&context, digest);
    // count holds the message length in bits, low word first: 3 bytes give 24 and a zero high
    // word.
    EXPECT_EQ(before.count[0], 24u);
    EXPECT_EQ(before.count[1], 0u);
    EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(context.count[0], 0u);  // padding and count were taken in, nothing was wiped
}

TEST(Md5, EncodeAndDecodeAreLeastSignificantByteFirst) {
    const uint32_t words[2] = {0x04030201, 0xA0B0C0D0};
    uint8_t bytes[8];
    MD5Encode(bytes, words, 8);
    // 0x04030201 is stored as 01 02 03 04, least significant byte first. The length 8 counts
    // bytes, which covers both words.
    EXPECT_EQ(Hex(bytes, 8), "01020304d0c0b0a0");
    uint32_t back[2] = {};
    MD5Decode(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}

TEST(Md5, ModelKeys) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "8F00B204E9800998"},
        {"abc", "3CD24FB0D6963F7D"},
        {"B550M", "CC01549BBA6212BB"},
        {"BOARD-0", "AE0673C758821497"},  // digest byte 0x06 keeps its leading zero
        // Non-ASCII names hash their Windows-1252 bytes; characters it lacks become "?".
        {"Z790 GAMING \xC3\xBC", "5521DBC343E5B069"},
        {"\xE2\x82\xAC-board", "69E03A88211E6484"},
        {"X\xC4\x80Y", "2B4CF31B92521206"},
    };
    for (const auto& [name, key] : cases) {
        // Going by the cases, the key is bytes 4 to 11 of the digest in upper-case hex. For
        // example, "abc" digests to 900150983cd24fb0d6963f7d28e17f72, and its middle sixteen
        // digits give 3CD24FB0D6963F7D.
        std::string got = MD5ModelKey(name);
        EXPECT_EQ(got, key) << name;
        EXPECT_EQ(got.size(), 16u);
    }
}

