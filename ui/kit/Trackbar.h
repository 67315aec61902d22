#pragma once
// The track bar of the pages: a range, a position, themed track and thumb
// pictures, and the change, press and release events. A speed bar is
// inverted: it shows a speed s at position max + min - s, so the fast end is
// where the user expects it; Value() and SetValue() speak in speeds,
// Position() and SetPosition() in places on the bar.
#include <QImage>
#include <QWidget>

#include "ui/kit/Events.h"

namespace kit {

class TTrackBar : public QWidget {
public:
    explicit TTrackBar(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void SetRange(int min, int max);
    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetInverted(bool inverted) { inverted_ = inverted; }
    bool Inverted() const { return inverted_; }

    // Places the thumb (clamped into the range); raises OnChange when it moved.
    void SetPosition(int position);
    int Position() const { return position_; }
    // The value the bar stands for: the position, or for an inverted bar max + min - position.
    int Value() const { return inverted_ ? max_ + min_ - position_ : position_; }
    void SetValue(int value) { SetPosition(inverted_ ? max_ + min_ - value : value); }

    // Thumb length along the bar and the track's thickness, in pixels.
    void SetThumbLength(int pixels) { thumb_ = pixels; }
    void SetTrackThickness(int pixels) { track_ = pixels; }
    void SetPictures(const QImage& track, const QImage& done, const QImage& thumb, const QImage& thumbPressed,
                     const QImage& thumbHot);
    // The position a point along the bar stands for (vertical bars: the top is the maximum).
    int PositionAt(int x, int y) const;

    Event<TTrackBar*> OnChange;
    Event<TTrackBar*, const MouseArgs&> OnMouseDown;
    Event<TTrackBar*, const MouseArgs&> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int Length() const;
    int ThumbOffset() const;

    Qt::Orientation orientation_;
    int min_ = 0;
    int max_ = 10;
    int position_ = 0;
    bool inverted_ = false;
    int thumb_ = 20;
    int track_ = 8;
    bool dragging_ = false;
    bool hot_ = false;
    QImage trackImage_, doneImage_, thumbImage_, thumbPressedImage_, thumbHotImage_;
};

}  // namespace kit
