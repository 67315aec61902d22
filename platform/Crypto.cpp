#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/Aesni.h"
#include "platform/Ctrdrbg.h"
#include "platform/Osidentity.h"

namespace platform {

namespace {

// One refill of a thread's random pool: a sealed request takes 104 bytes, and
// each refill has a fixed cost besides its bytes.
constexpr size_t kPoolBlock = 16384;
// Larger draws bypass the pool.
constexpr size_t kPoolLargest = 512;

std::atomic<uint64_t> forkGeneration{0};
std::atomic<bool> processorAes{true};

void CountFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Whether a forked child is told apart from its parent: without that the
// pool is never used.
bool ForkDetection() {
    static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    return registered;
}

// The system generator; blocks only until the kernel's pool is first seeded.
bool SystemRandom(uint8_t* out, size_t length) {
    while (length > 0) {
        const ssize_t got = getrandom(out, length, 0);
        if (got > 0) {
            out += got;
            length -= static_cast<size_t>(got);
        } else if (got < 0 && errno == ENOSYS) {
            return length <= INT_MAX && RAND_bytes(out, static_cast<int>(length)) == 1;
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A pool's refill. Where the processor has the AES instructions, the thread's
// own generator on them: the library's generator would touch some 2 MB of the
// library for its set-up alone. Otherwise the library's generator for secret
// values. The kernel's generator costs about ten times as much per byte, which
// at a hundred bytes per request was a large share of an SMBus transaction; it
// stays the way when neither can be had.
bool RefillRandom(Ctrdrbg* generator, uint8_t* out, size_t length) {
    if (processorAes.load(std::memory_order_relaxed) && Ctrdrbg::Supported()) {
        if (generator->Generate(out, length)) return true;
    } else if (length <= INT_MAX && RAND_priv_bytes(out, static_cast<int>(length)) == 1) {
        return true;
    }
    return SystemRandom(out, length);
}

struct CipherName {
    size_t keyLength;
    const char* name;
};
constexpr CipherName kCiphers[] = {{16, "AES-128-CBC"}, {24, "AES-192-CBC"}, {32, "AES-256-CBC"}};
constexpr size_t kCipherCount = sizeof(kCiphers) / sizeof(kCiphers[0]);

// What one thread keeps between calls: the fetched ciphers, a context per
// cipher and direction (only re-keyed per call), the random pool and the
// generator that refills it.
class ThreadCrypto {
public:
    ThreadCrypto() : generator_(SystemRandom) {}
    ThreadCrypto(const ThreadCrypto&) = delete;
    ThreadCrypto& operator=(const ThreadCrypto&) = delete;
    ~ThreadCrypto() {
        for (Slot& slot : slots_) {
            for (EVP_CIPHER_CTX* ctx : slot.contexts) EVP_CIPHER_CTX_free(ctx);
            EVP_CIPHER_free(slot.cipher);
        }
        SecureZero(pool_, sizeof(pool_));
    }

    // A context set up for the key length and direction, waiting for its key.
    EVP_CIPHER_CTX* Context(size_t keyLength, bool encrypt) {
        size_t index = 0;
        while (index < kCipherCount && kCiphers[index].keyLength != keyLength) ++index;
        if (index == kCipherCount) return nullptr;
        Slot& slot = slots_[index];
        if (slot.cipher == nullptr) slot.cipher = EVP_CIPHER_fetch(nullptr, kCiphers[index].name, nullptr);
        if (slot.cipher == nullptr) return nullptr;
        EVP_CIPHER_CTX*& ctx = slot.contexts[encrypt ? 1 : 0];
        if (ctx == nullptr) {
            ctx = EVP_CIPHER_CTX_new();
            if (ctx != nullptr && EVP_CipherInit_ex2(ctx, slot.cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
                EVP_CIPHER_CTX_free(ctx);
                ctx = nullptr;
            }
        }
        return ctx;
    }

    bool Random(uint8_t* out, size_t length) {
        if (!ForkDetection() || length > kPoolLargest) return SystemRandom(out, length);
        const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
        if (generation != generation_) {
            // A forked child: what is left, and the generator's state, belong
            // to the parent's future draws.
            SecureZero(pool_, sizeof(pool_));
            generator_.Forget();
            used_ = sizeof(pool_);
            generation_ = generation;
        }
        if (sizeof(pool_) - used_ < length) {
            used_ = sizeof(pool_);
            if (!RefillRandom(&generator_, pool_, sizeof(pool_))) return false;
            used_ = 0;
        }
        std::memcpy(out, pool_ + used_, length);
        SecureZero(pool_ + used_, length);  // handed out once, kept nowhere
        used_ += length;
        return true;
    }

private:
    struct Slot {
        EVP_CIPHER* cipher = nullptr;
        EVP_CIPHER_CTX* contexts[2] = {nullptr, nullptr};  // decrypt, encrypt
    };
    Slot slots_[kCipherCount];
    Ctrdrbg generator_;
    uint8_t pool_[kPoolBlock];
    size_t used_ = kPoolBlock;  // empty until the first draw
    uint64_t generation_ = 0;
};

thread_local std::unique_ptr<ThreadCrypto> threadCrypto;

ThreadCrypto* Mine() {
    if (!threadCrypto) threadCrypto.reset(new (std::nothrow) ThreadCrypto());
    return threadCrypto.get();
}

bool Run(bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* in, size_t inLength,
         uint8_t* out, size_t capacity, size_t* outLength) {
    if (outLength != nullptr) *outLength = 0;
    if (key == nullptr || iv == nullptr || out == nullptr || outLength == nullptr || inLength > INT_MAX - 32 ||
        (in == nullptr && inLength != 0) || capacity < inLength + kAesBlockLength)
        return false;
    if (processorAes.load(std::memory_order_relaxed) && aesni::Handles(keyLength)) {
        const bool ok = encrypt ? aesni::CbcEncrypt(key, keyLength, iv, in, inLength, out, outLength)
                                : aesni::CbcDecrypt(key, keyLength, iv, in, inLength, out, outLength);
        if (!ok) SecureZero(out, inLength + kAesBlockLength);
        return ok;
    }
    ThreadCrypto* mine = Mine();
    EVP_CIPHER_CTX* ctx = mine != nullptr ? mine->Context(keyLength, encrypt) : nullptr;
    if (ctx == nullptr) return false;
    int first = 0, last = 0;
    // Only the key and IV change: the cipher and its context stay set up.
    const bool ok = EVP_CipherInit_ex2(ctx, nullptr, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
                    EVP_CipherUpdate(ctx, out, &first, in, static_cast<int>(inLength)) == 1 &&
                    EVP_CipherFinal_ex(ctx, out + first, &last) == 1;
    if (!ok) {
        SecureZero(out, inLength + kAesBlockLength);
        return false;
    }
    *outLength = static_cast<size_t>(first) + static_cast<size_t>(last);
    return true;
}

bool RunToVector(bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* in,
                 size_t inLength, std::vector<uint8_t>* out) {
    if (out == nullptr || inLength > INT_MAX - 32) return false;
    std::vector<uint8_t> result(inLength + kAesBlockLength);
    size_t length = 0;
    if (!Run(encrypt, key, keyLength, iv, in, inLength, result.data(), result.size(), &length)) return false;
    if (length < result.size()) SecureZero(result.data() + length, result.size() - length);
    result.resize(length);
    if (!out->empty()) SecureZero(out->data(), out->size());
    *out = std::move(result);
    return true;
}

class OpenSslCrypto final : public CryptoLibrary {
public:
    bool GenRandom(void* buffer, size_t length) override {
        if (length == 0) return true;
        if (buffer == nullptr) return false;
        ThreadCrypto* mine = Mine();
        return mine != nullptr ? mine->Random(static_cast<uint8_t*>(buffer), length)
                               : SystemRandom(static_cast<uint8_t*>(buffer), length);
    }

    bool AesCbcEncrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                       size_t clearLength, std::vector<uint8_t>* cipher) override {
        return RunToVector(true, key, keyLength, iv, clear, clearLength, cipher);
    }

    bool AesCbcDecrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipherText,
                       size_t cipherLength, std::vector<uint8_t>* clear) override {
        return RunToVector(false, key, keyLength, iv, cipherText, cipherLength, clear);
    }

    bool AesCbcEncryptTo(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                         size_t clearLength, uint8_t* cipher, size_t capacity, size_t* outLength) override {
        return Run(true, key, keyLength, iv, clear, clearLength, cipher, capacity, outLength);
    }

    bool AesCbcDecryptTo(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipherText,
                         size_t cipherLength, uint8_t* clear, size_t capacity, size_t* outLength) override {
        return Run(false, key, keyLength, iv, cipherText, cipherLength, clear, capacity, outLength);
    }
};

}  // namespace

std::unique_ptr<CryptoLibrary> CreateKernelCrypto() { return std::make_unique<OpenSslCrypto>(); }

std::unique_ptr<CryptoLibrary> LoadCryptoLibrary() {
    const OsIdentity os = GetOsIdentity();
    // The library first shipped with Vista (NT 6.0).
    if (!os.versionQueryOk || os.platformId != 2 || os.majorVersion < 6) return nullptr;
    return CreateKernelCrypto();
}

void UseProcessorAes(bool use) { processorAes.store(use, std::memory_order_relaxed); }

bool UsesProcessorAes() { return processorAes.load(std::memory_order_relaxed) && aesni::Supported(); }

}  // namespace platform
