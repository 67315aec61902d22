/*
 * CBC encryption and decryption with PKCS#7 padding on the processor's AES instructions, for 128-
 * and 256-bit keys. Each call expands the key into a round-key schedule held in a WipedSchedule,
 * so the key words are zeroed on every return; decryption also inverts that schedule. The public
 * entry points check key length, processor support and pointers before calling the internal
 * Encrypt or Decrypt, and on other processor families every entry point reports failure.
 */
#include "platform/Aesni.h"

#include "platform/Crypto.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

namespace platform::aesni {

#if defined(__x86_64__)

namespace {

// Only the marked functions may use the AES instructions, so the file builds for any x86-64
// processor; the entry points go through Handles(), which turns calls away where the processor
// lacks AES.
#define TALV_AES_TARGET __attribute__((target("aes")))

// A 256-bit key takes 14 rounds, so 15 round keys fill the largest schedule; a 128-bit key uses
// the first 11.
constexpr int kMostRounds = 14;

struct Schedule {
    __m128i keys[kMostRounds + 1];
    int rounds;
};

// Key words wiped when a call ends, whatever way it ends.
class WipedSchedule {
public:
    WipedSchedule() = default;
    WipedSchedule(const WipedSchedule&) = delete;
    WipedSchedule& operator=(const WipedSchedule&) = delete;
    // Zeroed through SecureZero when the object leaves scope, which covers the early false returns
    // too.
    ~WipedSchedule() { SecureZero(&schedule, sizeof(schedule)); }
    Schedule schedule;
};

// w[i] ^ w[i-1] ^ ... over the four words of the previous round key.
inline __m128i Spread(__m128i key) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

// Next round key from the one before: rotated, substituted last word and the round constant.
template <int Rcon>
TALV_AES_TARGET inline __m128i Rotated(__m128i older, __m128i previous) {
    // aeskeygenassist puts RotWord(SubWord(w3)) xor Rcon in its top word; shuffle 0xFF copies that
    // word into all four lanes before it is XORed with the spread older key.
    return _mm_xor_si128(Spread(older), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, Rcon), 0xFF));
}

// The 256-bit schedule's middle keys: substituted last word only.
TALV_AES_TARGET inline __m128i Substituted(__m128i older, __m128i previous) {
    // Shuffle 0xAA takes word 2 of the aeskeygenassist result, SubWord(w3) with no rotation and no
    // round constant.
    return _mm_xor_si128(Spread(older), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, 0), 0xAA));
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// For a 128-bit key each round key comes from the one just before it, so `older` and `previous`
// are the same key.
TALV_AES_TARGET void Expand128(const uint8_t* key, Schedule* s) {
    __m128i* k = s->keys;
    k[0] = Load(key);
    k[1] = Rotated<0x01>(k[0], k[0]);
    k[2] = Rotated<0x02>(k[1], k[1]);
    k[3] = Rotated<0x04>(k[2], k[2]);
    k[4] = Rotated<0x08>(k[3], k[3]);
    k[5] = Rotated<0x10>(k[4], k[4]);
    k[6] = Rotated<0x20>(k[5], k[5]);
    k[7] = Rotated<0x40>(k[6], k[6]);
    k[8] = Rotated<0x80>(k[7], k[7]);
    k[9] = Rotated<0x1B>(k[8], k[8]);
    k[10] = Rotated<0x36>(k[9], k[9]);
    s->rounds = 10;
}

// Each new key mixes the key two places back with the one just before, alternating rotated and
// plain substitution; k[2] to k[14] are the 13 keys derived after the key's two halves.
TALV_AES_TARGET void Expand256(const uint8_t* key, Schedule* s) {
    __m128i* k = s->keys;
    k[0] = Load(key);
    k[1] = Load(key + 16);
    k[2] = Rotated<0x01>(k[0], k[1]);
    k[3] = Substituted(k[1], k[2]);
    k[4] = Rotated<0x02>(k[2], k[3]);
    k[5] = Substituted(k[3], k[4]);
    k[6] = Rotated<0x04>(k[4], k[5]);
    k[7] = Substituted(k[5], k[6]);
    k[8] = Rotated<0x08>(k[6], k[7]);
    k[9] = Substituted(k[7], k[8]);
    k[10] = Rotated<0x10>(k[8], k[9]);
    k[11] = Substituted(k[9], k[10]);
    k[12] = Rotated<0x20>(k[10], k[11]);
    k[13] = Substituted(k[11], k[12]);
    k[14] = Rotated<0x40>(k[12], k[13]);
    s->rounds = 14;
}

// Only 16- and 32-byte keys expand; a 24-byte key returns false and leaves the schedule unset.
bool Expand(const uint8_t* key, size_t keyLength, Schedule* s) {
    if (keyLength == 16) {
        Expand128(key, s);
        return true;
    }
    if (keyLength == 32) {
        Expand256(key, s);
        return true;
    }
    return false;
}

// The decryption schedule: the same keys backwards, the inner ones through InvMixColumns.
TALV_AES_TARGET void Invert(const Schedule& forward, Schedule* backward) {
    const int n = forward.rounds;
    backward->rounds = n;
    backward->keys[0] = forward.keys[n];
    // With n = 10, backward[1] is InvMixColumns(forward[9]), and so on down to backward[9] from
    // forward[1]; the outer two keys are only swapped, since the first and last rounds have no
    // MixColumns.
    for (int i = 1; i < n; ++i) backward->keys[i] = _mm_aesimc_si128(forward.keys[n - i]);
    backward->keys[n] = forward.keys[0];
}

// Whitening with key 0, then rounds - 1 full rounds, then a last round without MixColumns.
TALV_AES_TARGET inline __m128i EncryptBlock(const Schedule& s, __m128i block) {
    block = _mm_xor_si128(block, s.keys[0]);
    for (int i = 1; i < s.rounds; ++i) block = _mm_aesenc_si128(block, s.keys[i]);
    return _mm_aesenclast_si128(block, s.keys[s.rounds]);
}

// Needs the inverted schedule from Invert, not the forward one.
TALV_AES_TARGET inline __m128i DecryptBlock(const Schedule& s, __m128i block) {
    block = _mm_xor_si128(block, s.keys[0]);
    for (int i = 1; i < s.rounds; ++i) block = _mm_aesdec_si128(block, s.keys[i]);
    return _mm_aesdeclast_si128(block, s.keys[s.rounds]);
}

TALV_AES_TARGET bool Encrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                             size_t clearLength, uint8_t* cipher, size_t* cipherLength) {
    WipedSchedule wiped;
    if (!Expand(key, keyLength, &wiped.schedule)) return false;
    const Schedule& s = wiped.schedule;
    __m128i chain = Load(iv);
    // Whole blocks are chained: each plaintext block is XORed with the previous cipher block, the
    // first with the IV.
    const size_t whole = clearLength / kAesBlockLength * kAesBlockLength;
    for (size_t at = 0; at < whole; at += kAesBlockLength) {
        chain = EncryptBlock(s, _mm_xor_si128(Load(clear + at), chain));
        Store(cipher + at, chain);
    }
    // PKCS#7: the rest and as many bytes of the pad length as make a block.
    const size_t rest = clearLength - whole;
    uint8_t last[kAesBlockLength];
    // Example: 20 bytes give whole = 16 and rest = 4, so the last block holds those 4 bytes and
    // twelve bytes of 0x0C, and 32 bytes come out. A multiple of 16 gets a full block of 0x10, so
    // `cipher` needs room for whole + 16 bytes.
    std::memset(last, static_cast<int>(kAesBlockLength - rest), sizeof(last));
    if (rest != 0) std::memcpy(last, clear + whole, rest);
    // This block is written even for empty input, which encrypts to one block.
    Store(cipher + whole, EncryptBlock(s, _mm_xor_si128(Load(last), chain)));
    SecureZero(last, sizeof(last));
    *cipherLength = whole + kAesBlockLength;
    return true;
}

TALV_AES_TARGET bool Decrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipher,
                             size_t cipherLength, uint8_t* clear, size_t* clearLength) {
    // The ciphertext must be a nonzero whole number of blocks; `clearLength` is left untouched on
    // any failure.
    if (cipherLength == 0 || cipherLength % kAesBlockLength != 0) return false;
    WipedSchedule forward, wiped;
    if (!Expand(key, keyLength, &forward.schedule)) return false;
    // The forward schedule serves only to build the inverse, and both are wiped at return.
    Invert(forward.schedule, &wiped.schedule);
    const Schedule& s = wiped.schedule;
    __m128i chain = Load(iv);
    size_t at = 0;
    // Unlike encryption, the blocks do not wait for each other: four at a time,
    // so their rounds overlap. Each is read before `clear` may overwrite it.
    for (; at + 4 * kAesBlockLength <= cipherLength; at += 4 * kAesBlockLength) {
        // `in` keeps the ciphertext blocks, since each plaintext block needs the previous
        // ciphertext block and `clear` may be the same buffer.
        __m128i in[4], b[4];
        for (int i = 0; i < 4; ++i) {
            in[i] = Load(cipher + at + static_cast<size_t>(i) * kAesBlockLength);
            b[i] = _mm_xor_si128(in[i], s.keys[0]);
        }
        for (int r = 1; r < s.rounds; ++r)
            for (__m128i& block : b) block = _mm_aesdec_si128(block, s.keys[r]);
        for (int i = 0; i < 4; ++i) {
            // Block 0 chains with the last block of the previous group, or with the IV; blocks 1
            // to 3 chain with their neighbours in `in`.
            const __m128i plain = _mm_xor_si128(_mm_aesdeclast_si128(b[i], s.keys[s.rounds]), i == 0 ? chain : in[i - 1]);
            Store(clear + at + static_cast<size_t>(i) * kAesBlockLength, plain);
        }
        chain = in[3];
    }
    // The zero to three blocks left over are done one at a time.
    for (; at < cipherLength; at += kAesBlockLength) {
        const __m128i block = Load(cipher + at);
        Store(clear + at, _mm_xor_si128(DecryptBlock(s, block), chain));
        chain = block;
    }
    // The padding is checked without branching on its bytes: the last `pad`
    // bytes must all be `pad`, from 1 to a whole block.
    const __m128i tail = Load(clear + cipherLength - kAesBlockLength);
    // Example: pad = 3 gives needed = (0xFFFF << 13) & 0xFFFF = 0xE000, the mask bits of the last
    // three bytes; pad = 16 shifts by 0 and needs all sixteen.
    const unsigned pad = clear[cipherLength - 1];
    const unsigned same =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, _mm_set1_epi8(static_cast<char>(pad)))));
    const unsigned needed = (0xFFFFu << ((kAesBlockLength - pad) & 15)) & 0xFFFFu;
    // pad - 1 is unsigned, so pad = 0 wraps to a large value and, like any pad above 16, is
    // rejected by the range test whatever the mask test gives.
    const unsigned bad = static_cast<unsigned>(pad - 1 > kAesBlockLength - 1) | static_cast<unsigned>((same & needed) != needed);
    if (bad != 0) {
        // On bad padding the whole decrypted output is zeroed before false is returned.
        SecureZero(clear, cipherLength);
        return false;
    }
    *clearLength = cipherLength - pad;
    return true;
}

bool Detect() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0;
}

}  // namespace

bool Supported() {
    // Detected once, on first use, and cached in a function-local static.
    static const bool supported = Detect();
    return supported;
}

// A 24-byte key is never handled here, even on processors with AES.
bool Handles(size_t keyLength) { return (keyLength == 16 || keyLength == 32) && Supported(); }

bool CbcEncrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear, size_t clearLength,
                uint8_t* cipher, size_t* cipherLength) {
    // `clear` may be null only for empty input, which still yields one padding block.
    if (!Handles(keyLength) || key == nullptr || iv == nullptr || cipher == nullptr || cipherLength == nullptr ||
        (clear == nullptr && clearLength != 0))
        return false;
    return Encrypt(key, keyLength, iv, clear, clearLength, cipher, cipherLength);
}

bool CbcDecrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipher, size_t cipherLength,
                uint8_t* clear, size_t* clearLength) {
    // `clear` must not be null, even for empty input; a zero length is turned away inside Decrypt.
    if (!Handles(keyLength) || key == nullptr || iv == nullptr || cipher == nullptr || clear == nullptr ||
        clearLength == nullptr)
        return false;
    return Decrypt(key, keyLength, iv, cipher, cipherLength, clear, clearLength);
}

#else  // no AES instructions known on this processor family

// Without x86-64, every entry point reports no support and failure.
bool Supported() { return false; }
bool Handles(size_t) { return false; }
bool CbcEncrypt(const uint8_t*, size_t, const uint8_t*, const uint8_t*, size_t, uint8_t*, size_t*) { return false; }
bool CbcDecrypt(const uint8_t*, size_t, const uint8_t*, const uint8_t*, size_t, uint8_t*, size_t*) { return false; }

#endif

}  // namespace platform::aesni
