#include "core/picture/Qtpicture.h"

#include <memory>

bool TQtPictureDecoder::Decode(const std::string& path, TPicture* picture) {
    QImage loaded;
    if (picture == nullptr || !loaded.load(QString::fromStdString(path))) return false;
    // The converted image is the picture's one buffer: 32-bit rows have no gaps.
    auto image = std::make_shared<const QImage>(loaded.convertToFormat(QImage::Format_ARGB32));
    loaded = QImage();
    if (image->isNull() || image->bytesPerLine() != image->width() * 4) return false;
    const auto* pixels = reinterpret_cast<const uint32_t*>(image->constBits());
    return picture->Adopt(image->width(), image->height(), image, pixels);
}

void InstallQtPictureDecoder() {
    static TQtPictureDecoder decoder;
    SetPictureDecoder(&decoder);
}

QImage ToQImage(const TPicture& picture) {
    if (picture.IsEmpty()) return QImage();
    // Read-only over the picture's buffer; the image holds the buffer's owner
    // until the last copy of it is gone.
    auto* owner = new std::shared_ptr<const void>(picture.Owner());
    return QImage(reinterpret_cast<const uchar*>(picture.Pixels().data()), picture.Width(), picture.Height(),
                  static_cast<qsizetype>(picture.Width()) * 4, QImage::Format_ARGB32,
                  [](void* info) { delete static_cast<std::shared_ptr<const void>*>(info); }, owner);
}
