/*
 * Draws a track bar and turns mouse points into positions in its range. The position is an integer
 * kept inside [min_, max_]. Length gives the pixels the thumb travels: ThumbOffset maps a position
 * to pixels, PositionAt maps pixels back, and paintEvent draws the track, the completed part and
 * the thumb from them. A left press starts a drag that sets the position on every move until
 * release. Hovering marks the thumb hot until the mouse leaves.
 */
#include "ui/kit/Trackbar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/kit/Themedimage.h"

namespace kit {

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    setMouseTracking(true);
}

void TTrackBar::SetRange(int min, int max) {
    min_ = min;
    // A max below min collapses the range to min alone; the current position is then clamped
    // again, raising OnChange if it moved.
    max_ = std::max(min, max);
    SetPosition(position_);
}

void TTrackBar::SetPosition(int position) {
    position = std::clamp(position, min_, max_);
    // No repaint and no OnChange when clamping leaves the position where it was, so setting the
    // same value twice raises one event.
    if (position == position_) return;
    position_ = position;
    update();
    OnChange(this);
}

void TTrackBar::SetPictures(const QImage& track, const QImage& done, const QImage& thumb, const QImage& thumbPressed,
                            const QImage& thumbHot) {
    trackImage_ = track;
    doneImage_ = done;
    thumbImage_ = thumb;
    thumbPressedImage_ = thumbPressed;
    thumbHotImage_ = thumbHot;
    update();
}

int TTrackBar::Length() const {
    // At least 1, so ThumbOffset and PositionAt never divide by zero, even when the bar is no
    // longer than its thumb.
    return std::max(1, (orientation_ == Qt::Horizontal ? width() : height()) - thumb_);
}

int TTrackBar::ThumbOffset() const {
    if (max_ == min_) return 0;
    // With range 0..10, width 220 and thumb 20, Length is 200, and position 3 gives 3 * 200 / 10 =
    // 60 pixels.
    const int along = (position_ - min_) * Length() / (max_ - min_);
    // A vertical bar has its minimum at the bottom.
    return orientation_ == Qt::Horizontal ? along : Length() - along;
}

int TTrackBar::PositionAt(int x, int y) const {
    // Measured from the thumb's middle, so a click puts the thumb's centre under the pointer.
    int along = (orientation_ == Qt::Horizontal ? x : y) - thumb_ / 2;
    // With range 0..10, Length 200 and thumb 20, a click at x = 45 gives along 35, then (35 * 10 +
    // 100) / 200 = 2, the nearest step to 1.75.
    along = std::clamp(along, 0, Length());
    if (orientation_ == Qt::Vertical) along = Length() - along;
    // Nearest step, not truncated: the thumb's middle decides.
    return min_ + (along * (max_ - min_) + Length() / 2) / Length();
}

void TTrackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool horizontal = orientation_ == Qt::Horizontal;
    const int offset = ThumbOffset();
    // Inset by half a thumb at each end, so the thumb's centre runs the track's whole length.
    const QRect track = horizontal ? QRect(thumb_ / 2, (height() - track_) / 2, width() - thumb_, track_)
                                   : QRect((width() - track_) / 2, thumb_ / 2, track_, height() - thumb_);
    if (!trackImage_.isNull())
        painter.drawImage(track, trackImage_);
    else
        painter.fillRect(track, QColor(0x3A, 0x3F, 0x47));
    // Only an enabled bar shows its completed part; changeEvent repaints when that changes.
    if (isEnabled()) {
        // The completed part runs from the minimum to the thumb.
        const QRect done = horizontal ? QRect(track.left(), track.top(), offset, track.height())
                                      : QRect(track.left(), track.top() + offset, track.width(),
                                              track.bottom() - (track.top() + offset) + 1);
        if (!doneImage_.isNull())
            painter.drawImage(done, doneImage_);
        else
            painter.fillRect(done, QColor(0xD0, 0x30, 0x30));
    }
    // Pressed picture while dragging, else hot while hovered, else normal; an empty picture falls
    // back to a filled rectangle.
    const QImage& thumb = dragging_ ? thumbPressedImage_ : hot_ ? thumbHotImage_ : thumbImage_;
    const QRect place = horizontal ? QRect(offset, 0, thumb_, height()) : QRect(0, offset, width(), thumb_);
    if (!thumb.isNull()) {
        painter.drawImage(QPoint(place.center().x() - thumb.width() / 2, place.center().y() - thumb.height() / 2),
                          thumb);
    } else {
        painter.fillRect(place.adjusted(2, 2, -2, -2), isEnabled() ? QColor(0xE8, 0xE8, 0xE8) : QColor(0x70, 0x70, 0x70));
    }
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
    const MouseArgs args = ToMouseArgs(event);
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // A press jumps the thumb to the pointer, so OnChange may be raised before OnMouseDown.
        SetPosition(PositionAt(args.x, args.y));
        update();
    }
    OnMouseDown(this, args);
}

void TTrackBar::mouseMoveEvent(QMouseEvent* event) {
    const MouseArgs args = ToMouseArgs(event);
    if (dragging_) {
        SetPosition(PositionAt(args.x, args.y));
    } else if (!hot_) {
        hot_ = true;
        update();
    }
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        update();
    }
    OnMouseUp(this, ToMouseArgs(event));
}

void TTrackBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

void TTrackBar::leaveEvent(QEvent* event) {
    hot_ = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace kit
