#pragma once
// The picture control of the pages: shows a theme picture chosen by
// (component, item, state), or a picture the program drew, and records which
// one it shows, so tests can read what the user sees. A caption the program
// gives it is written over the picture. It reports click, press, release and
// move; a click is a left press and release on the control.
#include <QImage>
#include <QWidget>
#include <string>

#include "ui/kit/Events.h"

class TThemeConf;

namespace kit {

// Which theme picture an image shows. `found` is false when the theme had no
// such picture: the image is then empty.
struct ShownPicture {
    std::string component;
    int item = -1;
    std::string state;
    bool found = false;
    bool operator==(const ShownPicture&) const = default;
};

class TThemedImage : public QWidget {
public:
    explicit TThemedImage(QWidget* parent = nullptr);

    // Takes the theme picture (a missing one empties the image). With auto
    // size on, a found picture gives the control its size.
    void SetPicture(const TThemeConf* theme, const std::string& component, int item, const std::string& state);
    // Shows a picture drawn by the program; recorded with an empty component.
    void SetImage(const QImage& image);
    // Shows a drawn picture that is the same all across: one column of it,
    // repeated over `width` (a page background is 2 MB whole, 2 kB as a column).
    void SetColumnImage(const QImage& column, int width);
    void ClearPicture();

    const ShownPicture& Shown() const { return shown_; }
    // What is shown; for a column picture, the column.
    const QImage& Image() const { return image_; }
    bool HasPicture() const { return !image_.isNull(); }

    // Text written centred over whatever picture is shown, in `colour`
    // (0x00RRGGBB): what tells buttons of the same picture apart. Empty: none.
    void SetCaption(const QString& text, uint32_t colour);
    const QString& Caption() const { return caption_; }

    void SetAutoSize(bool on) { autoSize_ = on; }
    bool AutoSize() const { return autoSize_; }
    void SetTag(int tag) { tag_ = tag; }
    int Tag() const { return tag_; }
    void SetHandCursor(bool on);

    Event<TThemedImage*> OnClick;
    Event<TThemedImage*, const MouseArgs&> OnMouseDown;
    Event<TThemedImage*, const MouseArgs&> OnMouseUp;
    Event<TThemedImage*, const MouseArgs&> OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Apply(const QImage& image, int spread = 0);

    QImage image_;
    int spread_ = 0;  // the width a column picture covers; 0: shown as it is
    ShownPicture shown_;
    QString caption_;
    QColor captionColour_;
    bool autoSize_ = true;
    bool leftDown_ = false;
    int tag_ = 0;
};

// Mouse arguments of a Qt event, in the control's own pixels.
MouseArgs ToMouseArgs(const QMouseEvent* event);

}  // namespace kit
