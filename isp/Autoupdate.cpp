#include "isp/Autoupdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "core/Md5.h"
#include "gpu/Videoadapterbuilder.h"
#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Operations.h"
#include "isp/Updateini.h"
#include "isp/Updatemark.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// The board controller's chip and the cards' chips.
constexpr uint32_t kKnownDeviceIds[] = {0x00012F20, 0x00D482E0, 0x00D48750, 0x00D48510};

constexpr int kStepTries = 21;
constexpr int kQueryTries = 10;
constexpr int kUsbRunWaitMs = 1500;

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

// The chip still answering, or found again by a full search after a drop or
// restart (the handle those closed stays dead); false when the search found
// nothing.
bool FoundAgain() {
    ISPLdCMD* command = Command();
    if (IspSession().interfaceKind != kIfUsb || command == nullptr) return true;
    if (command->IsOpen() && command->SyncPackno()) return true;
    return ReconnectDevice(kReenumerationWaitMs, false);
}

// Why a flow gives up on a controller that is really gone.
std::string GoneWhy() {
    return "a " + std::to_string(kReenumerationWaitMs / 1000) + " s search found nothing";
}

bool DeviceGone() {
    ISPLdCMD* command = Command();
    return IspSession().interfaceKind == kIfUsb && (command == nullptr || !command->IsOpen());
}

// Each try first finds a device that went away (between two steps as well as
// within one); one that a full search does not find is given up at once. The
// last failure ends with a line of its own.
bool Retried(const std::string& label, const std::function<bool()>& operation) {
    for (int attempt = 1; attempt <= kStepTries; ++attempt) {
        if (!FoundAgain()) {
            ShowResult(label, "Fail: the controller is gone: " + GoneWhy(), kIspLightRed);
            return false;
        }
        if (operation()) return true;
        if (attempt < kStepTries) {
            ConsolePrintf("Retry %d/%d\n", attempt, kStepTries - 1);
            platform::SleepMs(100);
        }
    }
    ShowResult(label, DeviceGone() ? "Fail: the controller is gone" : "Fail", kIspLightRed);
    return false;
}

// What the chip holds after the last write that ended, for the closing line
// of a flow that stops: empty while nothing was written.
std::string g_left;

// A write that did not end: what came before it still holds, as far as it
// did not reach (all of it when the write never began).
void Unfinished(const std::string& what, bool began) {
    g_left += (g_left.empty() ? "the write of " : "; the write of ") + what +
              (began ? " did not finish" : " did not begin");
}

// A write's tries, and whether any of them began erasing.
bool RetriedWrite(const std::string& label, const std::function<bool()>& write, bool* began) {
    *began = false;
    return Retried(label, [&] {
        const bool ok = write();
        *began = *began || LastWriteBegan();
        return ok;
    });
}

bool RetriedProgram(Area area, const std::string& name, const std::string& label = "") {
    if (!Select(area, name)) return false;
    bool ok = false, began = false;
    switch (area) {
        case Area::Aprom:
            ok = RetriedWrite(label.empty() ? "Update APROM" : label, [&] { return ProgramAprom(label); }, &began);
            if (ok)
                g_left = label.empty() ? "its application is written, its data flash is not"
                                       : "it runs the updater: its application is gone";
            else
                Unfinished(label.empty() ? "its application" : "the updater", began);
            break;
        case Area::Ldrom:
            // Its configuration words, written before, start the boot loader now.
            ok = RetriedWrite("Update LDROM", [] { return ProgramLdrom(); }, &began);
            if (ok)
                g_left = "its boot loader is written; it runs its boot loader: its application is gone";
            else
                Unfinished("its boot loader", began);
            break;
        case Area::Data:
            ok = RetriedWrite("Update Data", [] { return ProgramDataFlash(); }, &began);
            break;
    }
    return ok;
}

bool RetriedConfig(uint32_t config0, uint32_t config1) {
    TIspOptions& options = IspOptions();
    options.config0 = config0;
    options.config1 = config1;
    options.configRequested = true;
    return Retried("Update CONFIG", [] { return ProgramConfig(); });
}

struct ImageCheck {
    const std::string* name;
    uint32_t checksum;
    uint32_t limit;       // the area it goes to
    std::string refusal;  // why the area can take nothing: the whole line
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
        if (!image.refusal.empty()) {
            TConsole::SetTextColor(kIspLightRed);
            ConsoleWrite(image.refusal + "\n");
            TConsole::SetTextColor(kIspWhite);
            return false;
        }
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

struct ConfigWords {
    uint32_t config0 = 0, config1 = 0;
};

// The configuration words as the running image answers them.
std::optional<ConfigWords> ReadConfigWords() {
    ISPLdCMD* command = Command();
    if (command == nullptr) return std::nullopt;
    command->SyncPackno();
    uint8_t config[8];
    if (!command->ReadConfig(config)) return std::nullopt;
    ConfigWords words;
    std::memcpy(&words.config0, config, 4);
    std::memcpy(&words.config1, config + 4, 4);
    return words;
}

// What a flow's images must fit: the chip's APROM (by its device id) and its
// data flash from the configuration in force when the data is written: the
// one the flow writes, else the chip's (from the running image, or as its
// boot loader answered it before); unknown when neither answered.
struct Areas {
    uint32_t aprom = kApromLimit;
    std::optional<ConfigWords> config;
};

Areas ChipAreas(const ConfigWords* written, std::optional<ConfigWords> loaderConfig = std::nullopt) {
    Areas areas;
    ISPLdCMD* command = Command();
    if (command == nullptr) return areas;
    command->SyncPackno();
    areas.aprom = ApromLimit(command->GetDeviceId());
    areas.config = ReadConfigWords();
    if (!areas.config) areas.config = loaderConfig;
    if (written != nullptr) areas.config = *written;
    return areas;
}

// The data image's check: refused before anything is written when the chip
// cannot take it (its data flash off, or its size not known).
ImageCheck DataCheck(const _UPDATE_SECTION& section, const Areas& areas) {
    ImageCheck check{&section.DataFile, section.DataChecksum, 0, {}};
    const char* name = section.DataFile.c_str();
    char line[256];
    const std::optional<uint32_t> limit = areas.config ? DataFlashLimit(areas.config->config1) : std::nullopt;
    if (!areas.config) {
        std::snprintf(line, sizeof line,
                      "Data flash size unknown: the controller did not answer the CONFIG1 read, so %s cannot be "
                      "checked; nothing was written",
                      name);
    } else if (!limit) {
        std::snprintf(line, sizeof line,
                      "Data flash size unknown: CONFIG1 0x%08X puts its start at or past the flash end, so %s "
                      "cannot be checked; nothing was written",
                      areas.config->config1, name);
    } else if ((areas.config->config0 & kConfig0DataFlashOff) != 0) {
        std::snprintf(line, sizeof line,
                      "Data flash off: CONFIG0 0x%08X has its data-flash-enable bit off, so the controller cannot "
                      "take %s; nothing was written",
                      areas.config->config0, name);
    } else {
        check.limit = *limit;
        return check;
    }
    check.refusal = line;
    return check;
}

// The mark of this chip's update (isp/Updatemark).
TUpdateMark Mark() {
    const TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    std::string key;
    for (char c : table->GetKey())
        if (std::isalnum(static_cast<unsigned char>(c))) key += c;
    return TUpdateMark("TalvISP-update-" + std::to_string(table->GetKind()) + "-" + key + ".pending");
}

// A mark that cannot be read counts as there: the flow goes on to make it,
// which stops the run before any write, saying why.
TUpdateMark::State Pending() {
    const TUpdateMark::State state = Mark().Read();
    return state == TUpdateMark::State::Unusable ? TUpdateMark::State::Present : state;
}
bool UpdatePending() { return Pending() != TUpdateMark::State::Absent; }

void SayRed(const std::string& line) {
    TConsole::SetTextColor(kIspLightRed);
    ConsoleWrite(line + "\n");
    TConsole::SetTextColor(kIspWhite);
}

bool MarkUpdateUnderWay() {
    TUpdateMark mark = Mark();
    if (mark.Make()) return true;
    SayRed("Cannot keep the mark of the update (" + mark.Problem() + "): nothing was written");
    return false;
}

bool ClearUpdateMark() {
    TUpdateMark mark = Mark();
    if (mark.Clear()) return true;
    SayRed("Cannot clear the mark of the update (" + mark.Problem() + ")");
    return false;
}

// The data flash from the boot loader; the update stays under way until the
// chip is found running its application.
bool WriteDataFlash(const std::string& name) {
    if (!RetriedProgram(Area::Data, name)) return false;
    g_left.clear();
    // Not noted, the mark leaves the data flash to be written again: only slower.
    TUpdateMark mark = Mark();
    if (!mark.MakeWritten()) SayRed("Cannot note the end of the writes in the mark of the update (" + mark.Problem() + ")");
    return true;
}

// The chip runs its application again: the update is over.
bool Finished() {
    g_left.clear();
    return ClearUpdateMark();
}

void SayUpToDate() { ConsoleWrite("Firmware is up to date: nothing to update\n"); }

// Where a chip that was found is, when that is not where the flow needs it.
void SayWhereItIs(FlashMode mode) {
    switch (mode) {
        case FlashMode::Ldrom: SayRed("The controller is still in its boot loader: its application does not run"); break;
        case FlashMode::Aprom:
            SayRed("The controller does not switch to its boot loader: it keeps running its application");
            break;
        case FlashMode::Unknown: SayRed("The controller does not answer the flash-mode query"); break;
    }
}

// The closing line of a flow that stopped after it had written something.
bool Stopped() {
    if (!g_left.empty()) SayRed("Update stopped before its end: " + g_left + ". Run the update again");
    g_left.clear();
    return false;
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

// After a run command: a chip not back within the window ends the flow,
// saying so; one slow to come back is found by the next run.
bool Reconnect() {
    if (AutoUsbConnect(true)) return ConnectedChipKnown();
    SayRed("The controller did not come back after its restart: " + GoneWhy() +
           (g_left.empty() ? ". Run the update again once it is back" : ""));
    return false;
}

// The chip restarted after a write: found again here, or by the next step,
// whose tries look for it again. Only a chip that must not be written stops
// the flow here.
bool FindAfterWrite() {
    if (!AutoUsbConnect(true, false)) return true;
    return ConnectedChipKnown();
}

// Which image the chip runs once it answers: one that drops, or is still
// restarting, is looked for again within the step's tries; one still there
// that names no mode is not asked again. Unknown (and said) when it is gone
// or names no mode.
FlashMode Where() {
    for (int attempt = 1; attempt <= kStepTries; ++attempt) {
        if (!FoundAgain()) {
            SayRed("The controller is gone: " + GoneWhy());
            return FlashMode::Unknown;
        }
        const FlashMode mode = QueryFlashMode();
        if (mode != FlashMode::Unknown) return mode;
        if (!DeviceGone()) break;
    }
    SayWhereItIs(FlashMode::Unknown);
    return FlashMode::Unknown;
}

// The chip brought to `target` by its run command and found there again. An
// application that answers from where it was after the command ignores it:
// the flow gives up at once, saying so.
bool Bring(FlashMode target) {
    FlashMode mode = Where();
    if (mode == target) return true;
    if (mode == FlashMode::Unknown) return false;
    if (target == FlashMode::Ldrom)
        RunLdrom(kUsbRunWaitMs);
    else
        RunAprom(kUsbRunWaitMs);
    if (!Reconnect()) return false;
    mode = Where();
    if (mode == target) return true;
    if (mode != FlashMode::Unknown) SayWhereItIs(mode);
    return false;
}

// From the boot loader: an update cut off between the boot loader's two
// configuration writes left CONFIG0 starting the boot loader; it is set back,
// CONFIG1 kept.
bool ConfigBootsApplication() {
    const std::optional<ConfigWords> words = ReadConfigWords();
    if (!words || (words->config0 & kConfig0BootsLoader) == 0) return true;
    return RetriedConfig(kConfig0AfterLdrom, words->config1);
}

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

FlashMode QueryFlashMode() {
    ISPLdCMD* command = Command();
    if (command == nullptr) return FlashMode::Unknown;
    command->SyncPackno();
    for (int i = 0; i < kQueryTries; ++i) {
        const uint32_t mode = command->GetFlashMode();
        if (RunsBootLoader(mode)) return FlashMode::Ldrom;
        if (RunsApplication(mode)) return FlashMode::Aprom;
        platform::SleepMs(20);
    }
    return FlashMode::Unknown;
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

bool NeedUpdate(FlashMode mode) {
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    ISPLdCMD* command = Command();
    if (switches == nullptr || section == nullptr || command == nullptr) return false;
    uint32_t wantVersion = 0, wantDate = 0;
    if (mode == FlashMode::Aprom && switches->UpdateAP) {
        wantVersion = section->ApVersion;
        wantDate = section->ApDate;
    } else if (mode == FlashMode::Ldrom && switches->UpdateLD) {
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
        if (mode == FlashMode::Aprom && IspOptions().force) return true;
        if (wantVersion <= version && wantDate <= date) return false;
    }
    return version != 0;
}

namespace {

// Asked after a run-APROM command, of the chip found in `now`. A chip that
// stayed in its boot loader has no application that starts (an unfinished
// write), and what it answers for the version is the boot loader's own: the
// application is written.
bool ApplicationNeedsUpdate(FlashMode now) {
    if (now == FlashMode::Ldrom) return true;
    return NeedUpdate(FlashMode::Aprom);
}

}  // namespace

namespace {

bool CardFlow() {
    const int kind = IspSession().interfaceKind;
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if ((kind != kIfAdlLine1 && kind != kIfAdlLine4) || switches == nullptr || section == nullptr) return false;
    const bool updateLd = switches->UpdateLD, updateAp = switches->UpdateAP;

    Sync();
    ReadRomData();
    const FlashMode mode = QueryFlashMode();
    const uint32_t feature = QueryFeature();
    bool ok = false, ldNeed = false, apNeed = false;
    const uint32_t config1 = CardConfig1(*section);
    const ConfigWords written{kConfig0AfterLdrom, config1};
    const Areas areas = ChipAreas(&written);
    const ImageCheck updater{&section->IspFile, section->IspChecksum, areas.aprom, {}};
    const ImageCheck ldrom{&section->LdFile, section->LdChecksum, kLdromLimit, {}};
    const ImageCheck aprom{&section->ApFile, section->ApChecksum, areas.aprom, {}};
    const ImageCheck data = DataCheck(*section, areas);

    // The data flash, then the application must be what runs.
    auto finish = [&] {
        if (!WriteDataFlash(section->DataFile)) return false;
        Sync();
        const FlashMode now = QueryFlashMode();
        if (now != FlashMode::Aprom) {
            SayWhereItIs(now);
            return false;
        }
        return Finished();
    };

    if (mode == FlashMode::Aprom && feature == kUpdaterFeature) {
        ok = true;
        ShowWindow();
        if (!CheckImages({ldrom, aprom, data}) || !MarkUpdateUnderWay()) return false;
    } else {
        if (mode == FlashMode::Ldrom) {
            if (updateLd) ldNeed = NeedUpdate(FlashMode::Ldrom);
            if (updateAp && !ldNeed && RunAprom(-1)) {
                platform::SleepMs(100);
                apNeed = ApplicationNeedsUpdate(QueryFlashMode());
                RunLdrom(-1);
                platform::SleepMs(100);
            }
        } else if (mode == FlashMode::Aprom) {
            if (updateAp) apNeed = NeedUpdate(FlashMode::Aprom);
            if (updateLd && RunLdrom(-1)) {
                platform::SleepMs(100);
                ldNeed = NeedUpdate(FlashMode::Ldrom);
                RunAprom(-1);
            }
        }
        Sync();
        const bool ldUpdate = updateLd && ldNeed, apUpdate = updateAp && apNeed;
        if (!ldUpdate && !apUpdate) {
            if (!UpdatePending()) {
                SayUpToDate();
                return false;
            }
            // An update that was cut off.
            if (!CheckImages({data}) || !MarkUpdateUnderWay()) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(100);
            return finish();
        }

        if (ldUpdate) {
            if (!CheckImages({updater, ldrom, aprom, data}) || !MarkUpdateUnderWay()) return false;
            ShowWindow();
            if (QueryFlashMode() == FlashMode::Aprom && !RunLdrom(-1)) return false;
            platform::SleepMs(100);
            Sync();
            if (!RetriedProgram(Area::Aprom, section->IspFile, "Update APROM(ISP)")) return false;
            ok = true;
        } else {
            // The application alone.
            if (!CheckImages({aprom, data}) || !MarkUpdateUnderWay()) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            RunLdrom(-1);
            platform::SleepMs(200);
            Sync();
            if (!RetriedConfig(kConfig0AfterLdrom, config1)) return false;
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
            if (!RetriedConfig(kConfig0AfterLdrom, config1)) return false;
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
    if (!RetriedConfig(kConfig0AfterLdrom, config1)) return false;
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

}  // namespace

bool AutoUpdateVga() {
    g_left.clear();
    return CardFlow() || Stopped();
}

namespace {

bool BoardFlow() {
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if (IspSession().interfaceKind != kIfUsb || switches == nullptr || section == nullptr) return false;
    if (!ConnectedChipKnown()) return false;
    const bool updateLd = switches->UpdateLD, updateAp = switches->UpdateAP;

    Sync();
    ReadRomData();
    FlashMode mode = QueryFlashMode();
    ConsolePrintf("CurrentFlashMode = %d\n", static_cast<int>(mode));
    // A chip that dropped as soon as it was found is looked for again.
    if (mode == FlashMode::Unknown && (mode = Where()) == FlashMode::Unknown) return false;
    const uint32_t feature = QueryFeature();
    ConsolePrintf("CurrentFeature = %08X\n", feature);
    ConsoleWrite("\n");
    bool ok = false, ldNeed = false, apNeed = false;
    const uint32_t config1 = kConfig1Default;
    // What the boot loader's update writes.
    const ConfigWords written{kConfig0AfterLdrom, config1};
    // The words as the boot loader answers them, for an application that does not.
    std::optional<ConfigWords> loaderConfig;

    // Every image write ends with the chip restarting: find it again.
    auto program = [](Area area, const std::string& name, const std::string& label = "") {
        return RetriedProgram(area, name, label) && FindAfterWrite();
    };
    // From the boot loader: what is left of the configuration, the data
    // flash; the chip restarts into its application, which must then be what
    // answers.
    auto finish = [&] {
        platform::SleepMs(100);
        if (!Bring(FlashMode::Ldrom)) return false;
        platform::SleepMs(1500);
        Sync();
        if (!ConfigBootsApplication() || !WriteDataFlash(section->DataFile)) return false;
        // One slow to come back gets the window of a next step as well.
        if ((!AutoUsbConnect(true, false) && !FoundAgain()) || !ConnectedChipKnown()) {
            SayRed("The controller did not come back after its last restart: its firmware is written, "
                   "which image it runs is not known");
            return false;
        }
        const FlashMode now = Where();
        if (now != FlashMode::Aprom) {
            if (now != FlashMode::Unknown) SayWhereItIs(now);
            return false;
        }
        return Finished();
    };

    if (mode == FlashMode::Aprom && feature == kUpdaterFeature) {
        ok = true;
        ShowWindow();
        const Areas areas = ChipAreas(&written);
        if (!CheckImages({{&section->LdFile, section->LdChecksum, kLdromLimit, {}},
                          {&section->ApFile, section->ApChecksum, areas.aprom, {}},
                          DataCheck(*section, areas)}) ||
            !MarkUpdateUnderWay())
            return false;
    } else {
        if (mode == FlashMode::Ldrom) {
            loaderConfig = ReadConfigWords();
            if (updateLd) {
                ldNeed = NeedUpdate(FlashMode::Ldrom);
                ConsolePrintf("LDROM Need Update ? %s\n", ldNeed ? "true" : "false");
            }
            ConsoleWrite("-----\n");
            if (updateAp && !ldNeed && RunAprom(kUsbRunWaitMs)) {
                if (!Reconnect()) return false;
                platform::SleepMs(100);
                const FlashMode now = Where();
                if (now == FlashMode::Unknown) return false;
                apNeed = ApplicationNeedsUpdate(now);
                ConsolePrintf("APROM Need Update ? %s\n", apNeed ? "true" : "false");
                RunLdrom(kUsbRunWaitMs);
            }
        } else if (mode == FlashMode::Aprom) {
            if (updateAp) apNeed = NeedUpdate(FlashMode::Aprom);
            if (updateLd) {
                // Its boot loader's version is asked of the boot loader itself.
                if (!Bring(FlashMode::Ldrom)) return false;
                platform::SleepMs(100);
                ldNeed = NeedUpdate(FlashMode::Ldrom);
                loaderConfig = ReadConfigWords();
                platform::SleepMs(1500);
                RunAprom(kUsbRunWaitMs);
            }
        }
        if (!Reconnect() || Where() == FlashMode::Unknown) return false;
        Sync();
        const bool ldUpdate = updateLd && ldNeed, apUpdate = updateAp && apNeed;
        const TUpdateMark::State pending = Pending();
        if (!ldUpdate && !apUpdate && pending == TUpdateMark::State::Absent) {
            SayUpToDate();
            return false;
        }
        // Every write of the last update ended: only its application is to be seen running.
        if (!ldUpdate && !apUpdate && pending == TUpdateMark::State::Written)
            return Bring(FlashMode::Aprom) && Finished();
        // The boot loader's update writes the configuration before the data
        // flash; the application's alone keeps the chip's.
        const Areas areas = ChipAreas(ldUpdate ? &written : nullptr, loaderConfig);
        const ImageCheck aprom{&section->ApFile, section->ApChecksum, areas.aprom, {}};
        const ImageCheck data = DataCheck(*section, areas);

        if (ldUpdate) {
            if (!CheckImages({{&section->IspFile, section->IspChecksum, areas.aprom, {}},
                              {&section->LdFile, section->LdChecksum, kLdromLimit, {}},
                              aprom,
                              data}) ||
                !MarkUpdateUnderWay())
                return false;
            ShowWindow();
            if (!Bring(FlashMode::Ldrom)) return false;
            platform::SleepMs(100);
            Sync();
            if (!program(Area::Aprom, section->IspFile, "Update APROM(ISP)")) return false;
            ok = true;
        } else if (apUpdate) {
            if (!CheckImages({aprom, data}) || !MarkUpdateUnderWay()) return false;
            ShowWindow();
            platform::SleepMs(100);
            Sync();
            if (!Bring(FlashMode::Ldrom) || !program(Area::Aprom, section->ApFile)) return false;
        } else {
            // An update that was cut off: what is left of it at least is done again.
            if (!CheckImages({data}) || !MarkUpdateUnderWay()) return false;
            ShowWindow();
        }
    }

    if (ok) {
        // The boot loader is not rewritten under configuration words that did not take.
        if (!RetriedConfig(kConfig0BeforeLdrom, config1)) return false;
        platform::SleepMs(100);
        Sync();
        if (!program(Area::Ldrom, section->LdFile)) return false;

        if (!Bring(FlashMode::Ldrom)) return false;
        platform::SleepMs(100);
        Sync();
        if (!RetriedConfig(kConfig0AfterLdrom, config1)) return false;

        platform::SleepMs(100);
        Sync();
        if (!Bring(FlashMode::Ldrom) || !program(Area::Aprom, section->ApFile)) return false;
    }
    return finish();
}

}  // namespace

bool AutoUpdateUsb() {
    g_left.clear();
    return BoardFlow() || Stopped();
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
