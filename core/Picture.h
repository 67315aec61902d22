#pragma once
// Decoded pictures of the theme and board-model stores. The stores know no
// picture format: they hand files to the process's decoder, which the picture
// library (core/picture, over QtGui) installs; without one nothing decodes.
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture: 32-bit 0xAARRGGBB pixels, row after row. Empty until loaded.
class TPicture {
public:
    bool IsEmpty() const { return pixels_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint32_t>& Pixels() const { return pixels_; }
    // False, nothing changed, when the pixel count does not match the size.
    bool Assign(int width, int height, std::vector<uint32_t> pixels);
    void Clear();

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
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
