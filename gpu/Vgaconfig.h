#pragma once
// The video-card settings file "TalvISP.ini": program-wide preferences, the
// list of the adapters the last enumeration found, and one section per adapter
// ("<bus>_<UDID>") with its user clocks and voltages, fan mode, three fan
// curves and three pairs of power and temperature limits (-1: not set).
//
// One object per process: the first GetInstance fixes the path, later callers
// pass an empty one. A write the file refuses is logged and the object goes on
// with what it holds; nothing here fails its caller. An object made with an
// empty path keeps its records in memory only and never touches a file.
// Each section is written as a whole and saved once (the preferences, the
// adapter list, a card's 45 keys), giving the file that key-by-key writes give.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Inifile.h"

struct TAdapterRegInfo;
using TAdapterRegInfos = std::vector<TAdapterRegInfo*>;

constexpr int kFanProfiles = 3;
constexpr int kFanCurvePoints = 5;

struct TCfgAdapterSetting {
    int32_t Bus = 0;
    std::string UDID;
    std::string AdapterName;
    int32_t TweakerMode = 0;
    int32_t UserGpuClock = 0;
    int32_t UserGpuVoltage = 0;
    int32_t UserMemClock = 0;
    int32_t UserMemVoltage = 0;
    int32_t FanMode = 0;
    int32_t FanCurve[kFanProfiles][kFanCurvePoints][2]{};  // fan speed, temperature
    int32_t ProfileLimits[kFanProfiles][2]{};              // power limit, temperature limit
};

// List index -> section name of the adapter at that index.
using TCfgAdapterUDID = std::map<int32_t, std::string>;
// Section name (case-sensitive) -> record.
using TCfgAdapterSettings = std::map<std::string, std::unique_ptr<TCfgAdapterSetting>>;

// "<bus>_<UDID>", the name of an adapter's section.
std::string AdapterSectionName(int32_t bus, const std::string& udid);

class TVgaConfig {
public:
    // The process-wide object; the first call creates it on iniPath. Not guarded:
    // the first call must complete before another thread calls.
    static TVgaConfig* GetInstance(const std::string& iniPath);
    // Deletes the object; the next GetInstance creates it on its own path.
    static void FreeInstance();

    TVgaConfig(const TVgaConfig&) = delete;
    TVgaConfig& operator=(const TVgaConfig&) = delete;

    // Rewrites "Adapters" from the list and makes sure a record is held for every
    // listed adapter: read from its section, or created with the values of a
    // newly seen adapter and written. False, doing nothing, for a null list.
    bool LoadAdapters(const TAdapterRegInfos* list);
    // The held record of a section; null when none is held. Callers change it in
    // place and pass it back to SaveAdapterSetting.
    TCfgAdapterSetting* GetAdapterSetting(const std::string& sectionName);
    // Stores the record under the section named by its Bus and UDID and writes
    // all its keys. A null record is ignored.
    void SaveAdapterSetting(const TCfgAdapterSetting* setting);

    const std::string& GetIniPath() const { return IniPath; }
    bool GetFileExisted() const { return FileExisted; }
    int32_t GetAutorun() const { return Autorun; }
    int32_t GetMinimize() const { return Minimize; }
    int32_t GetAutoApply() const { return AutoApply; }
    const std::string& GetActiveAdapter() const { return ActiveAdapter; }

private:
    explicit TVgaConfig(const std::string& iniPath);

    void InitPreferences();
    void ReadPreferences();
    bool WritePreferences();
    void ReadSetting(const std::string& section, TCfgAdapterSetting* setting);
    bool WriteSetting(const std::string& section, const TCfgAdapterSetting& setting);
    // The record a newly seen adapter gets.
    void NewSetting(const TAdapterRegInfo& info, TCfgAdapterSetting* setting) const;
    // Logs a write the file refused; the caller goes on.
    void ReportWriteFailure() const;

    bool FileExisted = false;
    std::string IniPath;
    std::unique_ptr<platform::IniFile> IniFile;  // null for an empty path
    int32_t DefaultFanCurves[kFanProfiles][kFanCurvePoints][2]{};
    int32_t Autorun = 0;
    int32_t Minimize = 0;
    int32_t AutoApply = 0;
    std::string ActiveAdapter;
    TCfgAdapterUDID AdapterSections;
    TCfgAdapterSettings AdapterSettings;
};
