#include "core/Picture.h"

#include <atomic>

namespace {
std::atomic<TPictureDecoder*> decoder{nullptr};
}  // namespace

bool TPicture::Assign(int width, int height, std::vector<uint32_t> pixels) {
    if (width < 0 || height < 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    width_ = width;
    height_ = height;
    pixels_ = std::move(pixels);
    return true;
}

void TPicture::Clear() {
    width_ = height_ = 0;
    pixels_.clear();
}

void SetPictureDecoder(TPictureDecoder* newDecoder) { decoder.store(newDecoder); }

TPictureDecoder* GetPictureDecoder() { return decoder.load(); }

bool DecodePicture(const std::string& path, TPicture* picture) {
    TPictureDecoder* current = decoder.load();
    return current != nullptr && picture != nullptr && current->Decode(path, picture);
}
