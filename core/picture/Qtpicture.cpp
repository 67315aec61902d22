#include "core/picture/Qtpicture.h"

#include <cstring>

bool TQtPictureDecoder::Decode(const std::string& path, TPicture* picture) {
    QImage image;
    if (picture == nullptr || !image.load(QString::fromStdString(path))) return false;
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return false;
    const int width = image.width();
    const int height = image.height();
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * width], image.constScanLine(y), sizeof(uint32_t) * width);
    return picture->Assign(width, height, std::move(pixels));
}

void InstallQtPictureDecoder() {
    static TQtPictureDecoder decoder;
    SetPictureDecoder(&decoder);
}

QImage ToQImage(const TPicture& picture) {
    if (picture.IsEmpty()) return QImage();
    QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32);
    for (int y = 0; y < picture.Height(); ++y)
        std::memcpy(image.scanLine(y), &picture.Pixels()[static_cast<size_t>(y) * picture.Width()],
                    sizeof(uint32_t) * picture.Width());
    return image;
}
