#pragma once
// The smooth panel (a container without fill that reports mouse presses, as
// the title bar's tab strip needs) and the label of the pages.
#include <QLabel>
#include <QWidget>

#include "ui/kit/Events.h"

namespace kit {

class TSmoothPanel : public QWidget {
public:
    explicit TSmoothPanel(QWidget* parent = nullptr) : QWidget(parent) {}

    Event<TSmoothPanel*, const MouseArgs&> OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class TKitLabel : public QLabel {
public:
    explicit TKitLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // Colour 0x00RRGGBB.
    void SetFontColor(int rgb);
    int FontColor() const { return color_; }

private:
    int color_ = 0xFFFFFF;
};

}  // namespace kit
