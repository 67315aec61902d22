#pragma once
// TUpdateIni: the update table "UpdateFW.ini" in the program folder, read once
// for the board ("MB_Support", kind 1) or card ("VGA_Support", kind 2) whose
// key it is given: the switches of section "Config" and the section that
// describes that board's or card's firmware set.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Inifile.h"

constexpr int kUpdateKindBoard = 1;
constexpr int kUpdateKindCard = 2;

struct _UPDATE_SWITCHES {
    bool UpdateAP = false;
    bool UpdateData = false;
    bool UpdateLD = false;
};

struct _UPDATE_SECTION {
    bool Enable = false;
    bool DualBios = false;
    uint32_t LdChecksum = 0, LdVersion = 0, LdDate = 0;
    std::string LdFile;
    uint32_t ApChecksum = 0, ApVersion = 0, ApDate = 0;
    std::string ApFile;
    uint32_t DataChecksum = 0;
    std::string DataFile;
    uint32_t DataConfig = 0;
    uint32_t IspChecksum = 0, IspVersion = 0, IspDate = 0;
    std::string IspFile;
};

class TUpdateIni {
public:
    // Made on the first call; later arguments are ignored.
    static TUpdateIni* GetInstance(const std::string& path, int kind, const std::string& key);
    static void FreeInstance();
    virtual ~TUpdateIni();
    TUpdateIni(const TUpdateIni&) = delete;
    TUpdateIni& operator=(const TUpdateIni&) = delete;

    bool IsLoaded() const { return m_bLoaded; }
    // Null when the table did not load.
    const _UPDATE_SWITCHES* GetSwitches() const { return m_bLoaded ? &m_Switches : nullptr; }
    const _UPDATE_SECTION* GetSection() const { return m_bLoaded ? &m_Section : nullptr; }
    bool IsSectionMissing() const { return m_bSectionMissing; }
    int GetKind() const { return m_iKind; }
    const std::string& GetKey() const { return m_Key; }
    const std::string& GetSectionName() const { return m_SectionName; }

private:
    TUpdateIni(const std::string& path, int kind, const std::string& key);
    void ReadSection();

    bool m_bLoaded = false;
    std::string m_Path;
    std::unique_ptr<platform::IniFile> m_Ini;
    _UPDATE_SWITCHES m_Switches;
    _UPDATE_SECTION m_Section;
    int m_iKind = 0;
    std::string m_Key;
    std::string m_SectionName;
    bool m_bSectionMissing = false;
};
