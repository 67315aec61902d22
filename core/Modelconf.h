#pragma once
// The board-model description: whether the board is one of the models that
// ship under "Model", and that model's LED components and control options.
// The board's model name (the maker's firmware block, else the board identity,
// else SMBIOS) gives the model key; "Model/ModelConf.xml" maps the key to a
// folder whose "Model.xml" describes the model. Loaded once, read only, used
// on the UI thread only.
//
// Folder and picture names from the files stay inside the "Model" folder: a
// folder that leaves it is a model file that does not load, a picture that
// leaves it a missing picture. A picture that exists but cannot be decoded is
// kept empty, as a missing one.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Picture.h"
#include "core/Talvxmlbase.h"

// One LED item of a component.
struct TModelItem {
    static constexpr const char* kStates[] = {"Normal", "Selected"};

    int Index = -1;
    std::map<std::string, std::string> Files;  // state -> picture file name
    // state -> picture; both exist for every item, empty when not loaded.
    std::map<std::string, std::unique_ptr<TPicture>> Pictures;
    std::string Name;
    int ChannelId = 0;
    int RGB = 1;
    int DefaultColor = 0xFFFFFF;
};

struct TModelControl {
    // A set: every mode code maps to itself. First, so its address is the record's.
    std::map<uint8_t, uint8_t> UnsupportModes;
    bool AlwaysApplyAll = false;
    bool AudioDriverCheck = true;
    int ReNameIndex = 255;
};

class TModelConf : public TTalvXmlBase {
public:
    // Created and loaded by the first call; kept until FreeInstance (the
    // next call loads it again).
    static TModelConf* GetInstance();
    static void FreeInstance();

    // Loads the model of the running program's root and board (GetInstance
    // keeps the process-wide one; tests build their own).
    TModelConf();
    ~TModelConf() override;

    // Never null, empty when no model was found.
    std::map<uint8_t, uint8_t>* GetUnsupportModes() { return &m_ModelControl.UnsupportModes; }
    static void GetModelKey(const std::string& modelName, std::string& key);

    bool m_ModelFound = false;
    std::string m_RootDir;
    std::string m_ModelFolder;
    std::map<std::string, std::vector<std::unique_ptr<TModelItem>>> m_Components;
    std::map<int, std::string> m_ChannelNames;
    TModelControl m_ModelControl;
    std::string m_ModelKey;
    std::string m_ModelName;  // the name the key was formed from

private:
    void Load();
    void ReadComponents();
    void ReadModelControl();
    void LoadPicture(const std::string& file, std::unique_ptr<TPicture>& picture);
    void ClearComponents();
    // The model name: the block's, else the identity's, else the SMBIOS one.
    static std::string ChooseModelName();
};
