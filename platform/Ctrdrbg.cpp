#include "platform/Ctrdrbg.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Aesni.h"
#include "platform/Crypto.h"

namespace platform {

namespace {

#if defined(__x86_64__)

// Most bytes one generate step gives before the state is updated.
constexpr size_t kMostPerStep = 65536;

uint64_t BigEndian64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return __builtin_bswap64(value);
}

// The construction's update step: the next 48 bytes of counter mode, XORed
// with the provided data (none: zeros), become the new key and V.
void Update(const aesni::CounterMode256& s, const uint8_t* provided, uint8_t* key, uint64_t* high, uint64_t* low) {
    uint8_t next[Ctrdrbg::kSeedLength];
    s.Blocks(high, low, next, sizeof(next) / 16);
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
        const aesni::CounterMode256 s(key_);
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
        const aesni::CounterMode256 s(key_);
        const size_t whole = step / 16;
        s.Blocks(&counterHigh_, &counterLow_, out + done, whole);
        const size_t rest = step - whole * 16;
        if (rest != 0) {
            uint8_t last[16];
            s.Blocks(&counterHigh_, &counterLow_, last, 1);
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
