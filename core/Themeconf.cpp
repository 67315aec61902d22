/*
 * Keeps one process-wide theme and builds it in two loads: ThemeConf.xml names the theme folder,
 * then that folder's theme file replaces it in the same document, and LoadTheme turns the elements
 * from the first Component on into items grouped by component name. Pages then ask GetItem or
 * GetPicture; pictures are decoded on the first request and kept in the item. When the theme name
 * leaves the Themes folder, ThemeDir stays empty, nothing loads and LoadProblem says why.
 */
#include "core/Themeconf.h"

#include "core/Debugconsole.h"
#include "core/Mbplatform.h"
#include "core/Processinstance.h"
#include "core/System.h"

namespace {
TProcessInstance<TThemeConf> g_Instance;
}  // namespace

TThemeConf* TThemeConf::GetInstance() {
    return g_Instance.Get([] { return new TThemeConf(); });
}

void TThemeConf::FreeInstance() { g_Instance.Free(); }

// The order matters: paths are built from RootDir, and LoadTheme reads the document that
// GetThemeFile leaves loaded.
TThemeConf::TThemeConf() {
    RootDir = GetRootDir();
    GetThemeFile();
    LoadTheme();
}

TThemeConf::~TThemeConf() = default;

void TThemeConf::GetThemeFile() {
    // "BS" stays when ThemeConf.xml is missing or has no Themes element; a Themes element without
    // Name gives an empty name, which resolves to the Themes folder itself.
    ThemeName = "BS";
    Path = RootDir + "/Themes/ThemeConf.xml";
    if (Reload()) {
        if (pugi::xml_node themes = Find("/Themes")) ThemeName = ReadText(themes, "Name");
    }

    const char* file = "Theme.xml";
    // The platform probe picks the theme file name, and the v1 choice is logged.
    if (TMBPlatform::GetInstance()->IsThemeV1Platform()) {
        TDebugConsole::GetInstance()->WriteLine("Theme Version", "v1", LogColour::Green);
        file = "Theme_v1.xml";
    }

    if (!JoinInside(RootDir + "/Themes", ThemeName, &ThemeDir)) {
        // A theme outside the themes folder is no theme.
        ThemeDir.clear();
        // Path still names the file that would have been used, so LoadProblem can show it.
        Path = RootDir + "/Themes/" + ThemeName + "/" + file;
        // The document still holds ThemeConf.xml, which would otherwise be read as the theme.
        Document->reset();
        Root = pugi::xml_node();
        Loaded = false;
        return;
    }
    Path = ThemeDir + "/" + file;
    // This replaces ThemeConf.xml in the document; a failure leaves Loaded false.
    Reload();
}

void TThemeConf::Clear() { Components.clear(); }

void TThemeConf::LoadTheme() {
    // Without a loaded theme, MainColor stays 0xFFFF and no component exists.
    if (!Loaded) return;
    Clear();

    if (pugi::xml_node theme = Find("/Theme")) {
        // A text of one or two characters is not taken as a colour.
        if (ReadText(theme, "MainColor").size() > 2) MainColor = ReadHex(theme, "MainColor", MainColor);
    }

    // Every following sibling element is walked, whatever its tag, starting at the first
    // Component.
    for (pugi::xml_node component = Find("/Theme/Component"); component; component = NextElement(component)) {
        std::string name = ReadText(component, "Name");
        // An element without Name is skipped.
        if (name.empty()) continue;
        auto& items = Components[name];
        // A repeated name replaces the items of the earlier component of that name.
        items.clear();
        // The item list ends at the first node that is not an element (a comment).
        for (pugi::xml_node e = FirstChildElement(component); e && e.type() == pugi::node_element;
             e = e.next_sibling()) {
            auto item = std::make_unique<TUIItem>();
            // Missing numbers fall back: Index to -1, offsets to 0.
            item->Index = ReadInt(e, "Index", -1);
            // Every state gets an entry, empty when its attribute is absent.
            for (const char* state : kStates) item->Files[state] = ReadText(e, state);
            item->Lock = ReadText(e, "Lock") == "1";
            item->OffsetX = ReadInt(e, "OffsetX", 0);
            item->OffsetY = ReadInt(e, "OffsetY", 0);
            item->Attributes["ShowComboBox"] = ReadText(e, "ShowComboBox");
            items.push_back(std::move(item));
        }
    }
}

bool TThemeConf::PicturePath(const std::string& file, std::string* path) const {
    // An empty ThemeDir means no picture path at all.
    return !ThemeDir.empty() && JoinInside(ThemeDir, file, path);
}

std::string TThemeConf::LoadProblem() const {
    if (Loaded) return std::string();
    const std::string conf = RootDir + "/Themes/ThemeConf.xml";
    // Two causes: a rejected theme name, or a theme file that is missing or did not parse.
    if (ThemeDir.empty())
        return "The theme \"" + ThemeName + "\" named in " + conf +
               " lies outside the Themes folder: name a theme folder there (the shipped one is \"BS\"), or copy "
               "the shipped Themes/ThemeConf.xml from the program's data over it.";
    return "The theme file " + Path +
           " is missing or damaged: copy the shipped Themes folder from the program's data over it.";
}

const TUIItem* TThemeConf::GetItem(const std::string& component, int index) const {
    auto found = Components.find(component);
    // Negative and too-large indices both give null: with two items, only 0 and 1 are found.
    if (found == Components.end() || index < 0 || static_cast<size_t>(index) >= found->second.size())
        return nullptr;
    return found->second[static_cast<size_t>(index)].get();
}

const TPicture* TThemeConf::GetPicture(const std::string& component, int index, const std::string& state) const {
    const TUIItem* item = GetItem(component, index);
    if (item == nullptr) return nullptr;
    auto file = item->Files.find(state);
    std::string path;
    // The existence test runs at every call, so a kept picture is hidden once its file goes away.
    if (file == item->Files.end() || !PicturePath(file->second, &path) || !IsFile(path)) return nullptr;
    // first is true only when the state had no entry, so each state is decoded at most once.
    auto [picture, first] = item->Pictures.try_emplace(state);
    if (first) {
        picture->second = std::make_unique<TPicture>();
        // A picture that cannot be decoded is no picture, now and later, as a missing one.
        if (!DecodePicture(path, picture->second.get())) {
            // The entry stays with a null picture, so later calls return null without decoding
            // again.
            picture->second.reset();
            TDebugConsole::GetInstance()->WriteLine(
                "Theme", "the picture " + path + " cannot be decoded: its item shows none", LogColour::Red);
        }
    }
    return picture->second.get();
}

std::string& TThemeConf::GetThemePath(std::string& out) const {
    // A theme name that leaves the themes folder gives nothing outside it.
    out = ThemeDir.empty() ? RootDir + "/Themes" : ThemeDir;
    return out;
}
