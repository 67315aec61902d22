/*
 * Reads the update table once into a process-wide instance: the Config switches, then the name of
 * the firmware section looked up by key under MB_Support or VGA_Support, then that section's
 * fields. GetInstance makes it on the first call; FreeInstance deletes it, after which the next
 * GetInstance builds a new one from its own arguments.
 */
#include "isp/Updateini.h"

#include <sys/stat.h>

namespace {

TUpdateIni* g_instance = nullptr;

bool FileExists(const std::string& path) {
    struct stat info{};
    // Only an existing regular file counts as loaded; a folder of that name does not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

TUpdateIni* TUpdateIni::GetInstance(const std::string& path, int kind, const std::string& key) {
    if (g_instance == nullptr) g_instance = new TUpdateIni(path, kind, key);
    return g_instance;
}

void TUpdateIni::FreeInstance() {
    delete g_instance;
    g_instance = nullptr;
}

TUpdateIni::~TUpdateIni() = default;

TUpdateIni::TUpdateIni(const std::string& path, int kind, const std::string& key)
    : m_Path(path), m_iKind(kind), m_Key(key) {
    m_bLoaded = FileExists(path);
    // The file object is made even when the file is absent, but then nothing is read from it.
    m_Ini = std::make_unique<platform::IniFile>(path);
    if (!m_bLoaded) return;
    m_Switches.UpdateAP = m_Ini->ReadInteger("Config", "UpdateAP", 0) != 0;
    m_Switches.UpdateData = m_Ini->ReadInteger("Config", "UpdateData", 0) != 0;
    m_Switches.UpdateLD = m_Ini->ReadInteger("Config", "UpdateLD", 0) != 0;
    // Any kind other than kUpdateKindBoard looks in VGA_Support.
    m_SectionName = m_Ini->ReadString(kind == kUpdateKindBoard ? "MB_Support" : "VGA_Support", key, "");
    // An empty name, or one that names no section, leaves every section field at its default and
    // sets the missing flag.
    if (!m_SectionName.empty() && m_Ini->SectionExists(m_SectionName))
        ReadSection();
    else
        m_bSectionMissing = true;
}

void TUpdateIni::ReadSection() {
    platform::IniFile& ini = *m_Ini;
    const std::string& s = m_SectionName;
    // Missing keys read as 0 or an empty string; each integer is cast to uint32_t, so a negative
    // value wraps.
    auto number = [&](const char* key) { return static_cast<uint32_t>(ini.ReadInteger(s, key, 0)); };
    auto text = [&](const char* key) { return ini.ReadString(s, key, ""); };
    _UPDATE_SECTION& r = m_Section;
    r.Enable = number("Enable") != 0;
    r.DualBios = number("DualBios") != 0;
    r.LdChecksum = number("LD_CKSUM");
    r.LdVersion = number("LD_VER");
    r.LdDate = number("LD_DATE");
    r.LdFile = text("LD_FILE");
    r.ApChecksum = number("AP_CKSUM");
    r.ApVersion = number("AP_VER");
    r.ApDate = number("AP_DATE");
    r.ApFile = text("AP_FILE");
    r.DataChecksum = number("DATA_CKSUM");
    r.DataFile = text("DATA_FILE");
    r.DataConfig = number("DATA_CFG");
    r.IspChecksum = number("ISP_CKSUM");
    r.IspVersion = number("ISP_VER");
    r.IspDate = number("ISP_DATE");
    r.IspFile = text("ISP_FILE");
}
