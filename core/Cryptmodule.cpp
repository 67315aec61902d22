/*
 * Wraps the platform crypto library in calls that return NTSTATUS codes. Each method first checks
 * that the library was bound and then checks its arguments. AesEncrypt fills a one-block IV from
 * GenRandom and hands it to the vector form of Encrypt. The buffer form writes into caller memory
 * and does no allocation of its own.
 */
#include "core/Cryptmodule.h"

#include <new>

TCryptography::TCryptography() : library_(platform::LoadCryptoLibrary()) {}

TCryptography::~TCryptography() = default;

uint32_t TCryptography::GenRandom(void* buffer, uint32_t length) {
    if (!library_) return NtStatus::DllNotFound;
    // A null buffer with a zero length is let through to the library.
    if (buffer == nullptr && length != 0) return NtStatus::InvalidParameter;
    return library_->GenRandom(buffer, length) ? NtStatus::Success : NtStatus::Unsuccessful;
}

uint32_t TCryptography::AesEncrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* clear, uint32_t clearLength,
                                   std::vector<uint8_t>* iv, std::vector<uint8_t>* cipher) {
    if (!library_) return NtStatus::DllNotFound;
    if (iv == nullptr || cipher == nullptr) return NtStatus::InvalidParameter;
    try {
        // Sizes the IV to one block, zero-filled before the random fill; a failed allocation
        // becomes NoMemory instead of an escaping exception.
        iv->assign(platform::kAesBlockLength, 0);
    } catch (const std::bad_alloc&) {
        return NtStatus::NoMemory;
    }
    uint32_t status = GenRandom(iv->data(), static_cast<uint32_t>(iv->size()));
    // When GenRandom fails, its status is returned, the IV holds zeros, and the cipher is left
    // untouched.
    if (NtSuccess(status))
        status = Encrypt(key, keyLength, iv->data(), static_cast<uint32_t>(iv->size()), clear, clearLength, cipher);
    return status;
}

uint32_t TCryptography::Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength,
                                 const uint8_t* clear, uint32_t clearLength, std::vector<uint8_t>* cipher) {
    if (!library_) return NtStatus::DllNotFound;
    if (key == nullptr || iv == nullptr || ivLength != platform::kAesBlockLength || cipher == nullptr)
        return NtStatus::InvalidParameter;
    try {
        // The encryption walks its own copy of the IV.
        std::vector<uint8_t> ivCopy(iv, iv + ivLength);
        const bool ok = library_->AesCbcEncrypt(key, keyLength, ivCopy.data(), clear, clearLength, cipher);
        // The working copy is wiped whether or not the encryption succeeded.
        platform::SecureZero(ivCopy.data(), ivCopy.size());
        if (!ok) {
            // Wiped and emptied so that a failed call never hands back partial ciphertext.
            platform::SecureZero(cipher->data(), cipher->size());
            cipher->clear();
            return NtStatus::Unsuccessful;
        }
    } catch (const std::bad_alloc&) {
        return NtStatus::NoMemory;
    }
    return NtStatus::Success;
}

uint32_t TCryptography::Encrypt(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength,
                                 const uint8_t* clear, uint32_t clearLength, uint8_t* cipher, uint32_t capacity,
                                 uint32_t* cipherLength) {
    if (!library_) return NtStatus::DllNotFound;
    // Zeroed before any other check, so every later failure leaves the caller's length at 0
    // whenever the pointer is non-null.
    if (cipherLength != nullptr) *cipherLength = 0;
    if (key == nullptr || iv == nullptr || ivLength != platform::kAesBlockLength || cipher == nullptr ||
        cipherLength == nullptr)
        return NtStatus::InvalidParameter;
    // Widened to 64 bits so the sum cannot wrap. With a 16-byte AES block, a clearLength of
    // 0xFFFFFFF8 would wrap to 8 in 32 bits. PKCS#7 adds 1 to 16 bytes, so a 32-byte input needs
    // 48 bytes of capacity.
    if (uint64_t{capacity} < uint64_t{clearLength} + platform::kAesBlockLength) return NtStatus::InvalidParameter;
    size_t length = 0;
    if (!library_->AesCbcEncryptTo(key, keyLength, iv, clear, clearLength, cipher, capacity, &length))
        return NtStatus::Unsuccessful;
    *cipherLength = static_cast<uint32_t>(length);
    return NtStatus::Success;
}
