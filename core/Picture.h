#pragma once
// Decoded pictures of the theme and board-model stores. The stores know no
// picture format: they hand files to the process's decoder, which the picture
// library (core/picture, over QtGui) installs; without one nothing decodes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A decoded picture: 32-bit 0xAARRGGBB pixels, row after row, without gaps.
// Empty until loaded. The pixels live in one buffer that the picture shares
// with whoever shows it (Owner): a decoder hands over the buffer it decoded
// into, and the screen draws from that same buffer, so a picture is never copied.
class TPicture {
public:
    bool IsEmpty() const { return pixels_ == nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::span<const uint32_t> Pixels() const {
        return {pixels_, static_cast<size_t>(width_) * static_cast<size_t>(height_)};
    }
    // Keeps the pixel buffer alive; whoever draws from it holds a copy.
    const std::shared_ptr<const void>& Owner() const { return owner_; }
    // Takes `pixels` as the buffer. False, nothing changed, when the pixel
    // count does not match the size.
    bool Assign(int width, int height, std::vector<uint32_t> pixels);
    // Shares a buffer `owner` keeps alive, `width` x `height` pixels from
    // `pixels`. False, nothing changed, for a null buffer or a bad size.
    bool Adopt(int width, int height, std::shared_ptr<const void> owner, const uint32_t* pixels);
    void Clear();

private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const void> owner_;
    const uint32_t* pixels_ = nullptr;
};

class TPictureDecoder {
public:
    virtual ~TPictureDecoder() = default;
    // Decodes the file into `picture`. False when it cannot be read or
    // decoded; `picture` is then unchanged. Must be safe to call from any thread.
    virtual bool Decode(const std::string& path, TPicture* picture) = 0;
};

// The process's decoder (not owned); nullptr removes it.
void SetPictureDecoder(TPictureDecoder* decoder);
TPictureDecoder* GetPictureDecoder();
// Decodes with the process's decoder; false when there is none.
bool DecodePicture(const std::string& path, TPicture* picture);
