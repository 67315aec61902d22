/*
 * Checks a page's layout in two ways: by mapping widget rectangles into page coordinates, and by
 * rendering widgets onto a canvas filled with a marker colour and looking for any changed pixel.
 * ControlsOutside first decides which descendants count as controls, then reports each one that
 * reaches into the window but is cut by the part of the page the window shows. CoveredCaptions
 * walks each visible label's later siblings, and those of its ancestors, and reports any that
 * paint over the label's text. Every finding is a readable "name x,y WxH" string.
 */
#include "Layoutcheck.h"

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include "ui/kit/Combobox.h"
#include "ui/kit/Themedimage.h"
#include "ui/kit/Trackbar.h"
#include "ui/pages/Basepanel.h"

namespace layoutcheck {
namespace {

// Geometry only: the widget's top-left is mapped into page coordinates and its full size kept, so
// clipping by ancestors is not applied.
QRect InPage(const QWidget& widget, const QWidget& page) {
    return QRect(widget.mapTo(&page, QPoint(0, 0)), widget.size());
}

std::string Describe(const QWidget& widget, const QRect& place) {
    // An unnamed widget is reported by its class name.
    const QString name = widget.objectName().isEmpty() ? QString(widget.metaObject()->className()) : widget.objectName();
    return name.toStdString() + " " + std::to_string(place.x()) + "," + std::to_string(place.y()) + " " +
           std::to_string(place.width()) + "x" + std::to_string(place.height());
}

// Whether `widget` paints anything inside `area` (its own coordinates),
// children included.
bool PaintsIn(QWidget& widget, const QRect& area) {
    // Any pixel still equal to this fill counts as unpainted.
    const QColor plain(0x12, 0x34, 0x56);
    QImage canvas(widget.size(), QImage::Format_RGB32);
    canvas.fill(plain);
    widget.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    // Clipping to the canvas keeps `pixel` in range; an area wholly outside the widget loops zero
    // times and gives false.
    const QRect inside = area & canvas.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (canvas.pixel(x, y) != plain.rgb()) return true;
    return false;
}

// Where the label's text is drawn, in page coordinates.
QRect TextPlace(const QLabel& label, const QWidget& page) {
    // The text box is laid out inside the label's contents with the label's alignment, then cut to
    // the label's own place, so text overflowing the label is not counted.
    const QRect text = label.fontMetrics().boundingRect(label.contentsRect(), static_cast<int>(label.alignment()),
                                                        label.text());
    return QRect(label.mapTo(&page, text.topLeft()), text.size()) & InPage(label, page);
}

}  // namespace

bool IsControl(const QWidget& widget) {
    // A named widget counts whatever its type; an image counts only when a click or press handler
    // is bound.
    if (!widget.objectName().isEmpty()) return true;
    if (dynamic_cast<const kit::TKitComboBox*>(&widget) || dynamic_cast<const kit::TTrackBar*>(&widget) ||
        dynamic_cast<const kit::TKitSpinEdit*>(&widget) || dynamic_cast<const TBasePanel*>(&widget))
        return true;
    if (const auto* image = dynamic_cast<const kit::TThemedImage*>(&widget))
        return image->OnClick.IsBound() || image->OnMouseDown.IsBound();
    return false;
}

std::vector<std::string> ControlsOutside(const QWidget& page) {
    // What the window shows of the page.
    const QWidget* window = page.window();
    // The window's rectangle in page coordinates is the window origin mapped into the page: a page
    // at (0, 85) gives (0, -85) with the window's size.
    const QRect shownInWindow(page.mapFrom(window, QPoint(0, 0)), window->size());
    const QRect shown = page.rect() & shownInWindow;
    std::vector<std::string> outside;
    for (const QWidget* widget : page.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || !IsControl(*widget)) continue;
        const QRect place = InPage(*widget, page);
        // Wholly out of sight is the form's choice (never drawn, never
        // reached); cut by the page's edge or lying where the page is not is not.
        if (place.intersects(shownInWindow) && !shown.contains(place)) outside.push_back(Describe(*widget, place));
    }
    return outside;
}

std::vector<std::string> CoveredCaptions(const QWidget& page) {
    std::vector<std::string> covered;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const QRect text = TextPlace(*label, page);
        if (text.isEmpty()) continue;
        // Stacked above the label: the later siblings of the label and of
        // each of its ancestors up to the page (a parent's later children
        // are drawn over the earlier ones).
        for (const QWidget* below = label; below != &page && below->parentWidget() != nullptr;
             below = below->parentWidget()) {
            const QObjectList& siblings = below->parentWidget()->children();
            // Starting after the widget's own index takes only later siblings, which Qt paints
            // over it; an ancestor's later siblings cover its whole subtree, hence the walk
            // upward.
            for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(below)) + 1; i < siblings.size(); ++i) {
                auto* above = qobject_cast<QWidget*>(siblings[i]);
                if (above == nullptr || !above->isVisible() || above->isWindow()) continue;
                const QRect place = InPage(*above, page);
                const QRect overlap = place & text;
                // The overlap is moved into `above`'s own coordinates before rendering.
                if (overlap.isEmpty() || !PaintsIn(*above, overlap.translated(-place.topLeft()))) continue;
                covered.push_back("'" + label->text().toStdString() +
                                  "' under " + Describe(*above, place));
            }
        }
    }
    return covered;
}

bool DrawsNothing(QWidget& widget) {
    const QColor plain(0x12, 0x34, 0x56);
    QImage canvas(widget.size(), QImage::Format_RGB32);
    canvas.fill(plain);
    widget.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    // A zero-size widget has no pixels to check and counts as drawing nothing.
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.pixel(x, y) != plain.rgb()) return false;
    return true;
}

}  // namespace layoutcheck
