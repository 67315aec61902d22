#pragma once
// Whether a page shows whole: each control a user sees lies inside the part
// of the page its window shows.
#include <string>
#include <vector>

class QWidget;

namespace layoutcheck {

// A control: what a user can click or that the test driver reaches by name
// (a named widget, a list, a bar, an edit, a picture with a click or press
// handler, a sub-frame).
bool IsControl(const QWidget& widget);

// The visible controls of `page` that reach into its window but stick out of
// the page's shown part: "NAME x,y WxH" in page coordinates. A control wholly
// outside the window is the form's out-of-sight place. Empty when the page
// shows whole.
std::vector<std::string> ControlsOutside(const QWidget& page);

// The captions of `page` that something drawn above them covers: "LABEL
// 'TEXT' under NAME x,y WxH" for each visible label whose text's place a
// visible widget stacked above it paints on (in page coordinates). Empty when
// every caption reads whole.
std::vector<std::string> CoveredCaptions(const QWidget& page);

// Whether `widget` draws nothing of its own: rendered over a plain colour,
// it leaves the colour plain.
bool DrawsNothing(QWidget& widget);

}  // namespace layoutcheck
