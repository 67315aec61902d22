/*
 * Reads and writes the user settings XML through TTalvXmlBase's Find, NextElement and Read/Write
 * helpers. The constructor builds the file path from the root directory and the program base name
 * and loads the file. Only if that load succeeds does it read the motherboard LED channels and the
 * case record into memory. Component records are read on demand by GetComponentConfigs and kept in
 * Records for the store's life, while ComponentConfs maps each channel to its latest record. Every
 * setter and save checks Loaded first; only the switch setters report a failed save and undo it.
 */
#include "core/Config.h"

#include <cerrno>
#include <cstring>

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "core/System.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kComponentPath = "/Root/COMPONENT";
// Indexed by kind minus one in GetFirmwareInfo, so kind 2 reads "/Root/Firmware2".
constexpr const char* kFirmwarePaths[] = {"/Root/Firmware1", "/Root/Firmware2", "/Root/Firmware3"};

TProcessInstance<TConfig> g_Instance;

}  // namespace

TConfig* TConfig::GetInstance() {
    return g_Instance.Get([] { return new TConfig(); });
}

void TConfig::FreeInstance() { g_Instance.Free(); }

TConfig::TConfig() {
    RootDir = GetRootDir();
    Path = RootDir + "/Conf/" + GetExeBaseName() + ".xml";
    // A file that fails to load leaves LedProperties empty and KovrastarConf null.
    if (!Reload()) return;
    ReadLedProperties();
    ReadKovrastarConf();
}

TConfig::~TConfig() = default;

_COMPONENT_MODE TConfig::ReadMode(pugi::xml_node element) {
    _COMPONENT_MODE mode;
    mode.Index = ReadInt(element, "Index", -1);
    mode.Name = ReadText(element, "Name");
    // The hex value is narrowed to 8 bits, so a file value of 0x1FF keeps only its low byte, 0xFF.
    mode.Red = static_cast<uint8_t>(ReadHex(element, "Red", 255));
    mode.Green = static_cast<uint8_t>(ReadHex(element, "Green", 255));
    mode.Blue = static_cast<uint8_t>(ReadHex(element, "Blue", 255));
    mode.Speed = ReadInt(element, "Speed", -1);
    return mode;
}

// Name and Index are not written: they identify the entry and stay as the file has them.
void TConfig::WriteMode(pugi::xml_node element, const _COMPONENT_MODE& mode) {
    WriteColour(element, "Red", mode.Red);
    WriteColour(element, "Green", mode.Green);
    WriteColour(element, "Blue", mode.Blue);
    WriteInt(element, "Speed", mode.Speed);
}

void TConfig::ReadLedProperties() {
    for (pugi::xml_node e = Find("/Root/AURA/Channel"); e; e = NextElement(e)) {
        _TALV_LED_PROPERTY property;
        property.Index = static_cast<uint8_t>(ReadInt(e, "Index", 255));
        // The default 0xFFFFFF narrowed to uint8_t gives 255, the header's value for "not given".
        property.Mode = static_cast<uint8_t>(ReadHex(e, "Mode", 0xFFFFFF));
        property.Red = static_cast<uint8_t>(ReadHex(e, "Red", 255));
        property.Green = static_cast<uint8_t>(ReadHex(e, "Green", 255));
        property.Blue = static_cast<uint8_t>(ReadHex(e, "Blue", 255));
        property.Speed = static_cast<uint16_t>(ReadInt(e, "Speed", 0xFFFF));
        property.Saturation = static_cast<uint8_t>(ReadInt(e, "Saturation", 255));
        // A later channel with the same Index replaces an earlier one. A channel with no Index
        // lands under 255.
        LedProperties[property.Index] = property;
    }
}

void TConfig::ReadKovrastarConf() {
    pugi::xml_node kovrastar = Find("/Root/Kovrastar");
    if (kovrastar) {
        KovrastarConf = std::make_unique<_KOVRASTAR_CONF>();
        KovrastarConf->Mode = ReadInt(kovrastar, "Mode", -1);
        KovrastarConf->Off = ReadInt(kovrastar, "Off", -1);
    }
    // Without a case element there is nothing to fill. A record adopted later is not read back
    // from the file here.
    if (!KovrastarConf) return;
    for (pugi::xml_node e = Find("/Root/Kovrastar/Mode"); e; e = NextElement(e)) {
        _KOVRASTAR_MODE mode = ReadMode(e);
        // Entries are keyed by their Index, so duplicates keep the last one and an entry without
        // an Index lands under -1.
        KovrastarConf->Modes[mode.Index] = mode;
    }
}

std::vector<pugi::xml_node> TConfig::ComponentElements(uint8_t channel, uint8_t type) const {
    std::vector<pugi::xml_node> elements;
    for (pugi::xml_node e = Find(kComponentPath); e; e = NextElement(e)) {
        // Missing attributes read as -1, which a uint8_t channel or type (0 to 255) never equals,
        // so such elements never match.
        if (ReadInt(e, "Channel", -1) == channel && ReadInt(e, "Type", -1) == type) elements.push_back(e);
    }
    return elements;
}

std::map<int, _COMPONENT_CONF*> TConfig::GetComponentConfigs(uint8_t channel, uint8_t type) {
    TDebugConsole* log = TDebugConsole::GetInstance();
    for (pugi::xml_node e : ComponentElements(channel, type)) {
        auto record = std::make_unique<_COMPONENT_CONF>();
        record->Type = ReadInt(e, "Type", -1);
        record->Mode = ReadInt(e, "Mode", -1);
        record->Off = ReadInt(e, "Off", -1);
        log->WriteLine("GetComponentConfigs", "Type:" + std::to_string(static_cast<uint32_t>(record->Type)),
                       LogColour::Green);
        log->WriteLine("GetComponentConfigs", "Mode:" + std::to_string(static_cast<uint32_t>(record->Mode)),
                       LogColour::Green);
        log->WriteLine("GetComponentConfigs", "Off:" + std::to_string(static_cast<uint32_t>(record->Off)),
                       LogColour::Green);
        platform::SleepMs(50);
        for (pugi::xml_node child = FirstChildElement(e); child; child = NextElement(child)) {
            _COMPONENT_MODE mode = ReadMode(child);
            // Every child element is read as a mode keyed by its Index; a duplicate index keeps
            // the last child read.
            record->Modes[mode.Index] = mode;
        }
        // With several matching elements, the map ends with the last one's record, and the earlier
        // ones stay reachable only through Records.
        ComponentConfs[channel] = record.get();
        Records.push_back(std::move(record));
    }
    return ComponentConfs;
}

void TConfig::SaveComponentConfig(uint8_t channel, uint8_t type) {
    if (!Loaded) return;
    // Saving needs an earlier GetComponentConfigs for this channel; without one nothing is
    // written.
    auto found = ComponentConfs.find(channel);
    if (found == ComponentConfs.end()) return;
    const _COMPONENT_CONF& record = *found->second;
    const std::vector<pugi::xml_node> elements = ComponentElements(channel, type);
    const std::string which = "channel " + std::to_string(channel) + " type " + std::to_string(type);
    if (elements.empty())
        // Nothing the user picked there outlives the run: say so.
        TDebugConsole::GetInstance()->WriteLine(
            "SaveComponentConfig", "the settings file has no COMPONENT record of " + which + ": its effect is not kept",
            LogColour::Red);
    // The same record is written into every matching element, and the file is saved once per
    // element.
    for (pugi::xml_node e : elements) {
        WriteInt(e, "Mode", record.Mode);
        WriteInt(e, "Off", record.Off);
        bool modeKept = false;
        for (pugi::xml_node child = FirstChildElement(e); child; child = NextElement(child)) {
            const int index = ReadInt(child, "Index", -1);
            modeKept = modeKept || index == record.Mode;
            auto mode = record.Modes.find(index);
            // Only modes already present as child elements are updated. A mode the file lacks is
            // not added, which the warning below reports for the current mode.
            if (mode != record.Modes.end()) WriteMode(child, mode->second);
        }
        // A Mode of -1 means no mode was chosen, so there is nothing to warn about.
        if (!modeKept && record.Mode >= 0)
            TDebugConsole::GetInstance()->WriteLine("SaveComponentConfig",
                                                    "the COMPONENT record of " + which + " has no Mode entry " +
                                                        std::to_string(record.Mode) + ": its colour and speed are not kept",
                                                    LogColour::Red);
        Save();
    }
}

_KOVRASTAR_CONF* TConfig::AdoptKovrastarConf(std::unique_ptr<_KOVRASTAR_CONF> record) {
    // A record already held wins, and the one passed in is then destroyed with its unique_ptr.
    if (!KovrastarConf) KovrastarConf = std::move(record);
    return KovrastarConf.get();
}

void TConfig::SaveKovrastarConf() {
    if (!Loaded) return;
    pugi::xml_node kovrastar = Find("/Root/Kovrastar");
    if (!kovrastar && KovrastarConf) {
        // A file that had no case record gets one, with every mode's entry.
        kovrastar = Root.append_child("Kovrastar");
        for (const auto& [index, mode] : KovrastarConf->Modes) {
            pugi::xml_node entry = kovrastar.append_child("Mode");
            WriteInt(entry, "Index", index);
            // Colours and speed are not written here: the loop below finds these new entries and
            // fills them through WriteMode.
            entry.append_attribute("Name") = mode.Name.c_str();
        }
    }
    if (kovrastar && KovrastarConf) {
        WriteInt(kovrastar, "Mode", KovrastarConf->Mode);
        WriteInt(kovrastar, "Off", KovrastarConf->Off);
    }
    if (KovrastarConf) {
        for (pugi::xml_node e = Find("/Root/Kovrastar/Mode"); e; e = NextElement(e)) {
            auto mode = KovrastarConf->Modes.find(ReadInt(e, "Index", -1));
            if (mode != KovrastarConf->Modes.end()) WriteMode(e, mode->second);
        }
    }
    // The file is saved even when neither the file nor the store has a case record.
    Save();
}

_FIRMWARE_CHK* TConfig::GetFirmwareInfo(int kind) {
    // Reset first, so a kind outside 1 to 3 or a missing element answers Check 0xFFFF and an empty
    // File.
    FirmwareChk = _FIRMWARE_CHK();
    if (kind >= 1 && kind <= 3) {
        if (pugi::xml_node e = Find(kFirmwarePaths[kind - 1])) {
            FirmwareChk.Check = static_cast<uint16_t>(ReadHex(e, "check", 0xFFFF));
            FirmwareChk.File = ReadText(e, "file");
        }
    }
    return &FirmwareChk;
}

int TConfig::GetSwitch(const char* path, const char* name) const {
    pugi::xml_node e = Find(path);
    return e ? ReadInt(e, name, -1) : 0;
}

bool TConfig::SetSwitch(const char* path, const char* name, int value) {
    if (!Loaded) return false;
    pugi::xml_node e = Find(path);
    if (!e) return false;
    // Put back as it stood, so a later save of another setting does not store it either.
    const pugi::xml_attribute attribute = e.attribute(name);
    const bool had = static_cast<bool>(attribute);
    const std::string before = attribute.value();
    // Nothing to store: a switch put on again after resume must not fail on a full disk.
    if (had && before == std::to_string(value)) return true;
    WriteInt(e, name, value);
    if (Save()) return true;
    LastSaveFailure = "the settings file \"" + Path + "\" could not be written (" + std::strerror(errno) + ")";
    // `had` chooses between restoring the earlier text and removing the attribute that WriteInt
    // created.
    if (had)
        e.attribute(name).set_value(before.c_str());
    else
        e.remove_attribute(name);
    return false;
}

int TConfig::GetRazerChromaOnOff() { return GetSwitch("/Root/RazerChroma", "OnOff"); }
bool TConfig::SetRazerChromaOnOff(int value) { return SetSwitch("/Root/RazerChroma", "OnOff", value); }
int TConfig::GetAutoRun() { return GetSwitch("/Root/AutoRun", "OnOff"); }
bool TConfig::SetAutoRun(int value) { return SetSwitch("/Root/AutoRun", "OnOff", value); }
int TConfig::GetLastMode() { return GetSwitch("/Root/LastMode", "Mode"); }
bool TConfig::SetLastMode(int value) { return SetSwitch("/Root/LastMode", "Mode", value); }
int TConfig::GetUsbHeaderS3Off() { return GetSwitch("/Root/UsbHeaderS3Off", "OnOff"); }
bool TConfig::SetUsbHeaderS3Off(int value) { return SetSwitch("/Root/UsbHeaderS3Off", "OnOff", value); }

pugi::xml_node TConfig::FindByKey(const char* path, const char* key, int value) const {
    for (pugi::xml_node e = Find(path); e; e = NextElement(e))
        if (ReadInt(e, key, -1) == value) return e;
    return pugi::xml_node();
}

void TConfig::GetAutoSync(uint8_t channel, int out[2]) {
    if (pugi::xml_node e = FindByKey("/Root/AutoSync/Component", "Channel", channel)) {
        out[1] = ReadInt(e, "Type", -1);
        out[0] = ReadInt(e, "Sync", -1);
    }
}

void TConfig::SetAutoSync(uint8_t channel, int sync, int type) {
    if (!Loaded) return;
    if (pugi::xml_node e = FindByKey("/Root/AutoSync/Component", "Channel", channel)) {
        WriteInt(e, "Sync", sync);
        WriteInt(e, "Type", type);
        // A channel without an element is neither added nor saved.
        Save();
    }
}

_USBHEADER_CHANNEL TConfig::GetUsbHeaderChannel(uint8_t index) {
    // Every field is 0 for a missing element, but an element's missing colour attribute reads as
    // 255.
    _USBHEADER_CHANNEL channel{0, 0, 0, 0};
    if (pugi::xml_node e = FindByKey("/Root/UsbHeader/Channel", "Index", index)) {
        channel.LastMode = static_cast<uint8_t>(ReadInt(e, "LastMode", 0));
        channel.Red = static_cast<uint8_t>(ReadHex(e, "Red", 255));
        channel.Green = static_cast<uint8_t>(ReadHex(e, "Green", 255));
        channel.Blue = static_cast<uint8_t>(ReadHex(e, "Blue", 255));
        channel.Saved = ReadInt(e, "Saved", 0) == 1;
    }
    return channel;
}

void TConfig::SetUsbHeaderChannel(uint8_t index, uint8_t lastMode, int colour) {
    if (!Loaded) return;
    if (pugi::xml_node e = FindByKey("/Root/UsbHeader/Channel", "Index", index)) {
        WriteInt(e, "LastMode", lastMode);
        // The shifts split 0x00RRGGBB: 0x123456 gives Red 0x12, Green 0x34 and Blue 0x56, and the
        // top byte is dropped by the narrowing.
        WriteColour(e, "Red", static_cast<uint8_t>(colour >> 16));
        WriteColour(e, "Green", static_cast<uint8_t>(colour >> 8));
        WriteColour(e, "Blue", static_cast<uint8_t>(colour));
        WriteInt(e, "Saved", 1);
        Save();
    }
}

void TConfig::AddUsbHeaderChannel(uint8_t index, uint8_t lastMode, int colour) {
    if (!Loaded) return;
    if (!FindByKey("/Root/UsbHeader/Channel", "Index", index)) {
        pugi::xml_node header = Find("/Root/UsbHeader");
        if (!header) header = Root.append_child("UsbHeader");
        // The new element holds only Index. SetUsbHeaderChannel then finds it, fills in the rest
        // and saves.
        WriteInt(header.append_child("Channel"), "Index", index);
    }
    SetUsbHeaderChannel(index, lastMode, colour);
}
