#pragma once
// A deterministic random bit generator on the processor's AES instructions:
// AES-256 in counter mode, the standard CTR construction without a derivation
// function (a 256-bit key and a 128-bit counter, 48 bytes of seed material).
// The state is updated after every call, so what is held cannot give back
// earlier output; it is seeded on first use and reseeded after a bounded
// amount of output, and wiped when dropped or destroyed.
//
// The random pool uses it instead of the general library's generator: setting
// that one up alone touches some 2 MB of the library and its heap, a cost the
// program otherwise never pays where the processor has the AES instructions.
// One instance per thread; it takes no locks.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

class Ctrdrbg {
public:
    static constexpr size_t kSeedLength = 48;
    // Output between two seeds, in bytes and in calls; far below what the
    // construction allows.
    static constexpr size_t kBytesPerSeed = size_t{1} << 20;
    static constexpr uint32_t kCallsPerSeed = uint32_t{1} << 16;

    // Fills the buffer with fresh seed material; false when none can be had.
    using SeedSource = std::function<bool(uint8_t* out, size_t length)>;

    // The processor has the AES instructions the generator runs on.
    static bool Supported();

    explicit Ctrdrbg(SeedSource source);
    ~Ctrdrbg();
    Ctrdrbg(const Ctrdrbg&) = delete;
    Ctrdrbg& operator=(const Ctrdrbg&) = delete;

    // Fills `out`, seeding first where the state is new or has reached its
    // bounds. False when no seed could be had or the processor lacks the
    // instructions; then nothing is left in `out`.
    bool Generate(uint8_t* out, size_t length);
    // Takes fresh seed material now.
    bool Reseed();
    // Wipes the state; the next call seeds afresh. A forked child's copy must
    // never go on from where its parent is.
    void Forget();

private:
    bool Seed();

    SeedSource source_;
    uint8_t key_[32];
    uint64_t counterHigh_ = 0;  // V, the big-endian 128-bit counter, as two halves
    uint64_t counterLow_ = 0;
    size_t bytesSinceSeed_ = 0;
    uint32_t callsSinceSeed_ = 0;
    bool seeded_ = false;
};

}  // namespace platform
