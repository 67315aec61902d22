#pragma once
// The picture decoder of both stores, over QtGui's QImage: the one place below
// the user interface that links Qt, kept in a library of its own so that the
// programs and libraries that show no pictures link no Qt.
#include <QImage>
#include <string>

#include "core/Picture.h"

class TQtPictureDecoder final : public TPictureDecoder {
public:
    // The format comes from the file's content, else its extension. A damaged
    // file or an unknown format is no picture.
    bool Decode(const std::string& path, TPicture* picture) override;
};

// Makes the decoder the process's decoder; call once at program start.
void InstallQtPictureDecoder();

// `picture` as an image (ARGB32) over the picture's own pixels, not a copy:
// read-only, it keeps the pixels alive; a null image for an empty picture.
QImage ToQImage(const TPicture& picture);
