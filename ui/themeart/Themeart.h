#pragma once
// The theme the program ships, drawn by the program's own code: one table of
// every themed component the frames ask for (items, states, sizes), and the
// drawing of each picture. The same table makes the tests' coded theme, in
// which each picture is one flat colour that names its component, item and
// state.
#include <QImage>
#include <QString>
#include <string>
#include <vector>

namespace themeart {

// One themed component: `items` items, each with the listed states.
struct ArtComponent {
    const char* name;
    int items;
    std::vector<const char*> states;
    int width;
    int height;
};

// Every component the frames ask for, in a fixed order (its position is the
// component's number in the coded theme).
const std::vector<ArtComponent>& Components();
// The size of one item's pictures (a few components have items of several sizes).
QSize ItemSize(const ArtComponent& component, int item);
// The picture file name of (component, item, state).
std::string FileName(const ArtComponent& component, int item, const char* state);

// The shipped look.
QImage DrawShipped(const ArtComponent& component, int item, const char* state);
// The coded look: every pixel opaque qRgb(component number, item, state number).
QImage DrawCoded(int componentNumber, const ArtComponent& component, int item, const char* state);
// The state numbers of the coded theme.
int StateNumber(const std::string& state);
// What a coded pixel names: false when it names nothing in the table.
bool DecodeCoded(unsigned rgb, std::string* component, int* item, std::string* state);

// Writes every picture and the theme files "Theme.xml" and "Theme_v1.xml"
// into `folder`. False when a file cannot be written.
bool WriteTheme(const QString& folder, bool coded);

}  // namespace themeart
