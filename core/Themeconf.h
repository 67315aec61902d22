#pragma once
// The active theme of the main window: which folder of pictures the pages use,
// the picture of every state of every themed item, the items' lock flags and
// the theme's main colour. Loaded once, from "Themes/ThemeConf.xml" (naming
// the theme folder, "BS" by default) and that folder's "Theme_v1.xml" or
// "Theme.xml" (by the platform probe). Folder and picture names from the files
// stay inside the theme folder: a name that leaves it counts as missing.
// Pictures are decoded when first asked for, not at load: a start-up shows a
// small part of the theme. Used on the UI thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Picture.h"
#include "core/Talvxmlbase.h"

// One themed item. Items are found by their position in their component,
// never by Index.
struct TUIItem {
    int Index = -1;  // the "Index" attribute, kept only
    // Per state ("Normal", "Selected", "Hot", "Unsupport", "Disabled",
    // "Background"): the picture file name (empty when absent) ...
    std::map<std::string, std::string> Files;
    // ... and its picture, decoded when a page first asks for it
    // (TThemeConf::GetPicture) and kept from then on; null when the file could
    // not be decoded. A state never asked for, or asked while its file was
    // missing, has no entry.
    mutable std::map<std::string, std::unique_ptr<TPicture>> Pictures;
    std::map<std::string, std::string> Attributes;  // "ShowComboBox"
    int OffsetX = 0;
    int OffsetY = 0;
    bool Lock = false;  // "Lock" is exactly "1"
};

class TThemeConf : public TTalvXmlBase {
public:
    static constexpr const char* kStates[] = {"Normal", "Selected", "Hot", "Unsupport", "Disabled", "Background"};

    // Created and loaded by the first call; kept until FreeInstance (the
    // next call loads it again).
    static TThemeConf* GetInstance();
    static void FreeInstance();

    // Loads the theme of the running program's root (GetInstance keeps the
    // process-wide one; tests build their own).
    TThemeConf();
    ~TThemeConf() override;

    // The picture of the item at `index` of `component` in `state` while its
    // file exists now: decoded at the first ask, the same picture after that
    // (whatever the file became meanwhile); null when the component, index,
    // state or file is missing or the picture could not be decoded.
    const TPicture* GetPicture(const std::string& component, int index, const std::string& state) const;
    // Null when the component is missing or the index outside 0 to count - 1.
    const TUIItem* GetItem(const std::string& component, int index) const;
    // The theme folder, without a trailing separator (the "Themes" folder
    // itself when the theme name is empty or leaves it).
    std::string& GetThemePath(std::string& out) const;
    // A colour value, red in the low byte (0x00BBGGRR); 0xFFFF unless the theme sets it.
    int GetMainColor() const { return MainColor; }
    const std::string& GetThemeName() const { return ThemeName; }
    // Why the theme did not load, naming the file and what to do; empty when
    // it loaded.
    std::string LoadProblem() const;

private:
    void GetThemeFile();
    void LoadTheme();
    void Clear();
    // False when the name leaves the theme folder.
    bool PicturePath(const std::string& file, std::string* path) const;

    std::string RootDir;
    std::string ThemeName;
    std::string ThemeDir;  // empty while the theme name leaves "Themes"
    std::map<std::string, std::vector<std::unique_ptr<TUIItem>>> Components;
    int MainColor = 0xFFFF;
};
