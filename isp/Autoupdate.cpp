#include "isp/Autoupdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "core/Md5.h"
#include "gpu/Videoadapterbuilder.h"
#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Operations.h"
#include "isp/Updateini.h"
#include "platform/Clock.h"
#include "platform/Atomicfile.h"
#include "platform/Paths.h"

namespace {

// The board controller's chip and the cards' chips.
constexpr uint32_t kKnownDeviceIds[] = {0x00012F20, 0x00D482E0, 0x00D48750, 0x00D48510};

constexpr int kStepTries = 21;
constexpr int kQueryTries = 10;
constexpr int kUsbRunWaitMs = 1500;
constexpr uint32_t kReconnectWaitMs = 3000;

ISPLdCMD* Command() { return CurrentIspCommand(); }

void Sync() {
    if (ISPLdCMD* command = Command()) command->SyncPackno();
}

bool RunLdrom(int waitMs) { return Command() != nullptr && Command()->RunLdrom(waitMs); }
bool RunAprom(int waitMs) { return Command() != nullptr && Command()->RunAprom(waitMs); }

void ShowWindow() { TConsole::SetWindowHidden(false); }

const _UPDATE_SWITCHES* Switches() {
    TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    return table->GetSwitches();
}

const _UPDATE_SECTION* Section() {
    TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    return table->IsSectionMissing() ? nullptr : table->GetSection();
}

enum class Area { Aprom, Ldrom, Data };

// Names the image for the operation and asks for it.
bool Select(Area area, const std::string& name) {
    std::string path;
    if (!ResolveTableFile(name, &path)) return false;
    TIspOptions& options = IspOptions();
    switch (area) {
        case Area::Aprom: options.apromFile = path, options.apromRequested = true; break;
        case Area::Ldrom: options.ldromFile = path, options.ldromRequested = true; break;
        case Area::Data: options.dataFile = path, options.dataRequested = true; break;
    }
    return true;
}

// A step that failed because the device went away finds it again before the
// next try: the handle a drop or restart closed stays dead.
void ReconnectIfGone() {
    ISPLdCMD* command = Command();
    if (IspSession().interfaceKind != kIfUsb || command == nullptr) return;
    if (command->IsOpen() && command->SyncPackno()) return;
    ReconnectDevice(kReconnectWaitMs, false);
}

bool Retried(const std::function<bool()>& operation) {
    bool ok = false;
    for (int attempt = 1; attempt <= kStepTries; ++attempt) {
        if (attempt > 1) ReconnectIfGone();
        ok = operation();
        if (ok) break;
        if (attempt < kStepTries) {
            ConsolePrintf("Retry %d/%d\n", attempt, kStepTries - 1);
            platform::SleepMs(100);
        }
    }
    return ok;
}

bool RetriedProgram(Area area, const std::string& name, const std::string& label = "") {
    if (!Select(area, name)) return false;
    switch (area) {
        case Area::Aprom: return Retried([&] { return ProgramAprom(label); });
        case Area::Ldrom: return Retried([] { return ProgramLdrom(); });
        case Area::Data: return Retried([] { return ProgramDataFlash(); });
    }
    return false;
}

bool RetriedConfig(uint32_t config0, uint32_t config1) {
    TIspOptions& options = IspOptions();
    options.config0 = config0;
    options.config1 = config1;
    options.configRequested = true;
    return Retried([] { return ProgramConfig(); });
}

struct ImageCheck {
    const std::string* name;
    uint32_t checksum;
    uint32_t limit;  // the area it goes to
};

void Refuse(const char* format, const std::string& name, uint64_t a, uint64_t b) {
    TConsole::SetTextColor(kIspLightRed);
    ConsolePrintf(format, name.c_str(), static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    TConsole::SetTextColor(kIspWhite);
}

// Every image about to be written, before the chip is switched to its boot
// loader or anything is erased: its size against its area (asked of the file
// system, so a huge file is never read) and a non-zero sum against the file's.
bool CheckImages(std::initializer_list<ImageCheck> images) {
    for (const ImageCheck& image : images) {
        std::string path;
        if (!ResolveTableFile(*image.name, &path)) return false;
        uint64_t size = 0;
        const bool present = ImageFileSize(path, &size);
        if (present && size > image.limit) {
            Refuse("Image too large: %s (%llu bytes, its area holds %llu)\n", *image.name, size, image.limit);
            return false;
        }
        if (image.checksum == 0) continue;
        fileinfo file;
        if (!present || !LoadImageFile(path, &file, image.limit)) {
            ConsolePrintf("Cannot read %s\n", image.name->c_str());
            return false;
        }
        if (file.checksum != image.checksum) {
            Refuse("Checksum mismatch: %s (0x%04llX, expected 0x%04llX)\n", *image.name, file.checksum,
                   image.checksum);
            return false;
        }
    }
    return true;
}

// What a flow's images must fit: the chip's APROM (by its device id) and its
// data flash from the CONFIG1 in force when the data is written.
struct Areas {
    uint32_t aprom = kApromLimit;
    uint32_t data = 0;
};

Areas ChipAreas(const uint32_t* config1Written) {
    Areas areas;
    ISPLdCMD* command = Command();
    if (command == nullptr) return areas;
    command->SyncPackno();
    areas.aprom = ApromLimit(command->GetDeviceId());
    uint8_t config[8];
    uint32_t config1 = 0xFFFFFFFF;
    if (command->ReadConfig(config)) std::memcpy(&config1, config + 4, 4);
    areas.data = DataFlashLimit(config1Written != nullptr ? *config1Written : config1);
    return areas;
}

// A data-flash write keeps a mark in the program's state from before its
// erase until its last packet: a write that was cut off is done again by the
// next run, even when every version is current.
std::string DataMarkPath() {
    const TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    std::string key;
    for (char c : table->GetKey())
        if (std::isalnum(static_cast<unsigned char>(c))) key += c;
    return platform::StateDir() + "/TalvISP/data-" + std::to_string(table->GetKind()) + "-" + key + ".pending";
}

bool DataPending() {
    struct stat info{};
    return ::stat(DataMarkPath().c_str(), &info) == 0;
}

bool WriteDataFlash(const std::string& name) {
    std::string path;
    uint64_t size = 0;
    const std::string mark = DataMarkPath();
    if (ResolveTableFile(name, &path) && ImageFileSize(path, &size)) {
        platform::MakeDirs(platform::StateDir() + "/TalvISP", 0700);
        if (!platform::WriteFileAtomic(mark, name + "\n", 0600))
            ConsolePrintf("Cannot keep the data-flash mark %s\n", mark.c_str());
    }
    if (!RetriedProgram(Area::Data, name)) return false;
    std::remove(mark.c_str());
    return true;
}

void SayUpToDate() { ConsoleWrite("Firmware is up to date: nothing to update\n"); }

void SayStillInBootLoader() {
    TConsole::SetTextColor(kIspLightRed);
    ConsoleWrite("The controller is still in its boot loader: its application does not run\n");
    TConsole::SetTextColor(kIspWhite);
}

// A chip that answers only as the generic boot loader is updated only when
// its device id is known: another maker's chip must not get our images.
bool ConnectedChipKnown() {
    ISPLdCMD* command = Command();
    if (command == nullptr || !command->IsFallbackLoader()) return true;
    command->SyncPackno();
    const uint32_t id = command->GetDeviceId();
    if (IsKnownDeviceId(id)) return true;
    TConsole::SetTextColor(kIspLightRed);
    ConsolePrintf("Unknown device on the generic boot loader (Device ID 0x%08X)\n", id);
    TConsole::SetTextColor(kIspWhite);
    return false;
}

bool Reconnect() { return AutoUsbConnect(true) && ConnectedChipKnown(); }

uint32_t CardConfig1(const _UPDATE_SECTION& section) {
    return section.DataConfig != 0 ? section.DataConfig : kConfig1Default;
}

void ReadRomData() {
    uint8_t rom[8];
    if (ISPLdCMD* command = Command()) command->ReadRomData(rom);
}

}  // namespace

bool IsKnownDeviceId(uint32_t deviceId) {
    return std::find(std::begin(kKnownDeviceIds), std::end(kKnownDeviceIds), deviceId) != std::end(kKnownDeviceIds);
}

std::string GetCardKey() {
    TVideoAdapterBuilder** builder = TVideoAdapterBuilder::GetInstance();
    if (builder == nullptr || *builder == nullptr) {
        ConsoleWrite("Can't Init ADL\n");
        return "";
    }
    IVideoAdapter* adapter = (*builder)->GetActiveAdapter();
    if (adapter == nullptr) {
        ConsoleWrite("Can't find adapter\n");
        return "";
    }
    char key[16];
    std::snprintf(key, sizeof key, "%08X", adapter->GetPciInfo()->Subsystem);
    return key;
}

std::string GetBoardKey(const std::string& modelName) { return MD5ModelKey(modelName); }

bool ResolveTableFile(const std::string& name, std::string* path) {
    namespace fs = std::filesystem;
    std::string native = name;
    std::replace(native.begin(), native.end(), '\\', '/');
    const fs::path relative(native);
    bool inside = !relative.is_absolute() && !relative.has_root_name();
    for (const fs::path& part : relative)
        if (part == "..") inside = false;
    if (inside) {
        std::error_code ec;
        const fs::path folder = fs::weakly_canonical(fs::path(IspOptions().programFolder), ec);
        const fs::path target = fs::weakly_canonical(fs::path(IspOptions().programFolder) / relative, ec);
        // A link inside the folder that points out of it leaves it too.
        const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
        inside = !ec && end == folder.end();
    }
    if (!inside) {
        TConsole::SetTextColor(kIspLightRed);
        ConsolePrintf("File outside the program folder: %s\n", name.c_str());
        TConsole::SetTextColor(kIspWhite);
        return false;
    }
    *path = IspOptions().programFolder + native;
    return true;
}

uint8_t QueryFlashMode() {
    ISPLdCMD* command = Command();
    if (command == nullptr) return 0;
    command->SyncPackno();
    uint32_t mode = 0;
    for (int i = 0; i < kQueryTries; ++i) {
        mode = command->GetFlashMode();
        if (mode == 0x02 || mode == 0x10) return kFlashModeLdrom;
        if (mode == 0x20) return kFlashModeAprom;
        platform::SleepMs(20);
    }
    return static_cast<uint8_t>(mode);
}

uint32_t QueryFeature() {
    ISPLdCMD* command = Command();
    if (command == nullptr) return 0;
    command->SyncPackno();
    uint32_t feature = 0;
    for (int i = 0; i < kQueryTries; ++i) {
        feature = command->GetFeature();
        if ((feature & 0xC0000000u) != 0) break;
        platform::SleepMs(20);
    }
    return feature;
}

bool NeedUpdate(int mode) {
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    ISPLdCMD* command = Command();
    if (switches == nullptr || section == nullptr || command == nullptr) return false;
    uint32_t wantVersion = 0, wantDate = 0;
    if (mode == kFlashModeAprom && switches->UpdateAP) {
        wantVersion = section->ApVersion;
        wantDate = section->ApDate;
    } else if (mode == kFlashModeLdrom && switches->UpdateLD) {
        wantVersion = section->LdVersion;
        wantDate = section->LdDate;
    } else {
        return false;
    }
    uint32_t version = 0;
    for (int pass = 0; pass < kQueryTries; ++pass) {
        command->SyncPackno();
        version = command->GetFwVersion();
        const uint32_t date = command->GetFwRelease();
        if (mode == kFlashModeAprom && IspOptions().force) return true;
        if (wantVersion <= version && wantDate <= date) return false;
    }
    return version != 0;
}

namespace {

// Asked after a run-APROM command. A chip that stayed in its boot loader has no
// application that starts (an unfinished write), and what it answers for the
// version is the boot loader's own: the application is written.
bool ApplicationNeedsUpdate() {
    if (QueryFlashMode() == kFlashModeLdrom) return true;
    return NeedUpdate(kFlashModeAprom);
}

}  // namespace

bool AutoUpdateVga() {
    const int kind = IspSession().interfaceKind;
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if ((kind != kIfAdlLine1 && kind != kIfAdlLine4) || switches == nullptr || section == nullptr) return false;
    const bool updateLd = switches->UpdateLD, updateAp = switches->UpdateAP;

    Sync();
    ReadRomData();
    const uint8_t mode = QueryFlashMode();
    const uint32_t feature = QueryFeature();
    bool ok = false, ldNeed = false, apNeed = false;
    const uint32_t config1 = CardConfig1(*section);
    const Areas areas = ChipAreas(&config1);
    const ImageCheck updater{&section->IspFile, section->IspChecksum, areas.aprom};
    const ImageCheck ldrom{&section->LdFile, section->LdChecksum, kLdromLimit};
    const ImageCheck aprom{&section->ApFile, section->ApChecksum, areas.aprom};
    const ImageCheck data{&section->DataFile, section->DataChecksum, areas.data};

    // The data flash, then the application must be what runs.
    auto finish = [&] {
        if (!WriteDataFlash(section->DataFile)) return false;
        Sync();
        if (QueryFlashMode() != kFlashModeAprom) {
            SayStillInBootLoader();
            return false;
        }
        return true;
    };

    if (mode == kFlashModeAprom && feature == kUpdaterFeature) {
        ok = true;
        ShowWindow();
        if (!CheckImages({ldrom, aprom, data})) return false;
    } else {
        if (mode == kFlashModeLdrom) {
            if (updateLd) ldNeed = NeedUpdate(kFlashModeLdrom);
            if (updateAp && !ldNeed && RunAprom(-1)) {
                platform::SleepMs(100);
                apNeed = ApplicationNeedsUpdate();
                RunLdrom(-1);
                platform::SleepMs(100);
            }
        } else if (mode == kFlashModeAprom) {
            if (updateAp) apNeed = NeedUpdate(kFlashModeAprom);
            if (updateLd && RunLdrom(-1)) {
                platform::SleepMs(100);
                ldNeed = NeedUpdate(kFlashModeLdrom);
                RunAprom(-1);
            }
        }
        Sync();
        const bool ldUpdate = updateLd && ldNeed, apUpdate = updateAp && apNeed;
        if (!ldUpdate && !apUpdate) {
            if (!DataPending()) {
                SayUpToDate();
                return false;
            }
            // A data-flash write that was cut off.
            if (!CheckImages({data})) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(100);
            return finish();
        }

        if (ldUpdate) {
            if (!CheckImages({updater, ldrom, aprom, data})) return false;
            ShowWindow();
            if (QueryFlashMode() == kFlashModeAprom && !RunLdrom(-1)) return false;
            platform::SleepMs(100);
            Sync();
            if (!RetriedProgram(Area::Aprom, section->IspFile, "Update APROM(ISP)")) return false;
            ok = true;
        } else {
            // The application alone.
            if (!CheckImages({aprom, data})) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(200);
            Sync();
            RetriedConfig(kConfig0AfterLdrom, config1);
            platform::SleepMs(100);
            Sync();
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(200);
            Sync();
            platform::SleepMs(100);
            if (!RetriedProgram(Area::Aprom, section->ApFile)) return false;
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(100);
            Sync();
            platform::SleepMs(100);
            RetriedConfig(kConfig0AfterLdrom, config1);
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(100);
            Sync();
            platform::SleepMs(100);
            return finish();
        }
    }

    if (ok) {
        // The boot loader is not rewritten under configuration words that did not take.
        if (!RetriedConfig(kConfig0BeforeLdrom, config1)) return false;
    }
    platform::SleepMs(100);
    Sync();
    RunAprom(-1);
    platform::SleepMs(100);
    Sync();
    if (!RetriedProgram(Area::Ldrom, section->LdFile)) return false;
    RetriedConfig(kConfig0AfterLdrom, config1);
    RunLdrom(-1);
    platform::SleepMs(100);
    Sync();
    if (!RetriedProgram(Area::Aprom, section->ApFile)) return false;
    platform::SleepMs(100);
    Sync();
    RunLdrom(-1);
    platform::SleepMs(100);
    return finish();
}

bool AutoUpdateUsb() {
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if (IspSession().interfaceKind != kIfUsb || switches == nullptr || section == nullptr) return false;
    if (!ConnectedChipKnown()) return false;
    const bool updateLd = switches->UpdateLD, updateAp = switches->UpdateAP;

    Sync();
    ReadRomData();
    const uint8_t mode = QueryFlashMode();
    ConsolePrintf("CurrentFlashMode = %d\n", mode);
    const uint32_t feature = QueryFeature();
    ConsolePrintf("CurrentFeature = %08X\n", feature);
    ConsoleWrite("\n");
    bool ok = false, ldNeed = false, apNeed = false;
    const uint32_t config1 = kConfig1Default;

    // Every image write ends with the chip restarting: connect again after it.
    auto program = [](Area area, const std::string& name, const std::string& label = "") {
        return RetriedProgram(area, name, label) && Reconnect();
    };
    // From the boot loader: the data flash; the chip restarts into its
    // application, which must then be what answers.
    auto finish = [&] {
        platform::SleepMs(100);
        Sync();
        RunLdrom(kUsbRunWaitMs);
        if (!Reconnect()) return false;
        platform::SleepMs(1500);
        Sync();
        if (!WriteDataFlash(section->DataFile)) return false;
        if (!Reconnect() || QueryFlashMode() != kFlashModeAprom) {
            SayStillInBootLoader();
            return false;
        }
        return true;
    };

    if (mode == kFlashModeAprom && feature == kUpdaterFeature) {
        ok = true;
        ShowWindow();
        const Areas areas = ChipAreas(&config1);
        if (!CheckImages({{&section->LdFile, section->LdChecksum, kLdromLimit},
                          {&section->ApFile, section->ApChecksum, areas.aprom},
                          {&section->DataFile, section->DataChecksum, areas.data}}))
            return false;
    } else {
        if (mode == kFlashModeLdrom) {
            if (updateLd) {
                ldNeed = NeedUpdate(kFlashModeLdrom);
                ConsolePrintf("LDROM Need Update ? %s\n", ldNeed ? "true" : "false");
            }
            ConsoleWrite("-----\n");
            if (updateAp && !ldNeed && RunAprom(kUsbRunWaitMs)) {
                if (!Reconnect()) return false;
                platform::SleepMs(100);
                apNeed = ApplicationNeedsUpdate();
                ConsolePrintf("APROM Need Update ? %s\n", apNeed ? "true" : "false");
                RunLdrom(kUsbRunWaitMs);
            }
        } else if (mode == kFlashModeAprom) {
            if (updateAp) apNeed = NeedUpdate(kFlashModeAprom);
            if (updateLd && RunLdrom(kUsbRunWaitMs)) {
                if (!Reconnect()) return false;
                platform::SleepMs(100);
                ldNeed = NeedUpdate(kFlashModeLdrom);
                platform::SleepMs(1500);
                RunAprom(kUsbRunWaitMs);
            }
        }
        if (!Reconnect()) return false;
        Sync();
        const bool ldUpdate = updateLd && ldNeed, apUpdate = updateAp && apNeed;
        if (!ldUpdate && !apUpdate && !DataPending()) {
            SayUpToDate();
            return false;
        }
        // The boot loader's update writes CONFIG1 before the data flash; the
        // application's alone keeps the chip's.
        const Areas areas = ChipAreas(ldUpdate ? &config1 : nullptr);
        const ImageCheck aprom{&section->ApFile, section->ApChecksum, areas.aprom};
        const ImageCheck data{&section->DataFile, section->DataChecksum, areas.data};

        if (ldUpdate) {
            if (!CheckImages({{&section->IspFile, section->IspChecksum, areas.aprom},
                              {&section->LdFile, section->LdChecksum, kLdromLimit},
                              aprom,
                              data}))
                return false;
            ShowWindow();
            if (QueryFlashMode() == kFlashModeAprom) {
                if (!RunLdrom(kUsbRunWaitMs) || !Reconnect()) return false;
            }
            platform::SleepMs(100);
            Sync();
            if (!program(Area::Aprom, section->IspFile, "Update APROM(ISP)")) return false;
            ok = true;
        } else if (apUpdate) {
            if (!CheckImages({aprom, data})) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            RunLdrom(kUsbRunWaitMs);
            if (!Reconnect() || !program(Area::Aprom, section->ApFile)) return false;
        } else {
            // A data-flash write that was cut off.
            if (!CheckImages({data})) return false;
            ShowWindow();
        }
    }

    if (ok) {
        RetriedConfig(kConfig0BeforeLdrom, config1);
        platform::SleepMs(100);
        Sync();
        if (!program(Area::Ldrom, section->LdFile)) return false;

        RunLdrom(kUsbRunWaitMs);
        if (!Reconnect()) return false;
        platform::SleepMs(100);
        Sync();
        if (!RetriedConfig(kConfig0AfterLdrom, config1)) return false;

        platform::SleepMs(100);
        Sync();
        RunLdrom(kUsbRunWaitMs);
        if (!Reconnect() || !program(Area::Aprom, section->ApFile)) return false;
    }
    return finish();
}

int RunAutoUpdate() {
    TIspOptions& options = IspOptions();
    const int kind = IspSession().interfaceKind;
    const std::string table = options.programFolder + "UpdateFW.ini";
    TUpdateIni* ini = nullptr;
    bool ok = false;
    if (kind == kIfAdlLine1 || kind == kIfAdlLine4) {
        ini = TUpdateIni::GetInstance(table, kUpdateKindCard, "0X" + GetCardKey());
        ok = ini->IsLoaded() && !ini->IsSectionMissing() && AutoUpdateVga();
    } else if (kind == kIfUsb) {
        ini = TUpdateIni::GetInstance(table, kUpdateKindBoard, GetBoardKey(options.boardModel));
        ok = ini->IsLoaded() && !ini->IsSectionMissing() && AutoUpdateUsb();
    }
    return ok ? 0 : 1;
}
