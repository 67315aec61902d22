#pragma once
// The user settings store: one XML file for every user, "Conf/<program base
// name>.xml" under the program root, root element "Root". It keeps what the
// LED devices do not keep themselves: component effects, the case LED state,
// required firmware versions and the user's switches.
//
// The file is installed with the program and already holds every element the
// program reads or writes: nothing here creates the file, and elements only
// where a device's or the case's state would otherwise be lost (the mini-PC
// entries, the case record).
// Getters answer 0 for a missing element and -1 for a missing attribute;
// setters change attributes of existing elements only and save at once.
// Used on the UI thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Talvxmlbase.h"

// One saved device mode of a component or of the case LED controller.
struct _COMPONENT_MODE {
    std::string Name;  // "Name"
    int Index = -1;    // "Index", also the key in the owner's map
    uint8_t Red = 255;
    uint8_t Green = 255;
    uint8_t Blue = 255;
    int Speed = -1;
};
using _KOVRASTAR_MODE = _COMPONENT_MODE;

// The saved state of one component channel ("/Root/COMPONENT").
struct _COMPONENT_CONF {
    int Type = -1;  // CompType
    int Mode = -1;
    int Off = -1;  // 1: the component's own effect is switched off
    std::map<int, _COMPONENT_MODE> Modes;
};

// The case LED controller of the system-builder edition ("/Root/Kovrastar").
struct _KOVRASTAR_CONF {
    int Mode = -1;
    int Off = -1;
    std::map<int, _KOVRASTAR_MODE> Modes;
};

// One motherboard LED channel ("/Root/AURA/Channel"); 255 (0xFFFF for Speed)
// means the file did not give the value.
struct _TALV_LED_PROPERTY {
    uint8_t Mode = 255;
    uint8_t Index = 255;
    uint8_t Red = 255;
    uint8_t Green = 255;
    uint8_t Blue = 255;
    uint16_t Speed = 0xFFFF;
    uint8_t Saturation = 255;
};

// The firmware one kind of board MCU must have.
struct _FIRMWARE_CHK {
    uint16_t Check = 0xFFFF;  // 0xFFFF: no requirement
    std::string File;         // firmware image file name; empty when none
};

struct _USBHEADER_CHANNEL {
    uint8_t LastMode;
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;
    // The program wrote the entry ("Saved"): the shipped file's entries are
    // placeholders, no device's state.
    bool Saved = false;
};

class TConfig : public TTalvXmlBase {
public:
    // Created and loaded by the first call; kept until FreeInstance (the
    // next call loads it again).
    static TConfig* GetInstance();
    static void FreeInstance();

    // Loads the settings file of the running program (GetInstance keeps the
    // process-wide one; tests build their own).
    TConfig();
    ~TConfig() override;

    // Reads every "/Root/COMPONENT" element of this channel and type into a new
    // record (waiting 50 ms after each) and answers every channel read so far.
    // Records stay owned by the store and valid as long as it lives; the
    // component hub changes them in place and writes them back with
    // SaveComponentConfig.
    std::map<int, _COMPONENT_CONF*> GetComponentConfigs(uint8_t channel, uint8_t type);
    void SaveComponentConfig(uint8_t channel, uint8_t type);

    // Null when the file has no "/Root/Kovrastar" or did not load.
    _KOVRASTAR_CONF* GetKovrastarConf() { return KovrastarConf.get(); }
    // A file without a case record takes `record` (the shipped defaults): the
    // store keeps it, and the next SaveKovrastarConf writes it as a new
    // "/Root/Kovrastar" element. Answers the record the store keeps.
    _KOVRASTAR_CONF* AdoptKovrastarConf(std::unique_ptr<_KOVRASTAR_CONF> record);
    // Writes the record back, adding the case record and its mode entries
    // when the file has none.
    void SaveKovrastarConf();

    // Kind 1 to 3: "/Root/Firmware1" to "/Root/Firmware3". The record is
    // overwritten by the next call.
    _FIRMWARE_CHK* GetFirmwareInfo(int kind);

    // The switches' setters answer false when the settings file could not be
    // written (SaveFailure says why): the setting then keeps its earlier value.
    // A value already stored is not written again.
    int GetRazerChromaOnOff();
    [[nodiscard]] bool SetRazerChromaOnOff(int value);
    int GetAutoRun();
    [[nodiscard]] bool SetAutoRun(int value);
    // out[0] = "Sync", out[1] = "Type"; untouched when the channel has no element.
    void GetAutoSync(uint8_t channel, int out[2]);
    void SetAutoSync(uint8_t channel, int sync, int type);
    int GetLastMode();
    [[nodiscard]] bool SetLastMode(int value);
    int GetUsbHeaderS3Off();
    [[nodiscard]] bool SetUsbHeaderS3Off(int value);
    // Which file the last failed save could not write, and why.
    const std::string& SaveFailure() const { return LastSaveFailure; }
    // All zero when the device has no element.
    _USBHEADER_CHANNEL GetUsbHeaderChannel(uint8_t index);
    // colour: 0x00RRGGBB. Marks the entry as saved.
    void SetUsbHeaderChannel(uint8_t index, uint8_t lastMode, int colour);
    // As SetUsbHeaderChannel, but a device without an element gets one, under
    // "/Root/UsbHeader" (added at the end of the root when missing), so every
    // device's state is kept.
    void AddUsbHeaderChannel(uint8_t index, uint8_t lastMode, int colour);

    // The settings file's path.
    const std::string& SettingsPath() const { return Path; }

    // The motherboard channels read at construction, by channel index.
    const std::map<int, _TALV_LED_PROPERTY>& GetLedProperties() const { return LedProperties; }

private:
    void ReadLedProperties();
    void ReadKovrastarConf();
    // Every "/Root/COMPONENT" element whose "Channel" and "Type" match.
    std::vector<pugi::xml_node> ComponentElements(uint8_t channel, uint8_t type) const;
    // The first element from the first match of `path` on whose integer
    // attribute `key` equals `value`.
    pugi::xml_node FindByKey(const char* path, const char* key, int value) const;
    int GetSwitch(const char* path, const char* name) const;
    // Writes the value and saves the file; a value that cannot be saved is put back.
    bool SetSwitch(const char* path, const char* name, int value);
    static _COMPONENT_MODE ReadMode(pugi::xml_node element);
    static void WriteMode(pugi::xml_node element, const _COMPONENT_MODE& mode);

    std::string LastSaveFailure;

    std::string RootDir;
    std::unique_ptr<_KOVRASTAR_CONF> KovrastarConf;
    std::map<int, _COMPONENT_CONF*> ComponentConfs;
    std::map<int, _TALV_LED_PROPERTY> LedProperties;
    _FIRMWARE_CHK FirmwareChk;
    // Every record ever handed out: one replaced in the map may still be held
    // by the component hub, so records live as long as the store.
    std::vector<std::unique_ptr<_COMPONENT_CONF>> Records;
};
