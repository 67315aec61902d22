/*
 * Builds the board-model description once per process. The chosen model name is hashed into a key,
 * and the first matching item of Model/ModelConf.xml names a folder. That folder's Model.xml then
 * supplies the LED components, their pictures and the model control options. The constructor's
 * order matters: ReadComponents and ReadModelControl do nothing unless Load left a loaded document
 * with a root.
 */
#include "core/Modelconf.h"

#include "core/Debugconsole.h"
#include "core/Md5.h"
#include "core/Processinstance.h"
#include "core/Smbiosbase.h"
#include "core/System.h"
#include "core/Talv.h"

namespace {

bool IsBlank(const std::string& text) { return TrimBlanks(text).empty(); }

TProcessInstance<TModelConf> g_Instance;

}  // namespace

TModelConf* TModelConf::GetInstance() {
    // The lock inside the process instance makes concurrent first calls build only one object.
    return g_Instance.Get([] { return new TModelConf(); });
}

void TModelConf::FreeInstance() { g_Instance.Free(); }

TModelConf::TModelConf() : m_RootDir(GetRootDir()) {
    Load();
    ReadComponents();
    ReadModelControl();
}

TModelConf::~TModelConf() { ClearComponents(); }

void TModelConf::GetModelKey(const std::string& modelName, std::string& key) { key = MD5ModelKey(modelName); }

std::string TModelConf::ChooseModelName() {
    std::string name;
    std::string withoutDots;
    {
        // The identity object lives only in this block, so it is gone before SMBIOS is asked.
        TTalv identity;
        // The block's name as it stands: blanks and dots are part of the key.
        if (identity.m_BlockFound) name = identity.m_ModelName;
        withoutDots = identity.m_ModelNameNoDots;
    }
    // A name of only blanks counts as missing, so the next source is tried.
    if (IsBlank(name)) name = withoutDots;
    if (IsBlank(name)) {
        name = TSmbiosBase::GetInstance()->GetBoardModel();
        // The SMBIOS object is released right after its one read.
        TSmbiosBase::FreeInstance();
    }
    return name;
}

void TModelConf::Load() {
    m_ModelName = ChooseModelName();
    GetModelKey(m_ModelName, m_ModelKey);
    TDebugConsole* console = TDebugConsole::GetInstance();
    console->WriteLine("TModelConf ", "Model To MD5 : " + m_ModelKey, LogColour::Green);
    console->WriteText(("ModelName: [" + m_ModelName + "]").c_str());

    // Cleared so that a missing index file or an unmatched key leaves the model unfound.
    m_ModelFolder.clear();
    Path = m_RootDir + "/Model/ModelConf.xml";
    if (Reload()) {
        // The first item whose Name equals the key wins; later items with the same key are
        // ignored.
        for (pugi::xml_node item = Find("/Model/Item"); item; item = NextElement(item)) {
            if (ReadText(item, "Name") != m_ModelKey) continue;
            m_ModelFolder = ReadText(item, "Folder");
            m_ModelFound = true;
            break;
        }
    }
    if (m_ModelFolder.empty()) return;

    std::string folder;
    if (!JoinInside(m_RootDir + "/Model", m_ModelFolder, &folder)) {
        // A folder outside "Model" holds no model file of ours.
        Document->reset();
        Root = pugi::xml_node();
        Loaded = false;
        m_ModelFound = false;
        return;
    }
    Path = folder + "/Model.xml";
    // Found only when the model file itself loads; a matched key whose file is missing ends
    // unfound.
    m_ModelFound = Reload();
}

void TModelConf::ReadComponents() {
    if (!Loaded || !Root) return;
    ClearComponents();
    for (pugi::xml_node component = Find("/Root/Component"); component; component = NextElement(component)) {
        const std::string name = ReadText(component, "Name");
        if (name.empty()) continue;
        auto& items = m_Components[name];
        items.clear();  // a later component of the same name replaces the earlier one
        for (pugi::xml_node e = FirstChildElement(component); e; e = NextElement(e)) {
            auto item = std::make_unique<TModelItem>();
            item->Index = ReadInt(e, "Index", -1);
            item->Name = ReadText(e, "Name");
            for (const char* state : TModelItem::kStates) {
                item->Files[state] = ReadText(e, state);
                auto& picture = item->Pictures[state];
                picture = std::make_unique<TPicture>();
                // An empty or unresolvable file name leaves the fresh picture empty.
                LoadPicture(item->Files[state], picture);
            }
            item->ChannelId = ReadInt(e, "ChannelId", 0);
            // Negative channel ids stay out of the name map; a later item with the same id
            // replaces the earlier name.
            if (item->ChannelId >= 0) m_ChannelNames[item->ChannelId] = item->Name;
            item->RGB = ReadInt(e, "RGB", 1);
            item->DefaultColor = ReadHex(e, "DefaultColor", 0xFFFFFF);
            items.push_back(std::move(item));
        }
    }
}

void TModelConf::ReadModelControl() {
    if (!Loaded || !Root) return;
    TModelControl& control = m_ModelControl;
    for (pugi::xml_node item = Find("/Root/ModelControl/Item"); item; item = NextElement(item)) {
        const std::string name = ReadText(item, "Name");
        if (name == "UnsupportModes") {
            for (pugi::xml_node mode = FirstChildElement(item); mode; mode = NextElement(mode)) {
                const int32_t code = ReadHex(mode, "Value", 0);
                // A zero or missing value is skipped, and only the low byte is stored, so 0x1A05
                // enters mode 0x05.
                if (code == 0) continue;
                const auto low = static_cast<uint8_t>(code & 0xFF);
                control.UnsupportModes.emplace(low, low);
            }
        } else if (name == "AlwaysApplyAll") {
            const int32_t value = ReadInt(item, "Value", 0);
            control.AlwaysApplyAll = value != 0;
            // ReNameIndex is read only when AlwaysApplyAll is set; otherwise it keeps 255 or the
            // value an earlier item gave it.
            if (value != 0) control.ReNameIndex = ReadInt(item, "ReNameIndex", control.ReNameIndex);
        } else if (name == "AudioDriverCheck") {
            control.AudioDriverCheck = ReadInt(item, "Value", 0) != 0;
        }
    }
}

void TModelConf::LoadPicture(const std::string& file, std::unique_ptr<TPicture>& picture) {
    // Relative to the model folder; a name may reach a sibling folder under
    // "Model" (shared pictures), never above it.
    std::string path;
    if (file.empty() || !JoinInside(m_RootDir + "/Model", m_ModelFolder + "/" + file, &path) || !IsFile(path))
        return;
    // A caller may pass a null picture, so one is made before decoding.
    if (!picture) picture = std::make_unique<TPicture>();
    // A file that cannot be decoded leaves the picture empty, as a missing one.
    if (!DecodePicture(path, picture.get())) picture->Clear();
}

void TModelConf::ClearComponents() { m_Components.clear(); }
