/*
 * Draws every picture listed in the component table and writes the theme XML that names them.
 * WriteTheme walks the table in order, draws each item and state either in the shipped style
 * (DrawShipped, which picks a painter by component name) or as a flat coded colour (DrawCoded),
 * saves it as a PNG and adds its file name to the XML. A coded pixel packs the table position, the
 * item and the state number into its red, green and blue bytes, and DecodeCoded reverses this. The
 * table order and the kStates order are therefore part of the coded format.
 */
#include "ui/themeart/Themeart.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QConicalGradient>
#include <cmath>

namespace themeart {
namespace {

// A state's position here is its coded number: Normal 0, Selected 1, and so on up to Background 5.
const char* const kStates[] = {"Normal", "Selected", "Hot", "Unsupport", "Disabled", "Background"};

const QColor kBase(0x14, 0x17, 0x1C);
const QColor kPanel(0x20, 0x24, 0x2B);
const QColor kRaised(0x2B, 0x30, 0x39);
const QColor kEdge(0x3C, 0x43, 0x4E);
const QColor kText(0xDD, 0xE1, 0xE6);
const QColor kDim(0x6A, 0x70, 0x79);
const QColor kAccent(0xE0, 0x32, 0x40);
const QColor kAccentHot(0xFF, 0x5A, 0x66);

const char* const kTabCaptions[] = {"ONBOARD", "VGA CARD", "USB HEADER", "KOVRASTAR", "COMPONENT", "CHROMA"};
// Indexed by ModeItem and ModeItemSel item number, so the sixteen entries match those components'
// sixteen items.
const char* const kModes[] = {"Off",  "Static", "Breathing", "Strobe", "Cycling", "Random", "Music",   "Wave",
                              "Spring", "Stack", "Cram",     "Scan",   "Neon",    "Water",  "Rainbow", "Rainbow 2"};
const char* const kMbChannels[] = {"Header", "Header 2", "Audio", "PCH", "I/O Cover", "ADSB"};
const char* const kHidMbChannels[] = {"Header", "Header 2", "ADSB", "ADSB 2", "PCH", "I/O Cover", "PCB", "Audio", "All"};
// Eleven names, one for each item of the three VGA channel components.
const char* const kVgaChannels[] = {"Back Plate", "Zone 1", "Zone 2", "Pin Header", "Zone 4", "Zone 5",
                                    "Top Side",   "Front",  "Fan",    "Zone 9",     "Sync"};
const char* const kCompChannels[] = {"DRAM", "Headset", "Mouse", "Keyboard", "VGA", "SSD", "USB", "Ext HDD", "Mouse Pad"};

// Each painter starts from a fully transparent ARGB32 canvas, so anything left unpainted stays
// see-through.
QImage Blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QFont Font(int pixels, bool bold = true) {
    QFont font("DejaVu Sans");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A rounded button: face by state, caption centred.
QImage ButtonPicture(QSize size, const QString& caption, const std::string& state, int fontPixels = 12) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset places the 1-pixel outline on whole pixels instead of blurring it
    // across two.
    const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    QColor face = kPanel, edge = kEdge, text = kText;
    // The state checks use comma expressions to set several colours at once. At most one check
    // matches, and any state that matches none (Normal) keeps the panel look.
    if (state == "Selected") face = kRaised, edge = kAccent, text = QColor(0xFF, 0xFF, 0xFF);
    if (state == "Hot") face = kRaised, edge = kAccentHot;
    if (state == "Unsupport" || state == "Disabled") face = kBase, edge = QColor(0x2A, 0x2E, 0x35), text = kDim;
    p.setPen(QPen(edge, 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 5, 5);
    // Selected buttons also get a 2-pixel accent bar 4 pixels above the bottom, inset 6 pixels on
    // each side.
    if (state == "Selected") {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRect(QRectF(6, size.height() - 4, size.width() - 12, 2));
    }
    p.setPen(text);
    p.setFont(Font(fontPixels));
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, caption);
    return image;
}

QImage TitleBar(QSize size, int item) {
    QImage image = Blank(size);
    QPainter p(&image);
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, QColor(0x24, 0x28, 0x30));
    shade.setColorAt(1, kBase);
    p.fillRect(image.rect(), shade);
    // The edition's stripe colour tells the three backgrounds apart.
    const QColor stripe[] = {kAccent, QColor(0x2F, 0x8F, 0xE0), QColor(0xE0, 0xA0, 0x2F)};
    // The item number chooses the stripe, and `item % 3` keeps any index inside the three colours.
    p.fillRect(QRect(0, size.height() - 2, size.width(), 2), stripe[item % 3]);
    return image;
}

QImage TitleLogo(QSize size, int item) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    QPainterPath mark;
    mark.moveTo(2, size.height() - 3);
    mark.lineTo(12, 3);
    mark.lineTo(22, size.height() - 3);
    mark.closeSubpath();
    p.drawPath(mark);
    p.setPen(kText);
    p.setFont(Font(15));
    // Item 0 shows the short title and every other item the longer one.
    p.drawText(QRect(30, 0, size.width() - 30, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
               item == 0 ? "VANTORIX RGB" : "VANTORIX RGB  KOVRASTAR");
    return image;
}

QImage SystemButton(QSize size, int item, const std::string& state) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor face = Qt::transparent;
    // Item 1 (the cross) turns accent red when hot or pressed; the other item uses the neutral
    // raised and edge greys. In Normal the face stays transparent.
    if (state == "Hot") face = item == 1 ? kAccent : kRaised;
    if (state == "Selected") face = item == 1 ? QColor(0xA0, 0x20, 0x2C) : kEdge;
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 3, 3);
    p.setPen(QPen(kText, 1.6));
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    // Item 0 is drawn as a low horizontal bar and every other item as a cross.
    if (item == 0) {
        p.drawLine(QPointF(cx - 4.5, cy + 3), QPointF(cx + 4.5, cy + 3));
    } else {
        p.drawLine(QPointF(cx - 4, cy - 4), QPointF(cx + 4, cy + 4));
        p.drawLine(QPointF(cx - 4, cy + 4), QPointF(cx + 4, cy - 4));
    }
    return image;
}

QImage TabButton(QSize size, int item, const std::string& state) {
    // Items 0 to 5 are captioned tabs; items 6 and 7 are icons drawn over an empty button face.
    if (item < 6) return ButtonPicture(size, kTabCaptions[item], state, 11);
    QImage image = ButtonPicture(size, QString(), state);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = state == "Unsupport" ? kDim : state == "Selected" ? kAccentHot : kText;
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    if (item == 6) {
        // Sync: two arrows chasing each other.
        p.drawArc(QRectF(c.x() - 11, c.y() - 11, 22, 22), 30 * 16, 150 * 16);
        p.drawArc(QRectF(c.x() - 11, c.y() - 11, 22, 22), 210 * 16, 150 * 16);
    } else {
        // Settings: a cog.
        for (int i = 0; i < 8; ++i) {
            // Eight spokes 45 degrees apart, running from radius 6 to radius 10, form the cog's
            // teeth.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(c.x() + 6 * std::cos(a), c.y() + 6 * std::sin(a)),
                       QPointF(c.x() + 10 * std::cos(a), c.y() + 10 * std::sin(a)));
        }
        p.drawEllipse(c, 6, 6);
    }
    return image;
}

QImage MainPanel(QSize size) {
    QImage image = Blank(size);
    QPainter p(&image);
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, kPanel);
    shade.setColorAt(1, kBase);
    p.fillRect(image.rect(), shade);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 10), 1));
    // Faint white lines (alpha 10) every 24 pixels, starting at the top row.
    for (int y = 0; y < size.height(); y += 24) p.drawLine(0, y, size.width(), y);
    return image;
}

// The hue ring: hue 0 to the right, 90 up, counter-clockwise, as the wheel
// frame measures it; the ring spans radii 103 to 138 around (130, 130).
QImage ColorWheel(QSize size, bool disabled) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    // The seven stops run from hue 0 to hue 360 in 60-degree steps, so the gradient's start and
    // end meet in the same red. Disabled wheels use saturation 0 and value 110 for a flat grey.
    QConicalGradient hues(c, 0);
    for (int i = 0; i <= 6; ++i) {
        QColor colour = QColor::fromHsv((i * 60) % 360, disabled ? 0 : 255, disabled ? 110 : 255);
        hues.setColorAt(i / 6.0, colour);
    }
    // Two nested circles in one path fill only the band between them under the path's default
    // odd-even rule, so the centre stays transparent.
    QPainterPath ring;
    ring.addEllipse(c, 128, 128);
    ring.addEllipse(c, 103, 103);
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawPath(ring);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kEdge, 1.5));
    p.drawEllipse(c, 128, 128);
    p.drawEllipse(c, 103, 103);
    if (disabled) {
        // This grey block covers the area where the wheel frame draws its square, 114 pixels wide
        // like kSquareSize.
        p.fillRect(QRectF(73, 74, 114, 114), QColor(0x40, 0x44, 0x4A));
    }
    return image;
}

QImage Cursor(QSize size, bool ring) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    p.setBrush(Qt::NoBrush);
    // A wide translucent black stroke under a narrower white one keeps the cursor visible on both
    // light and dark hues. The Selected variant draws the larger circle.
    p.setPen(QPen(QColor(0, 0, 0, 160), 4));
    p.drawEllipse(c, ring ? 9 : 6, ring ? 9 : 6);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 2));
    p.drawEllipse(c, ring ? 9 : 6, ring ? 9 : 6);
    return image;
}

QImage Swatch(QSize size, bool frame) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Normal draws the round frame. Other states draw only a white shape inset 5 pixels, which the
    // wheel recolours through FillSwatch with its alpha kept.
    if (frame) {
        p.setPen(QPen(kEdge, 2));
        p.setBrush(kBase);
        p.drawEllipse(QRectF(1, 1, size.width() - 2, size.height() - 2));
    } else {
        // Its shape only: the wheel fills it with the colour.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(5, 5, size.width() - 10, size.height() - 10));
    }
    return image;
}

QImage TrackBarPiece(QSize size, int item, const std::string& state) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Item 5 is the thumb, with its face set by state; item 4 fills in accent and every other item
    // in the edge grey.
    if (item == 5) {
        const QColor face = state == "Selected" ? kAccent : state == "Hot" ? QColor(0xFF, 0xFF, 0xFF) : kText;
        p.setPen(QPen(kBase, 1));
        p.setBrush(face);
        p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    } else {
        p.fillRect(image.rect(), item == 4 ? kAccent : kEdge);
    }
    return image;
}

QImage Loading(QSize size, int frame) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        // Dot i sits at (i - frame) × 45 degrees, so each frame turns the whole ring one step
        // backward.
        const double a = (i - frame) * M_PI / 4;
        // Integer arithmetic: i = 0 gives alpha 40 (the dimmest) and i = 1 gives 40 + 1505 / 8 =
        // 228. The dots fade from i = 1 to i = 7.
        const int alpha = 40 + 215 * ((8 - i) % 8) / 8;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), alpha));
        p.drawEllipse(QPointF(c.x() + 16 * std::cos(a), c.y() + 16 * std::sin(a)), 4, 4);
    }
    return image;
}

QImage Switch(QSize size, bool on) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kEdge, 1));
    p.setBrush(on ? kAccent : kPanel);
    const double h = size.height() - 1;
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, h), h / 2, h / 2);
    p.setBrush(kText);
    p.setPen(Qt::NoPen);
    // The knob is 6 pixels smaller than the track height and sits 3.5 pixels from the right end
    // when on, or from the left end when off.
    const double knob = h - 6;
    p.drawEllipse(QRectF(on ? size.width() - knob - 3.5 : 3.5, 3.5, knob, knob));
    return image;
}

}  // namespace

// Built once on first call. The position of each entry is its red byte in the coded theme, and
// item counts must stay within the green byte, so neither may pass 255.
const std::vector<ArtComponent>& Components() {
    static const std::vector<ArtComponent> table = {
        {"TitleBar", 3, {"Normal"}, 950, 85},
        {"TitleLogo", 2, {"Normal"}, 290, 25},
        {"TabButton", 8, {"Normal", "Selected", "Unsupport"}, 120, 42},
        {"SystemButton", 2, {"Normal", "Hot", "Selected"}, 19, 17},
        {"MainPanel", 1, {"Normal"}, 945, 617},
        {"ColorWheel", 1, {"Normal"}, 260, 260},
        {"ColorWheelPanel", 3, {"Normal", "Selected", "Disabled"}, 24, 24},
        {"TrackBar", 6, {"Normal", "Selected", "Hot"}, 14, 24},
        {"Button", 1, {"Normal", "Selected"}, 90, 30},
        {"ModeItem", 16, {"Normal", "Selected", "Unsupport"}, 96, 40},
        {"ModeItemSel", 16, {"Selected"}, 200, 44},
        {"CompSync", 9, {"Normal", "Selected", "Unsupport"}, 90, 30},
        {"MBChannelItem", 6, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"AMDChannelItem", 6, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"AMD2ChannelItem", 6, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"MB2ChannelItem", 6, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"HidMBChannelItem", 9, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"VGAChannelItem", 11, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"CompChannelItem", 9, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"UsbHeader", 1, {"Normal", "Selected"}, 110, 34},
        {"VgaCard", 8, {"Normal", "Selected"}, 140, 40},
        {"SwapOnOffButton", 1, {"Normal", "Selected"}, 54, 26},
        {"OnOffButton", 1, {"Normal", "Selected"}, 54, 26},
        {"ColorSwitchButton", 1, {"Normal", "Selected"}, 54, 26},
        {"ComboBox", 1, {"Normal", "Selected", "Hot"}, 22, 22},
        {"Loading", 8, {"Normal"}, 48, 48},
        // The command-packet graphics page: channel buttons of cards with one
        // channel and of the cards with their own channel art.
        {"VGAChannelItemOld", 11, {"Normal", "Selected", "Unsupport"}, 110, 34},
        {"VGAChannelItem2", 11, {"Normal", "Selected", "Unsupport"}, 110, 34},
    };
    return table;
}

// Every item uses the table's width and height except the ones listed here. For example, TabButton
// item 6 is 40 by 51, while items 0 to 5 are 120 by 42.
QSize ItemSize(const ArtComponent& component, int item) {
    const std::string name = component.name;
    if (name == "TabButton" && item == 6) return {40, 51};
    if (name == "TabButton" && item == 7) return {27, 27};
    if (name == "ColorWheelPanel" && item == 0) return {260, 260};
    if (name == "ColorWheelPanel" && item == 2) return {40, 40};
    if (name == "TrackBar" && (item == 3 || item == 4)) return {16, 8};
    return {component.width, component.height};
}

// For example, TabButton, item 6, Selected gives "TabButton_6_Selected.png".
std::string FileName(const ArtComponent& component, int item, const char* state) {
    return std::string(component.name) + "_" + std::to_string(item) + "_" + state + ".png";
}

// Returns -1 for any name outside kStates. Every state used in the table is listed there.
int StateNumber(const std::string& state) {
    for (int i = 0; i < 6; ++i)
        if (state == kStates[i]) return i;
    return -1;
}

QImage DrawCoded(int componentNumber, const ArtComponent& component, int item, const char* state) {
    QImage image(ItemSize(component, item), QImage::Format_ARGB32);
    // qRgb keeps the low byte of each value and sets alpha to opaque. TabButton (position 2), item
    // 6, Selected (1) becomes 0xFF020601.
    image.fill(qRgb(componentNumber, item, StateNumber(state)));
    return image;
}

bool DecodeCoded(unsigned rgb, std::string* component, int* item, std::string* state) {
    // The alpha byte is ignored, so 0xFF020601 decodes back to TabButton, item 6, Selected.
    const unsigned number = (rgb >> 16) & 0xFF, index = (rgb >> 8) & 0xFF, s = rgb & 0xFF;
    // Each byte is checked against the table before use, so a pixel that names a missing
    // component, item or state gives false and leaves the outputs untouched.
    if (number >= Components().size() || s >= 6) return false;
    const ArtComponent& c = Components()[number];
    if (static_cast<int>(index) >= c.items) return false;
    *component = c.name;
    *item = static_cast<int>(index);
    *state = kStates[s];
    return true;
}

// The painter is chosen by comparing names, and the first match wins, so the order of the checks
// matters.
QImage DrawShipped(const ArtComponent& component, int item, const char* stateText) {
    const std::string name = component.name;
    const std::string state = stateText;
    const QSize size = ItemSize(component, item);
    if (name == "TitleBar") return TitleBar(size, item);
    if (name == "TitleLogo") return TitleLogo(size, item);
    if (name == "TabButton") return TabButton(size, item, state);
    if (name == "SystemButton") return SystemButton(size, item, state);
    if (name == "MainPanel") return MainPanel(size);
    if (name == "ColorWheel") return ColorWheel(size, false);
    // The three items are the disabled wheel (260 square), the cursor (larger when Selected) and
    // the swatch (a frame in Normal, otherwise a fill shape).
    if (name == "ColorWheelPanel") {
        if (item == 0) return ColorWheel(size, true);
        if (item == 1) return Cursor(size, state == "Selected");
        return Swatch(size, state == "Normal");
    }
    if (name == "TrackBar") return TrackBarPiece(size, item, state);
    if (name == "Button") return ButtonPicture(size, "BACK", state);
    if (name == "ModeItem") return ButtonPicture(size, kModes[item], state);
    // The large selected label draws the mode name in capitals at 16 pixels, always in the
    // Selected look.
    if (name == "ModeItemSel") return ButtonPicture(size, QString(kModes[item]).toUpper(), "Selected", 16);
    if (name == "CompSync") return ButtonPicture(size, QString("SYNC ") + kCompChannels[item], state, 10);
    if (name == "HidMBChannelItem") return ButtonPicture(size, kHidMbChannels[item], state);
    // These two names also contain "ChannelItem". They must be checked before the substring test
    // below, which takes six-entry motherboard captions, so their eleven items get VGA names
    // instead.
    if (name == "VGAChannelItemOld" || name == "VGAChannelItem2") return ButtonPicture(size, kVgaChannels[item], state);
    // This catches MBChannelItem, AMDChannelItem, AMD2ChannelItem and MB2ChannelItem, each with
    // six items. HidMBChannelItem was already taken above.
    if (name.find("ChannelItem") != std::string::npos && name != "VGAChannelItem" && name != "CompChannelItem")
        return ButtonPicture(size, kMbChannels[item], state);
    if (name == "VGAChannelItem") return ButtonPicture(size, kVgaChannels[item], state);
    if (name == "CompChannelItem") return ButtonPicture(size, kCompChannels[item], state);
    // A device list's buttons: the page writes each one's name and number over the face.
    if (name == "UsbHeader" || name == "VgaCard") return ButtonPicture(size, QString(), state);
    if (name == "SwapOnOffButton" || name == "ColorSwitchButton") return Switch(size, state == "Selected");
    // The on/off switch shows "Normal" when on.
    if (name == "OnOffButton") return Switch(size, state == "Normal");
    if (name == "ComboBox") {
        QImage image = ButtonPicture(size, QString(), state);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kText);
        const QPointF c(size.width() / 2.0, size.height() / 2.0 + 2);
        const QPointF arrow[] = {{c.x() - 5, c.y() - 4}, {c.x() + 5, c.y() - 4}, {c.x(), c.y() + 2}};
        p.drawPolygon(arrow, 3);
        return image;
    }
    if (name == "Loading") return Loading(size, item);
    // A name with no painter of its own gets a transparent picture of the right size.
    return Blank(size);
}

bool WriteTheme(const QString& folder, bool coded) {
    // mkpath also succeeds when the folder already exists, and any files already in it are
    // overwritten.
    if (!QDir().mkpath(folder)) return false;
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<!-- Drawn by the program's theme art (ui/themeart); redraw with the theme_art build target. -->\n"
                  "<Theme MainColor=\"0x00FFFFFF\">\n";
    const auto& table = Components();
    for (size_t n = 0; n < table.size(); ++n) {
        const ArtComponent& component = table[n];
        // Names from the table go into the XML as they are, with no escaping.
        xml += QString("    <Component Name=\"%1\">\n").arg(component.name);
        for (int item = 0; item < component.items; ++item) {
            xml += QString("        <Item Index=\"%1\"").arg(item);
            for (const char* state : component.states) {
                const std::string file = FileName(component, item, state);
                // Every state of every item gets its own file, so for example ModeItem writes 16 ×
                // 3 = 48 pictures.
                const QImage image = coded ? DrawCoded(static_cast<int>(n), component, item, state)
                                           : DrawShipped(component, item, state);
                // The first picture that fails to save stops the run and returns false. Files
                // written before it stay in the folder, and no XML is written.
                if (!image.save(folder + "/" + QString::fromStdString(file), "PNG")) return false;
                // Each state becomes an attribute named after itself, whose value is the picture's
                // file name relative to the folder.
                xml += QString(" %1=\"%2\"").arg(state, QString::fromStdString(file));
            }
            xml += " />\n";
        }
        xml += "    </Component>\n";
    }
    xml += "</Theme>\n";
    // Both names get the same bytes; a failure on either returns false, even if the first file was
    // already written.
    for (const char* name : {"Theme.xml", "Theme_v1.xml"}) {
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        if (file.write(xml.toUtf8()) < 0) return false;
    }
    return true;
}

}  // namespace themeart
