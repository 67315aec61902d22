/*
 * Keeps the video-card settings file in one process-wide object: the preferences, the adapter list
 * and one record per adapter section. Construction checks whether the file exists, writes default
 * preferences if it does not, and then reads the preferences back. LoadAdapters then rewrites the
 * list and fills one held record per listed adapter. Callers fetch a record with GetAdapterSetting
 * and write it back through SaveAdapterSetting. Records are owned by unique_ptrs keyed by section
 * name, so a pointer handed out survives later loads. Every write goes through an IniFile batch,
 * and a failure is logged rather than returned.
 */
#include "gpu/Vgaconfig.h"

#include <cstring>
#include <filesystem>
#include <optional>

#include "core/Debugconsole.h"
#include "gpu/Videoadapterbuilder.h"

namespace {

// Created by the first GetInstance and deleted by FreeInstance; later iniPath arguments are
// ignored while it exists.
TVgaConfig* instance = nullptr;

constexpr const char* kPreferences = "Preferences";
constexpr const char* kAdapters = "Adapters";

// The fan curves of a newly seen adapter: profile 0 unset, 1 flat, 2 rising.
constexpr int32_t kDefaultFanCurves[kFanProfiles][kFanCurvePoints][2] = {
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
    {{20, 50}, {20, 50}, {20, 50}, {20, 50}, {20, 50}},
    {{0, 50}, {20, 50}, {30, 70}, {60, 85}, {100, 90}},
};

// Key names per profile and point, e.g. FanSpeedKey(2, 4) is "FanSpeed2_4". The 30 curve keys, 6
// limit keys and 9 fixed keys make up a section's 45.
std::string FanSpeedKey(int profile, int point) {
    return "FanSpeed" + std::to_string(profile) + "_" + std::to_string(point);
}
std::string FanTempKey(int profile, int point) {
    return "FanTemp" + std::to_string(profile) + "_" + std::to_string(point);
}
std::string PowerLimitKey(int profile) { return "PowerLimit" + std::to_string(profile); }
std::string TempLimitKey(int profile) { return "TempLimit" + std::to_string(profile); }

// An empty path is never looked up. The error_code overload makes a filesystem error count as an
// absent file instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

// Bus 3 and UDID "X" give "3_X"; an empty UDID gives "3_".
std::string AdapterSectionName(int32_t bus, const std::string& udid) { return std::to_string(bus) + "_" + udid; }

TVgaConfig* TVgaConfig::GetInstance(const std::string& iniPath) {
    if (instance == nullptr) instance = new TVgaConfig(iniPath);
    return instance;
}

void TVgaConfig::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TVgaConfig::TVgaConfig(const std::string& iniPath) : IniPath(iniPath) {
    std::memcpy(DefaultFanCurves, kDefaultFanCurves, sizeof DefaultFanCurves);
    // Tested before anything opens or writes the file.
    FileExisted = FileExists(IniPath);
    if (!IniPath.empty()) IniFile = std::make_unique<platform::IniFile>(IniPath);
    if (!FileExisted) {
        InitPreferences();
        // FileExisted now tells whether the first write of the defaults succeeded; with an empty
        // path it stays false.
        FileExisted = WritePreferences();
    }
    // Runs in both cases, so keys missing from an existing file fall back to the defaults in
    // ReadPreferences.
    ReadPreferences();
}

void TVgaConfig::InitPreferences() {
    Autorun = 0;
    Minimize = 0;
    AutoApply = 0;
    ActiveAdapter.clear();
}

void TVgaConfig::ReadPreferences() {
    if (!IniFile) return;
    Autorun = IniFile->ReadInteger(kPreferences, "Autorun", 0);
    Minimize = IniFile->ReadInteger(kPreferences, "Minimize", 0);
    AutoApply = IniFile->ReadInteger(kPreferences, "AutoApply", 0);
    ActiveAdapter = IniFile->ReadString(kPreferences, "ActiveAdapter", "");
}

// Each call comes before "&& ok", so every key is still attempted after an earlier failure. The
// batch is committed before UpdateFile.
bool TVgaConfig::WritePreferences() {
    if (!IniFile) return false;
    platform::IniFile::Batch batch(*IniFile);
    bool ok = IniFile->WriteInteger(kPreferences, "Autorun", Autorun);
    ok = IniFile->WriteInteger(kPreferences, "Minimize", Minimize) && ok;
    ok = IniFile->WriteInteger(kPreferences, "AutoApply", AutoApply) && ok;
    ok = IniFile->WriteString(kPreferences, "ActiveAdapter", ActiveAdapter) && ok;
    ok = batch.Commit() && ok;
    ok = IniFile->UpdateFile() && ok;
    if (!ok) ReportWriteFailure();
    return ok;
}

void TVgaConfig::ReportWriteFailure() const {
    TDebugConsole::GetInstance(false)->WriteLine("TVgaConfig", "Unable to write to " + IniPath, LogColour::Red);
}

// Returns true for any non-null list, even when writing failed; only the log shows a refused
// write.
bool TVgaConfig::LoadAdapters(const TAdapterRegInfos* list) {
    if (list == nullptr) return false;

    bool ok = true;
    {
        // The list is saved once, as a whole.
        std::optional<platform::IniFile::Batch> batch;
        // Without a file no batch exists; the check at the commit below keeps it from being
        // dereferenced.
        if (IniFile) {
            batch.emplace(*IniFile);
            ok = IniFile->EraseSection(kAdapters);
        }
        // The sections of this list only: a stale index would name no list entry.
        AdapterSections.clear();
        // The key is the list position, so a null entry leaves a gap: entries 0 and 2 are written
        // when entry 1 is null.
        for (size_t i = 0; i < list->size(); ++i) {
            const TAdapterRegInfo* info = (*list)[i];
            if (info == nullptr) continue;
            std::string name = AdapterSectionName(info->Bus, info->UDID);
            if (IniFile) ok = IniFile->WriteString(kAdapters, std::to_string(i), name) && ok;
            // Two entries with the same Bus and UDID get the same name and therefore share one
            // record.
            AdapterSections[static_cast<int32_t>(i)] = name;
        }
        if (IniFile) ok = batch->Commit() && IniFile->UpdateFile() && ok;
    }
    if (!ok) ReportWriteFailure();

    for (const auto& [index, name] : AdapterSections) {
        // Only indices of non-null entries were stored, so this dereference always finds an entry.
        const TAdapterRegInfo& info = *(*list)[static_cast<size_t>(index)];
        // A record once handed out stays valid: it is refilled, never replaced.
        auto& slot = AdapterSettings[name];
        if (!slot) slot = std::make_unique<TCfgAdapterSetting>();
        TCfgAdapterSetting* held = slot.get();
        *held = TCfgAdapterSetting{};
        if (IniFile && IniFile->SectionExists(name)) {
            ReadSetting(name, held);
            // A section that lost its identity keys would otherwise be saved as
            // "-1_..." or "<bus>_" beside its own, at every start: it names this
            // adapter, so take them from the adapter.
            if (held->Bus < 0) held->Bus = info.Bus;
            if (held->UDID.empty()) held->UDID = info.UDID;
        } else {
            // The name SaveAdapterSetting derives from the new record equals this one, so it finds
            // this same record, copies nothing and writes the section.
            NewSetting(info, held);
            SaveAdapterSetting(held);
        }
    }
    return true;
}

// A newly seen adapter gets tweaker mode 1, -1 for its user clocks, voltages, fan mode and every
// limit, and the default fan curves.
void TVgaConfig::NewSetting(const TAdapterRegInfo& info, TCfgAdapterSetting* setting) const {
    setting->Bus = info.Bus;
    setting->UDID = info.UDID;
    setting->AdapterName = info.Name;
    setting->TweakerMode = 1;
    setting->UserGpuClock = -1;
    setting->UserGpuVoltage = -1;
    setting->UserMemClock = -1;
    setting->UserMemVoltage = -1;
    setting->FanMode = -1;
    std::memcpy(setting->FanCurve, DefaultFanCurves, sizeof setting->FanCurve);
    for (auto& limits : setting->ProfileLimits) limits[0] = limits[1] = -1;
}

// Needs IniFile to be non-null, which its caller checks. A missing key reads as -1, or as 1 for
// TweakerMode, and as an empty string for text, which is why LoadAdapters repairs Bus and UDID.
void TVgaConfig::ReadSetting(const std::string& section, TCfgAdapterSetting* setting) {
    platform::IniFile& ini = *IniFile;
    setting->Bus = ini.ReadInteger(section, "Bus", -1);
    setting->UDID = ini.ReadString(section, "UDID", "");
    setting->AdapterName = ini.ReadString(section, "AdapterName", "");
    setting->TweakerMode = ini.ReadInteger(section, "TweakerMode", 1);
    setting->UserGpuClock = ini.ReadInteger(section, "UserGpuClock", -1);
    setting->UserGpuVoltage = ini.ReadInteger(section, "UserGpuVoltage", -1);
    setting->UserMemClock = ini.ReadInteger(section, "UserMemClock", -1);
    setting->UserMemVoltage = ini.ReadInteger(section, "UserMemVoltage", -1);
    setting->FanMode = ini.ReadInteger(section, "FanMode", -1);
    for (int p = 0; p < kFanProfiles; ++p) {
        for (int k = 0; k < kFanCurvePoints; ++k) {
            setting->FanCurve[p][k][0] = ini.ReadInteger(section, FanSpeedKey(p, k), -1);
            setting->FanCurve[p][k][1] = ini.ReadInteger(section, FanTempKey(p, k), -1);
        }
        setting->ProfileLimits[p][0] = ini.ReadInteger(section, PowerLimitKey(p), -1);
        setting->ProfileLimits[p][1] = ini.ReadInteger(section, TempLimitKey(p), -1);
    }
}

// Needs IniFile to be non-null. Failures accumulate in ok without cutting the writes short.
bool TVgaConfig::WriteSetting(const std::string& section, const TCfgAdapterSetting& setting) {
    platform::IniFile& ini = *IniFile;
    // The 45 keys are saved once, as a whole section.
    platform::IniFile::Batch batch(ini);
    bool ok = true;
    auto integer = [&](const std::string& key, int32_t value) { ok = ini.WriteInteger(section, key, value) && ok; };
    auto text = [&](const std::string& key, const std::string& value) {
        ok = ini.WriteString(section, key, value) && ok;
    };
    integer("Bus", setting.Bus);
    text("UDID", setting.UDID);
    text("AdapterName", setting.AdapterName);
    integer("TweakerMode", setting.TweakerMode);
    integer("UserGpuClock", setting.UserGpuClock);
    integer("UserGpuVoltage", setting.UserGpuVoltage);
    integer("UserMemClock", setting.UserMemClock);
    integer("UserMemVoltage", setting.UserMemVoltage);
    integer("FanMode", setting.FanMode);
    for (int p = 0; p < kFanProfiles; ++p) {
        for (int k = 0; k < kFanCurvePoints; ++k) {
            integer(FanSpeedKey(p, k), setting.FanCurve[p][k][0]);
            integer(FanTempKey(p, k), setting.FanCurve[p][k][1]);
        }
        integer(PowerLimitKey(p), setting.ProfileLimits[p][0]);
        integer(TempLimitKey(p), setting.ProfileLimits[p][1]);
    }
    ok = batch.Commit() && ok;
    // UpdateFile runs even when the commit failed.
    return ini.UpdateFile() && ok;
}

// The lookup is exact and case-sensitive; a section that LoadAdapters never filled returns null.
TCfgAdapterSetting* TVgaConfig::GetAdapterSetting(const std::string& sectionName) {
    auto it = AdapterSettings.find(sectionName);
    return it == AdapterSettings.end() ? nullptr : it->second.get();
}

void TVgaConfig::SaveAdapterSetting(const TCfgAdapterSetting* setting) {
    if (setting == nullptr) return;
    // The section comes from the record's own Bus and UDID. Changing either one saves under a new
    // section and leaves the old section in the file.
    std::string name = AdapterSectionName(setting->Bus, setting->UDID);
    auto& held = AdapterSettings[name];
    if (!held) held = std::make_unique<TCfgAdapterSetting>();
    // A record not held here is copied into the held one, so the caller's object is never kept.
    if (held.get() != setting) *held = *setting;
    if (IniFile && !WriteSetting(name, *held)) ReportWriteFailure();
}
