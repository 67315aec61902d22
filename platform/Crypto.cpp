#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/Aesni.h"
#include "platform/Osidentity.h"

namespace platform {

namespace {

// One refill of a thread's random pool: a sealed request takes 104 bytes, and
// each refill costs a system call besides its bytes; the kernel's cost per
// byte still falls a little up to blocks of this size.
constexpr size_t kPoolBlock = 65536;
// Larger draws bypass the pool.
constexpr size_t kPoolLargest = 512;
// Interruptions in a row after which a draw from the kernel fails.
constexpr size_t kMostInterruptions = 16;

std::atomic<bool> processorAes{true};

class SystemRandom final : public KernelRandom {
public:
    // Blocks only until the kernel's generator is first seeded.
    ssize_t GetRandom(void* buffer, size_t length) override { return getrandom(buffer, length, 0); }
};

// All of `out` from the kernel, or nothing: what came before a failure is wiped.
// Interruptions are retried up to kMostInterruptions in a row, so a storm of
// signals fails the draw instead of holding the thread in the loop.
bool FillFromKernel(KernelRandom& random, uint8_t* out, size_t length) {
    size_t done = 0;
    size_t interrupted = 0;
    while (done < length) {
        const ssize_t got = random.GetRandom(out + done, length - done);
        if (got < 0 && errno == EINTR && ++interrupted < kMostInterruptions) continue;
        if (got <= 0 || static_cast<size_t>(got) > length - done) {
            SecureZero(out, length);
            return false;
        }
        done += static_cast<size_t>(got);
        interrupted = 0;
    }
    return true;
}

// A thread's random bytes, refilled from the kernel a block at a time. The
// block lives in pages the kernel wipes in a forked child, however the child
// was made (fork, a bare clone), so a child never hands out what its parent
// will, and leaves out of a core dump; where the kernel cannot promise both,
// there is no pool and every draw asks the kernel. Bytes handed out are wiped from the block.
class RandomPool {
public:
    RandomPool() {
        void* pages = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        // Wiped in a forked child, and never written to a core dump.
        if (madvise(pages, sizeof(Block), MADV_WIPEONFORK) != 0 || madvise(pages, sizeof(Block), MADV_DONTDUMP) != 0) {
            munmap(pages, sizeof(Block));
            return;
        }
        block_ = static_cast<Block*>(pages);
    }
    RandomPool(const RandomPool&) = delete;
    RandomPool& operator=(const RandomPool&) = delete;
    ~RandomPool() {
        if (block_ == nullptr) return;
        SecureZero(block_, sizeof(Block));
        munmap(block_, sizeof(Block));
    }

    // `owner` tells apart the sources the pool is refilled from: bytes one
    // gave are never handed out for another.
    bool Draw(KernelRandom& random, uint64_t owner, uint8_t* out, size_t length) {
        if (block_ == nullptr || length > kPoolLargest) return FillFromKernel(random, out, length);
        Block& block = *block_;
        if (block.owner != owner) {
            SecureZero(block.bytes, sizeof(block.bytes));
            block.left = 0;
            block.owner = owner;
        }
        if (block.left < length) {
            block.left = 0;
            if (!FillFromKernel(random, block.bytes, sizeof(block.bytes))) {
                SecureZero(out, length);
                return false;
            }
            block.left = sizeof(block.bytes);
        }
        uint8_t* from = block.bytes + (sizeof(block.bytes) - block.left);
        std::memcpy(out, from, length);
        SecureZero(from, length);  // handed out once, kept nowhere
        block.left -= length;
        return true;
    }

private:
    // All zeros, as in a forked child, is an empty pool of no owner.
    struct Block {
        size_t left;
        uint64_t owner;
        uint8_t bytes[kPoolBlock];
    };
    Block* block_ = nullptr;
};

// Pool owners: every library over the system's generator shares one; a
// library over any other source has its own.
constexpr uint64_t kSystemOwner = 1;
std::atomic<uint64_t> nextOwner{kSystemOwner + 1};

struct CipherName {
    size_t keyLength;
    const char* name;
};
constexpr CipherName kCiphers[] = {{16, "AES-128-CBC"}, {24, "AES-192-CBC"}, {32, "AES-256-CBC"}};
constexpr size_t kCipherCount = sizeof(kCiphers) / sizeof(kCiphers[0]);

// What one thread keeps between calls: the fetched ciphers, a context per
// cipher and direction (only re-keyed per call), and the random pool.
class ThreadCrypto {
public:
    ThreadCrypto() = default;
    ThreadCrypto(const ThreadCrypto&) = delete;
    ThreadCrypto& operator=(const ThreadCrypto&) = delete;
    ~ThreadCrypto() {
        for (Slot& slot : slots_) {
            for (EVP_CIPHER_CTX* ctx : slot.contexts) EVP_CIPHER_CTX_free(ctx);
            EVP_CIPHER_free(slot.cipher);
        }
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

    RandomPool& Pool() { return pool_; }

private:
    struct Slot {
        EVP_CIPHER* cipher = nullptr;
        EVP_CIPHER_CTX* contexts[2] = {nullptr, nullptr};  // decrypt, encrypt
    };
    Slot slots_[kCipherCount];
    RandomPool pool_;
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
    explicit OpenSslCrypto(KernelRandom& random)
        : random_(random),
          owner_(&random == &SystemKernelRandom() ? kSystemOwner : nextOwner.fetch_add(1, std::memory_order_relaxed)) {}

    bool GenRandom(void* buffer, size_t length) override {
        if (length == 0) return true;
        if (buffer == nullptr) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        ThreadCrypto* mine = Mine();
        return mine != nullptr ? mine->Pool().Draw(random_, owner_, out, length) : FillFromKernel(random_, out, length);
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

private:
    KernelRandom& random_;
    const uint64_t owner_;
};

}  // namespace

KernelRandom& SystemKernelRandom() {
    // Never destroyed: threads may still draw while the process ends.
    static SystemRandom* const random = new SystemRandom;
    return *random;
}

std::unique_ptr<CryptoLibrary> CreateKernelCrypto() { return CreateKernelCrypto(SystemKernelRandom()); }

std::unique_ptr<CryptoLibrary> CreateKernelCrypto(KernelRandom& random) {
    return std::make_unique<OpenSslCrypto>(random);
}

std::unique_ptr<CryptoLibrary> LoadCryptoLibrary() {
    const OsIdentity os = GetOsIdentity();
    // The library first shipped with Vista (NT 6.0).
    if (!os.versionQueryOk || os.platformId != 2 || os.majorVersion < 6) return nullptr;
    return CreateKernelCrypto();
}

void UseProcessorAes(bool use) { processorAes.store(use, std::memory_order_relaxed); }

bool UsesProcessorAes() { return processorAes.load(std::memory_order_relaxed) && aesni::Supported(); }

}  // namespace platform
