#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/Osidentity.h"

namespace platform {

namespace {

const EVP_CIPHER* AesCbc(size_t keyLength) {
    switch (keyLength) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

class OpenSslCrypto final : public CryptoLibrary {
public:
    bool GenRandom(void* buffer, size_t length) override {
        if (length > INT_MAX) return false;
        return length == 0 || RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(length)) == 1;
    }

    bool AesCbcEncrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* clear,
                       size_t clearLength, std::vector<uint8_t>* cipher) override {
        return Run(true, key, keyLength, iv, clear, clearLength, cipher);
    }

    bool AesCbcDecrypt(const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* cipherText,
                       size_t cipherLength, std::vector<uint8_t>* clear) override {
        return Run(false, key, keyLength, iv, cipherText, cipherLength, clear);
    }

private:
    static bool Run(bool encrypt, const uint8_t* key, size_t keyLength, const uint8_t* iv, const uint8_t* in,
                    size_t inLength, std::vector<uint8_t>* out) {
        const EVP_CIPHER* cipher = AesCbc(keyLength);
        if (cipher == nullptr || key == nullptr || iv == nullptr || out == nullptr || inLength > INT_MAX - 32 ||
            (in == nullptr && inLength != 0))
            return false;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr) return false;
        std::vector<uint8_t> result(inLength + kAesBlockLength);
        int first = 0, last = 0;
        bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 1) == 1 &&
                  EVP_CipherUpdate(ctx, result.data(), &first, in, static_cast<int>(inLength)) == 1 &&
                  EVP_CipherFinal_ex(ctx, result.data() + first, &last) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) {
            SecureZero(result.data(), result.size());
            return false;
        }
        const size_t length = static_cast<size_t>(first) + static_cast<size_t>(last);
        if (length < result.size()) SecureZero(result.data() + length, result.size() - length);
        result.resize(length);
        if (!out->empty()) SecureZero(out->data(), out->size());
        *out = std::move(result);
        return true;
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

void SecureZero(void* buffer, size_t length) {
    if (buffer != nullptr && length != 0) OPENSSL_cleanse(buffer, length);
}

}  // namespace platform
