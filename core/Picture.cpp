/*
 * Implements the picture's buffer handling and keeps the process's decoder in an atomic pointer,
 * so setting the decoder and decoding may happen on different threads.
 */
#include "core/Picture.h"

#include <atomic>

namespace {
std::atomic<TPictureDecoder*> decoder{nullptr};
}  // namespace

bool TPicture::Assign(int width, int height, std::vector<uint32_t> pixels) {
    // A 2 x 3 picture needs exactly 6 pixels; a picture of size 0 with no pixels just clears and
    // succeeds.
    if (width < 0 || height < 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    if (pixels.empty()) {
        Clear();
        return true;
    }
    auto buffer = std::make_shared<const std::vector<uint32_t>>(std::move(pixels));
    // The pointer is taken before the move; moving the shared pointer leaves the vector and its
    // data where they are.
    const uint32_t* data = buffer->data();
    return Adopt(width, height, std::move(buffer), data);
}

bool TPicture::Adopt(int width, int height, std::shared_ptr<const void> owner, const uint32_t* pixels) {
    if (width <= 0 || height <= 0 || owner == nullptr || pixels == nullptr) return false;
    width_ = width;
    height_ = height;
    owner_ = std::move(owner);
    pixels_ = pixels;
    return true;
}

void TPicture::Clear() {
    width_ = height_ = 0;
    owner_.reset();
    pixels_ = nullptr;
}

void SetPictureDecoder(TPictureDecoder* newDecoder) { decoder.store(newDecoder); }

TPictureDecoder* GetPictureDecoder() { return decoder.load(); }

bool DecodePicture(const std::string& path, TPicture* picture) {
    TPictureDecoder* current = decoder.load();
    return current != nullptr && picture != nullptr && current->Decode(path, picture);
}
