#include "platform/Ctrdrbg.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Aesni.h"
#include "platform/Crypto.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

#if defined(__x86_64__)

// Most bytes one generate step gives before the state is updated.
constexpr size_t kMostPerStep = 65536;

#define TALV_DRBG_TARGET __attribute__((target("aes")))

constexpr int kRounds = 14;

// An AES-256 encryption schedule, wiped when it goes out of scope. The key
// changes with every call, so the schedule never outlives one.
struct Schedule {
    Schedule() = default;
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;
    ~Schedule() { SecureZero(keys, sizeof(keys)); }
    __m128i keys[kRounds + 1];
};

inline __m128i Spread(__m128i key) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

template <int Rcon>
TALV_DRBG_TARGET inline __m128i Rotated(__m128i older, __m128i previous) {
    return _mm_xor_si128(Spread(older), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, Rcon), 0xFF));
}

TALV_DRBG_TARGET inline __m128i Substituted(__m128i older, __m128i previous) {
    return _mm_xor_si128(Spread(older), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, 0), 0xAA));
}

TALV_DRBG_TARGET void Expand(const uint8_t* key, Schedule* s) {
    __m128i* k = s->keys;
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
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
}

// The counter V as the block it stands for: big-endian, high half first.
inline __m128i CounterBlock(uint64_t high, uint64_t low) {
    return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(low)), static_cast<long long>(__builtin_bswap64(high)));
}

// Counter mode from V + 1 on: `blocks` whole blocks into `out`, V left at the
// last counter used. Four blocks at a time so their rounds overlap.
TALV_DRBG_TARGET void CounterBlocks(const Schedule& s, uint64_t* high, uint64_t* low, uint8_t* out, size_t blocks) {
    const __m128i* k = s.keys;
    auto next = [&] {
        if (++*low == 0) ++*high;
        return _mm_xor_si128(CounterBlock(*high, *low), k[0]);
    };
    size_t at = 0;
    for (; at + 4 <= blocks; at += 4) {
        __m128i b[4] = {next(), next(), next(), next()};
        for (int r = 1; r < kRounds; ++r)
            for (__m128i& block : b) block = _mm_aesenc_si128(block, k[r]);
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (at + static_cast<size_t>(i)) * 16),
                             _mm_aesenclast_si128(b[i], k[kRounds]));
    }
    for (; at < blocks; ++at) {
        __m128i block = next();
        for (int r = 1; r < kRounds; ++r) block = _mm_aesenc_si128(block, k[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at * 16), _mm_aesenclast_si128(block, k[kRounds]));
    }
}

uint64_t BigEndian64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return __builtin_bswap64(value);
}

// The construction's update step: the next 48 bytes of counter mode, XORed
// with the provided data (none: zeros), become the new key and V.
void Update(const Schedule& s, const uint8_t* provided, uint8_t* key, uint64_t* high, uint64_t* low) {
    uint8_t next[Ctrdrbg::kSeedLength];
    CounterBlocks(s, high, low, next, sizeof(next) / 16);
    if (provided != nullptr)
        for (size_t i = 0; i < sizeof(next); ++i) next[i] ^= provided[i];
    std::memcpy(key, next, 32);
    *high = BigEndian64(next + 32);
    *low = BigEndian64(next + 40);
    SecureZero(next, sizeof(next));
}

#endif

}  // namespace

bool Ctrdrbg::Supported() { return aesni::Supported(); }

Ctrdrbg::Ctrdrbg(SeedSource source) : source_(std::move(source)) { SecureZero(key_, sizeof(key_)); }

Ctrdrbg::~Ctrdrbg() { Forget(); }

void Ctrdrbg::Forget() {
    SecureZero(key_, sizeof(key_));
    SecureZero(&counterHigh_, sizeof(counterHigh_));
    SecureZero(&counterLow_, sizeof(counterLow_));
    bytesSinceSeed_ = 0;
    callsSinceSeed_ = 0;
    seeded_ = false;
}

#if defined(__x86_64__)

bool Ctrdrbg::Seed() {
    if (!Supported()) return false;
    uint8_t material[kSeedLength];
    if (!source_ || !source_(material, sizeof(material))) {
        SecureZero(material, sizeof(material));
        return false;
    }
    if (!seeded_) Forget();  // instantiate: key and V start at zero
    {
        Schedule s;
        Expand(key_, &s);
        Update(s, material, key_, &counterHigh_, &counterLow_);
    }
    SecureZero(material, sizeof(material));
    bytesSinceSeed_ = 0;
    callsSinceSeed_ = 0;
    seeded_ = true;
    return true;
}

bool Ctrdrbg::Generate(uint8_t* out, size_t length) {
    if (length == 0) return true;
    if (out == nullptr) return false;
    size_t done = 0;
    while (done < length) {
        const size_t step = std::min(length - done, kMostPerStep);
        if ((!seeded_ || bytesSinceSeed_ + step > kBytesPerSeed || callsSinceSeed_ >= kCallsPerSeed) && !Seed()) {
            SecureZero(out, length);
            return false;
        }
        Schedule s;
        Expand(key_, &s);
        const size_t whole = step / 16;
        CounterBlocks(s, &counterHigh_, &counterLow_, out + done, whole);
        const size_t rest = step - whole * 16;
        if (rest != 0) {
            uint8_t last[16];
            CounterBlocks(s, &counterHigh_, &counterLow_, last, 1);
            std::memcpy(out + done + whole * 16, last, rest);
            SecureZero(last, sizeof(last));
        }
        // What produced this output is replaced before it is handed out.
        Update(s, nullptr, key_, &counterHigh_, &counterLow_);
        bytesSinceSeed_ += step;
        ++callsSinceSeed_;
        done += step;
    }
    return true;
}

#else  // no AES instructions known on this processor family

bool Ctrdrbg::Seed() { return false; }

bool Ctrdrbg::Generate(uint8_t* out, size_t length) {
    if (out != nullptr) SecureZero(out, length);
    return length == 0;
}

#endif

bool Ctrdrbg::Reseed() { return Seed(); }

}  // namespace platform
