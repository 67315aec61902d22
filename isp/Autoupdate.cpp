#include "isp/Autoupdate.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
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
// A run command that seems ignored may only have been lost: sent this many
// times before the chip is taken to refuse it.
constexpr int kRunTries = 3;

// The next step a failure's closing line names.
const char* const kRunAgain = "Run the update again";
const char* const kPowerCycle = "Power the machine off and on, then run the update again";
const char* const kReinstall = "Reinstall the program, then run the update again";

ISPLdCMD* Command() { return CurrentIspCommand(); }

void Sync() {
    if (ISPLdCMD* command = Command()) command->SyncPackno();
}

const _UPDATE_SWITCHES* Switches() {
    TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    return table->GetSwitches();
}

const _UPDATE_SECTION* Section() {
    TUpdateIni* table = TUpdateIni::GetInstance("", 0, "");
    return table->IsSectionMissing() ? nullptr : table->GetSection();
}

std::string Format(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

void SayRed(const std::string& line) {
    TConsole::SetTextColor(kIspLightRed);
    ConsoleWrite(line + "\n");
    TConsole::SetTextColor(kIspWhite);
}

// Why a flow stopped, from the step that saw it to the flow's closing lines:
// a step's result line (with its label), or a line of its own.
struct Failure {
    std::string label;
    std::string text;
    uint16_t color = kIspLightRed;
    // What to do, on the closing line after what the chip holds; empty when
    // the text says it all.
    std::string next = kRunAgain;

    // Nothing when the cause was said where it was seen (an empty text).
    void Say() const {
        if (text.empty()) return;
        if (!label.empty()) {
            ShowResult(label, text, color);
            return;
        }
        TConsole::SetTextColor(color);
        ConsoleWrite(text + "\n");
        TConsole::SetTextColor(kIspWhite);
    }
};

// Why a flow gives up on a controller that is really gone.
std::string GoneWhy() {
    return "a " + std::to_string(kReenumerationWaitMs / 1000) + " s search found nothing";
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

bool DeviceGone() {
    ISPLdCMD* command = Command();
    return IspSession().interfaceKind == kIfUsb && (command == nullptr || !command->IsOpen());
}

struct ImageCheck {
    const std::string* name;
    uint32_t checksum;
    uint32_t limit;       // the area it goes to
    std::string refusal;  // why the area can take nothing: the whole line
};

const char* const kReplaceImage = ": nothing was written; replace the image file";

// Every image about to be written, before the chip is switched to its boot
// loader or anything is erased: its size against its area (asked of the file
// system, so a huge file is never read) and a non-zero sum against the file's.
// Why one is refused, or nothing.
std::optional<Failure> CheckImages(std::span<const ImageCheck> images) {
    for (const ImageCheck& image : images) {
        std::string path;
        if (!ResolveTableFile(*image.name, &path)) return Failure{"", "", kIspLightRed, kReinstall};
        if (!image.refusal.empty()) return Failure{"", image.refusal, kIspLightRed, ""};
        uint64_t size = 0;
        const bool present = ImageFileSize(path, &size);
        if (present && size > image.limit)
            return Failure{"",
                           Format("Image too large: %s (%llu bytes, its area holds %llu)", image.name->c_str(),
                                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(image.limit)) +
                               kReplaceImage,
                           kIspLightRed, ""};
        if (image.checksum == 0) continue;
        fileinfo file;
        if (!present || !LoadImageFile(path, &file, image.limit))
            return Failure{"", "Cannot read " + *image.name + kReplaceImage, kIspWhite, ""};
        if (file.checksum != image.checksum)
            return Failure{"",
                           Format("Checksum mismatch: %s (0x%04X, expected 0x%04X)", image.name->c_str(),
                                  static_cast<unsigned>(file.checksum), static_cast<unsigned>(image.checksum)) +
                               kReplaceImage,
                           kIspLightRed, ""};
    }
    return std::nullopt;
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

Areas ChipAreas(const ConfigWords* written, std::optional<ConfigWords> loaderConfig) {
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

// A configuration the flows do not write themselves.
const char* const kSetByHand = "Set its configuration words by hand (/UC CONFIG0 CONFIG1), then run the update again";

// The data image's check: refused before anything is written when the chip
// cannot take it (its data flash off, or its size not known).
ImageCheck DataCheck(const _UPDATE_SECTION& section, const Areas& areas) {
    ImageCheck check{&section.DataFile, section.DataChecksum, 0, {}};
    const char* name = section.DataFile.c_str();
    const std::optional<uint32_t> limit = areas.config ? DataFlashLimit(areas.config->config1) : std::nullopt;
    if (!areas.config) {
        check.refusal = Format(
            "Data flash size unknown: the controller did not answer the CONFIG1 read, so %s cannot be checked; "
            "nothing was written. %s",
            name, kPowerCycle);
    } else if (!limit) {
        check.refusal = Format(
            "Data flash size unknown: CONFIG1 0x%08X puts its start at or past the flash end, so %s cannot be "
            "checked; nothing was written. %s",
            areas.config->config1, name, kSetByHand);
    } else if ((areas.config->config0 & kConfig0DataFlashOff) != 0) {
        check.refusal = Format(
            "Data flash off: CONFIG0 0x%08X has its data-flash-enable bit off, so the controller cannot take %s; "
            "nothing was written. %s",
            areas.config->config0, name, kSetByHand);
    } else {
        check.limit = *limit;
    }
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

void SayUpToDate() { ConsoleWrite("Firmware is up to date: nothing to update\n"); }

// Where a chip that was found is, when that is not where the flow needs it.
Failure WhereItIs(FlashMode mode) {
    switch (mode) {
        case FlashMode::Ldrom:
            return {"", "The controller is still in its boot loader: its application does not start", kIspLightRed,
                    kPowerCycle};
        case FlashMode::Aprom:
            return {"", "The controller does not switch to its boot loader: it keeps running its application",
                    kIspLightRed, kPowerCycle};
        case FlashMode::Unknown: break;
    }
    return {"", "The controller does not answer the flash-mode query", kIspLightRed, kPowerCycle};
}

// A chip that answers only as the generic boot loader is updated only when
// its device id is known: another maker's chip must not get our images.
std::optional<Failure> UnknownChip() {
    ISPLdCMD* command = Command();
    if (command == nullptr || !command->IsFallbackLoader()) return std::nullopt;
    command->SyncPackno();
    const uint32_t id = command->GetDeviceId();
    if (IsKnownDeviceId(id)) return std::nullopt;
    return Failure{"",
                   Format("Unknown device on the generic boot loader (Device ID 0x%08X): nothing was written; this "
                          "program updates only its own controllers",
                          id),
                   kIspLightRed, ""};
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

// Both flows follow one description, as data; a step marked for one flow
// only is skipped by the other. The board's controller re-enumerates after
// every restart and is looked for again at every step; a card's stays on its
// line, and its run commands are sent whatever runs.
enum FlowKind : uint8_t { kBoard = 1, kCard = 2, kBoth = kBoard | kCard };

enum class Op : uint8_t {
    Bring,          // the chip to `mode`: its run command only when it is elsewhere
    Run,            // the run command to `mode`, whatever runs
    Write,          // an image
    Config,         // the configuration words (`config0`, the flow's CONFIG1)
    RestoreConfig,  // the words read afresh; a CONFIG0 starting the boot loader set back, CONFIG1 kept
    Confirm,        // the chip starts its application, and runs it: the update is over
};

enum class Image : uint8_t { Updater, Ldrom, Aprom, Data };

struct Step {
    Op op;
    FlashMode mode = FlashMode::Unknown;
    Image image = Image::Aprom;
    uint32_t config0 = 0;
    uint8_t flows = kBoth;
};

constexpr Step BringTo(FlashMode mode, uint8_t flows = kBoth) { return {Op::Bring, mode, Image::Aprom, 0, flows}; }
constexpr Step RunTo(FlashMode mode, uint8_t flows) { return {Op::Run, mode, Image::Aprom, 0, flows}; }
constexpr Step WriteOf(Image image) { return {Op::Write, FlashMode::Unknown, image, 0, kBoth}; }
constexpr Step ConfigOf(uint32_t config0, uint8_t flows = kBoth) {
    return {Op::Config, FlashMode::Unknown, Image::Aprom, config0, flows};
}
constexpr Step Only(Op op, uint8_t flows = kBoth) { return {op, FlashMode::Unknown, Image::Aprom, 0, flows}; }

constexpr FlashMode kLd = FlashMode::Ldrom;
constexpr FlashMode kAp = FlashMode::Aprom;

// The updater takes the application's place; it writes the boot loader.
constexpr Step kUpdaterSteps[] = {BringTo(kLd), WriteOf(Image::Updater)};
// From the updater: the boot loader, under configuration words that start it
// (none written under words that did not take), then the application.
constexpr Step kBootLoaderSteps[] = {ConfigOf(kConfig0BeforeLdrom),
                                     RunTo(kAp, kCard),
                                     WriteOf(Image::Ldrom),
                                     BringTo(kLd, kBoard),
                                     ConfigOf(kConfig0AfterLdrom),
                                     BringTo(kLd, kBoard),
                                     RunTo(kLd, kCard),
                                     WriteOf(Image::Aprom)};
// The application alone; a card's configuration is written around it.
constexpr Step kApplicationSteps[] = {BringTo(kLd, kBoard),
                                      RunTo(kLd, kCard),
                                      ConfigOf(kConfig0AfterLdrom, kCard),
                                      RunTo(kLd, kCard),
                                      WriteOf(Image::Aprom),
                                      RunTo(kLd, kCard),
                                      ConfigOf(kConfig0AfterLdrom, kCard)};
// From the boot loader: the data flash, the last write; the chip restarts
// into its application, which must then be what answers.
constexpr Step kFinishSteps[] = {BringTo(kLd, kBoard), RunTo(kLd, kCard), Only(Op::RestoreConfig, kBoard),
                                 WriteOf(Image::Data), Only(Op::Confirm)};
// Every image is written: only the chip's starting its application is to be
// seen (its configuration set right first when it starts the boot loader).
constexpr Step kConfirmSteps[] = {Only(Op::Confirm)};

// What the chip holds once every image is written and the update is not yet over.
const char* const kAllWritten = "every image is written; its application is not yet seen running";

// An image as the flow writes it: its table keys, the step's label, what an
// unfinished write of it leaves, what the chip holds once it is written.
struct ImageWrite {
    std::string _UPDATE_SECTION::*file;
    uint32_t _UPDATE_SECTION::*checksum;
    const char* label;
    const char* what;   // null: a write that stops leaves what came before
    const char* holds;
};

ImageWrite WriteOfImage(Image image) {
    switch (image) {
        case Image::Updater:
            return {&_UPDATE_SECTION::IspFile, &_UPDATE_SECTION::IspChecksum, "Update APROM(ISP)", "the updater",
                    "it runs the updater: its application is gone"};
        case Image::Ldrom:
            return {&_UPDATE_SECTION::LdFile, &_UPDATE_SECTION::LdChecksum, "Update LDROM", "its boot loader",
                    "its boot loader is written; it runs its boot loader: its application is gone"};
        case Image::Aprom:
            return {&_UPDATE_SECTION::ApFile, &_UPDATE_SECTION::ApChecksum, "Update APROM", "its application",
                    "its application is written, its data flash is not"};
        case Image::Data: break;
    }
    return {&_UPDATE_SECTION::DataFile, &_UPDATE_SECTION::DataChecksum, "Update Data", nullptr, kAllWritten};
}

// What the probe of the chip found.
struct Needs {
    bool inUpdater = false;  // a boot loader's update stopped in the updater
    bool ldrom = false, aprom = false;
    std::optional<ConfigWords> loaderConfig;  // as the boot loader answered them
};

// One automatic update: the probe of the chip, then the steps its state calls
// for. It owns what the chip holds so far and why it stopped, for the closing
// lines.
class TUpdateFlow {
public:
    TUpdateFlow(FlowKind kind, const _UPDATE_SWITCHES& switches, const _UPDATE_SECTION& section)
        : kind_(kind),
          usb_(kind == kBoard),
          switches_(switches),
          section_(section),
          runWaitMs_(kind == kBoard ? kUsbRunWaitMs : -1),
          config1_(kind == kBoard ? kConfig1Default : CardConfig1(section)) {}

    // The cause of a stop once, then what the chip holds and what to do.
    [[nodiscard]] bool Run() {
        const bool ok = Update();
        if (ok || !failure_) return ok;
        failure_->Say();
        if (!failure_->next.empty()) SayRed(Holds() + ". " + failure_->next);
        return false;
    }

private:
    bool Fail(Failure failure) {
        failure_ = std::move(failure);
        return false;
    }

    [[nodiscard]] bool Update();
    [[nodiscard]] std::optional<Needs> Probe();
    [[nodiscard]] bool Do(const Step& step);
    [[nodiscard]] bool Retried(const std::string& label, const std::function<bool()>& operation);
    [[nodiscard]] bool Write(Image image);
    [[nodiscard]] bool Config(uint32_t config0, uint32_t config1);
    [[nodiscard]] std::optional<ConfigWords> KnownConfig();
    [[nodiscard]] bool ConfigRight();
    [[nodiscard]] bool Confirm();
    [[nodiscard]] bool InApplication();
    [[nodiscard]] bool Finished();
    [[nodiscard]] bool Reconnect();
    [[nodiscard]] bool Known();
    [[nodiscard]] bool FindAfterWrite();
    FlashMode Where();
    FlashMode Mode() {
        if (usb_) return Where();
        Sync();
        return QueryFlashMode();
    }
    [[nodiscard]] bool Bring(FlashMode target);
    bool RunCommand(FlashMode target) {
        ISPLdCMD* command = Command();
        if (command == nullptr) return false;
        return target == FlashMode::Ldrom ? command->RunLdrom(runWaitMs_) : command->RunAprom(runWaitMs_);
    }
    // What the chip holds now, for the closing line.
    std::string Holds() const {
        std::string holds = left_.empty() ? "Nothing was written" : "Update stopped before its end: " + left_;
        if (bootsLoader_) return holds + "; its configuration still starts its boot loader at power-on";
        if (pending_ && left_.empty()) return holds + "; the last update is still to be finished";
        return holds;
    }
    // The one line of a run that only finished an earlier update or set the
    // configuration right.
    std::string Finishing() const {
        std::string line = pending_ ? "Update finished: the last update's writes had all ended"
                                    : "Update finished: every image was current";
        if (restoredFrom_)
            line += Format("; CONFIG0 0x%08X started the boot loader at power-on and is set back", *restoredFrom_);
        return line + "; the controller runs its application";
    }

    const FlowKind kind_;
    const bool usb_;
    const _UPDATE_SWITCHES& switches_;
    const _UPDATE_SECTION& section_;
    const int runWaitMs_;
    const uint32_t config1_;
    std::string left_;  // what the chip holds after the last write that ended; empty while nothing was written
    std::optional<Failure> failure_;
    // The configuration words in force as last read or written; none while not known.
    std::optional<ConfigWords> config_;
    bool pending_ = false;      // an earlier update was under way
    bool bootsLoader_ = false;  // CONFIG0 found starting the boot loader, not (yet) set back
    std::optional<uint32_t> restoredFrom_;  // the CONFIG0 that was set back
};

// Each try first finds a device that went away (between two steps as well as
// within one); one that a full search does not find is given up at once. The
// last failure ends with a line of its own.
bool TUpdateFlow::Retried(const std::string& label, const std::function<bool()>& operation) {
    for (int attempt = 1; attempt <= kStepTries; ++attempt) {
        if (!FoundAgain())
            return Fail({label, "Fail: the controller is gone: " + GoneWhy(), kIspLightRed, kPowerCycle});
        if (operation()) return true;
        if (attempt < kStepTries) {
            ConsolePrintf("Retry %d/%d\n", attempt, kStepTries - 1);
            platform::SleepMs(100);
        }
    }
    if (DeviceGone()) return Fail({label, "Fail: the controller is gone", kIspLightRed, kPowerCycle});
    return Fail({label, "Fail"});
}

// A write's tries. A write that did not end leaves what came before it, as
// far as it did not reach (all of it when the write never began).
bool TUpdateFlow::Write(Image image) {
    const ImageWrite write = WriteOfImage(image);
    std::string path;
    if (!ResolveTableFile(section_.*write.file, &path)) return Fail({"", "", kIspLightRed, kReinstall});
    TIspOptions& options = IspOptions();
    std::function<WriteEnd()> send;
    switch (image) {
        case Image::Updater:
        case Image::Aprom: {
            options.apromFile = path, options.apromRequested = true;
            const std::string label = image == Image::Updater ? write.label : "";
            send = [label] { return WriteAprom(label); };
            break;
        }
        case Image::Ldrom:
            // Its configuration words, written before, start the boot loader now.
            options.ldromFile = path, options.ldromRequested = true;
            send = [] { return WriteLdrom(); };
            break;
        case Image::Data:
            options.dataFile = path, options.dataRequested = true;
            send = [] { return WriteData(); };
            break;
    }
    bool began = false;
    const bool ok = Retried(write.label, [&] {
        const WriteEnd end = send();
        began = began || end != WriteEnd::NotBegun;
        return end == WriteEnd::Written;
    });
    if (!ok) {
        if (write.what != nullptr)
            left_ += std::string(left_.empty() ? "the write of " : "; the write of ") + write.what +
                     (began ? " did not finish" : " did not begin");
        // Tries cannot bring back an image file that went away.
        uint64_t size = 0;
        if (!ImageFileSize(path, &size))
            failure_->next = "Replace the image file " + section_.*write.file + ", then run the update again";
        return false;
    }
    left_ = write.holds;
    if (image != Image::Data)
        // Every image write ends with the chip restarting: find it again.
        return !usb_ || FindAfterWrite();
    // The data flash, the last write: the update stays under way until the
    // chip is found starting its application. Not noted, the mark leaves the
    // data flash to be written again: only slower.
    TUpdateMark mark = Mark();
    if (!mark.MakeWritten())
        SayRed("Cannot note the end of the writes in the mark of the update (" + mark.Problem() + ")");
    return true;
}

bool TUpdateFlow::Config(uint32_t config0, uint32_t config1) {
    TIspOptions& options = IspOptions();
    options.config0 = config0;
    options.config1 = config1;
    options.configRequested = true;
    if (!Retried("Update CONFIG", [] { return ProgramConfig(); })) return false;
    config_ = ConfigWords{config0, config1};
    return true;
}

// The configuration words in force: known from the probe or the last write,
// else as the running image answers them, else as its boot loader does (an
// application may leave the read unanswered), whose reads are tried like any
// step's, since one may be lost.
std::optional<ConfigWords> TUpdateFlow::KnownConfig() {
    if (config_) return config_;
    if ((config_ = ReadConfigWords())) return config_;
    if (!Bring(FlashMode::Ldrom)) return std::nullopt;
    std::optional<ConfigWords> words;
    if (Retried("Read CONFIG", [&] { return (words = ReadConfigWords()).has_value(); })) return config_ = words;
    if (!DeviceGone())
        Fail({"", "The controller does not answer the configuration read (CONFIG0, CONFIG1)", kIspLightRed,
              kPowerCycle});
    return std::nullopt;
}

// A chip whose images are all written must also start its application at
// power-on: a CONFIG0 left starting the boot loader (an update cut off
// between the boot loader's two configuration writes) is set back, CONFIG1
// kept.
bool TUpdateFlow::ConfigRight() {
    const std::optional<ConfigWords> words = KnownConfig();
    if (!words) return false;
    if ((words->config0 & kConfig0BootsLoader) == 0) return true;
    bootsLoader_ = true;
    if (!Bring(FlashMode::Ldrom) || !Config(kConfig0AfterLdrom, words->config1)) return false;
    bootsLoader_ = false;
    restoredFrom_ = words->config0;
    return true;
}

bool TUpdateFlow::Known() {
    if (std::optional<Failure> unknown = UnknownChip()) return Fail(std::move(*unknown));
    return true;
}

// After a run command: a chip not back within the window ends the flow,
// saying so.
bool TUpdateFlow::Reconnect() {
    if (AutoUsbConnect(true)) return Known();
    return Fail({"",
                 "The controller did not come back within " + std::to_string(kReenumerationWaitMs / 1000) +
                     " s of its restart: it is too slow, or gone",
                 kIspLightRed, kPowerCycle});
}

// The chip restarted after a write: found again here, or by the next step,
// whose tries look for it again. Only a chip that must not be written stops
// the flow here.
bool TUpdateFlow::FindAfterWrite() { return !AutoUsbConnect(true, false) || Known(); }

// Which image the chip runs once it answers: one that drops, or is still
// restarting, is looked for again within the step's tries; one still there
// that names no mode is not asked again. Unknown (and the cause kept) when it
// is gone or names no mode.
FlashMode TUpdateFlow::Where() {
    for (int attempt = 1; attempt <= kStepTries; ++attempt) {
        if (!FoundAgain()) {
            Fail({"", "The controller is gone: " + GoneWhy(), kIspLightRed, kPowerCycle});
            return FlashMode::Unknown;
        }
        const FlashMode mode = QueryFlashMode();
        if (mode != FlashMode::Unknown) return mode;
        if (!DeviceGone()) break;
    }
    Fail(WhereItIs(FlashMode::Unknown));
    return FlashMode::Unknown;
}

// The chip brought to `target` by its run command and found there again. On
// the board, a chip that answers from where it was after the command may
// only have lost it: it is sent again, a few times, before the flow gives
// up, saying so. A card's run command is sent when it answers from the other
// image, and not checked after.
bool TUpdateFlow::Bring(FlashMode target) {
    const FlashMode other = target == FlashMode::Ldrom ? FlashMode::Aprom : FlashMode::Ldrom;
    bool ok = true;
    if (!usb_) {
        ok = QueryFlashMode() != other || RunCommand(target);
    } else if (FlashMode mode = Where(); mode != target) {
        for (int sent = 0; mode != target; ++sent) {
            if (mode == FlashMode::Unknown) return false;
            if (sent == kRunTries) return Fail(WhereItIs(mode));
            RunCommand(target);
            if (!Reconnect()) return false;
            mode = Where();
        }
    }
    platform::SleepMs(100);
    Sync();
    return ok;
}

// The chip found again after its last restart (one slow to come back gets the
// window of a next step as well), its configuration starting its application
// and running it. A chip still in its boot loader (its last restart did not
// take) is sent to its application.
bool TUpdateFlow::Confirm() {
    if (usb_) {
        if (!AutoUsbConnect(true, false) && !FoundAgain())
            return Fail({"",
                         "The controller did not come back after its last restart: which image it runs is not known",
                         kIspLightRed, kPowerCycle});
        if (!Known()) return false;
    }
    return ConfigRight() && InApplication() && Finished();
}

// The chip running its application: one found in its boot loader (its last
// restart did not take, or something sent it there) is sent to it. False,
// the cause kept, when it does not run it.
bool TUpdateFlow::InApplication() {
    FlashMode now = Mode();
    if (now == FlashMode::Ldrom) {
        if (!Bring(FlashMode::Aprom)) return false;
        now = Mode();
    }
    if (now == FlashMode::Aprom) return true;
    // Where() said why a board's chip names no mode.
    return usb_ && now == FlashMode::Unknown ? false : Fail(WhereItIs(now));
}

// The chip runs its application again: the update is over.
bool TUpdateFlow::Finished() {
    left_.clear();
    TUpdateMark mark = Mark();
    if (mark.Clear()) return true;
    return Fail({"",
                 "Cannot clear the mark of the update (" + mark.Problem() + "): the controller runs its application",
                 kIspLightRed, ""});
}

bool TUpdateFlow::Do(const Step& step) {
    switch (step.op) {
        case Op::Bring: return Bring(step.mode);
        case Op::Run:
            RunCommand(step.mode);
            platform::SleepMs(100);
            Sync();
            return true;
        case Op::Write: return Write(step.image);
        case Op::Config: return Config(step.config0, config1_);
        case Op::RestoreConfig:
            // Read afresh from the boot loader just before the data flash.
            platform::SleepMs(1500);
            Sync();
            config_.reset();
            return ConfigRight();
        case Op::Confirm: return Confirm();
    }
    return false;
}

// Where the chip is and what it needs: the application's version asked of
// the application, the boot loader's of the boot loader.
std::optional<Needs> TUpdateFlow::Probe() {
    Sync();
    ReadRomData();
    FlashMode mode = QueryFlashMode();
    if (usb_) {
        ConsolePrintf("CurrentFlashMode = %d\n", static_cast<int>(mode));
        // A chip that dropped as soon as it was found is looked for again.
        if (mode == FlashMode::Unknown && (mode = Where()) == FlashMode::Unknown) return std::nullopt;
    }
    const uint32_t feature = QueryFeature();
    if (usb_) ConsolePrintf("CurrentFeature = %08X\n\n", feature);
    Needs needs;
    if (mode == FlashMode::Aprom && feature == kUpdaterFeature) {
        needs.inUpdater = true;
        return needs;
    }
    const bool updateLd = switches_.UpdateLD, updateAp = switches_.UpdateAP;
    if (mode == FlashMode::Ldrom) {
        needs.loaderConfig = ReadConfigWords();
        if (updateLd) {
            needs.ldrom = NeedUpdate(FlashMode::Ldrom);
            if (usb_) ConsolePrintf("LDROM Need Update ? %s\n", needs.ldrom ? "true" : "false");
        }
        if (usb_) ConsoleWrite("-----\n");
        if (updateAp && !needs.ldrom && RunCommand(FlashMode::Aprom)) {
            if (usb_ && !Reconnect()) return std::nullopt;
            platform::SleepMs(100);
            const FlashMode now = usb_ ? Where() : QueryFlashMode();
            if (usb_ && now == FlashMode::Unknown) return std::nullopt;
            needs.aprom = ApplicationNeedsUpdate(now);
            if (usb_) ConsolePrintf("APROM Need Update ? %s\n", needs.aprom ? "true" : "false");
            RunCommand(FlashMode::Ldrom);
            platform::SleepMs(100);
        }
    } else if (mode == FlashMode::Aprom) {
        if (updateAp) needs.aprom = NeedUpdate(FlashMode::Aprom);
        if (updateLd) {
            if (Bring(FlashMode::Ldrom)) {
                needs.ldrom = NeedUpdate(FlashMode::Ldrom);
                needs.loaderConfig = ReadConfigWords();
                if (usb_) platform::SleepMs(1500);
                RunCommand(FlashMode::Aprom);
            } else if (usb_) {
                return std::nullopt;
            }
        }
    }
    if (usb_ && (!Reconnect() || Where() == FlashMode::Unknown)) return std::nullopt;
    Sync();
    needs.ldrom = needs.ldrom && updateLd;
    needs.aprom = needs.aprom && updateAp;
    return needs;
}

bool TUpdateFlow::Update() {
    if (usb_ && !Known()) return false;
    const std::optional<Needs> needs = Probe();
    if (!needs) return false;
    config_ = needs->loaderConfig;
    // What the boot loader's update writes (a card's flow always writes it).
    const ConfigWords written{kConfig0AfterLdrom, config1_};
    std::vector<std::span<const Step>> plan;
    std::vector<Image> images;
    bool confirming = false;
    if (needs->inUpdater) {
        plan = {kBootLoaderSteps, kFinishSteps};
        images = {Image::Ldrom, Image::Aprom, Image::Data};
    } else if (needs->ldrom) {
        plan = {kUpdaterSteps, kBootLoaderSteps, kFinishSteps};
        images = {Image::Updater, Image::Ldrom, Image::Aprom, Image::Data};
    } else if (needs->aprom) {
        plan = {kApplicationSteps, kFinishSteps};
        images = {Image::Aprom, Image::Data};
    } else {
        const TUpdateMark::State pending = Pending();
        pending_ = pending != TUpdateMark::State::Absent;
        if (pending == TUpdateMark::State::Written || pending == TUpdateMark::State::Absent) {
            // Every image is written: the chip must also start its application
            // at power-on, which a CONFIG0 starting the boot loader keeps it from.
            const std::optional<ConfigWords> words = KnownConfig();
            if (!words) return false;
            const bool bootsLoader = (words->config0 & kConfig0BootsLoader) != 0;
            // Up to date: nothing was written, so exit code 1 all the same, the
            // chip running its application (the probe may leave it in its boot loader).
            if (!pending_ && !bootsLoader) {
                if (InApplication()) SayUpToDate();
                return false;
            }
            // Setting it back is a write: the update is under way until the
            // chip is seen starting its application.
            TUpdateMark mark = Mark();
            if (bootsLoader && !mark.MakeWritten())
                return Fail({"", "Cannot keep the mark of the update (" + mark.Problem() + "): nothing was written",
                             kIspLightRed, ""});
            plan = {kConfirmSteps};
            confirming = true;
        } else {
            // An update that was cut off: what is left of it at least is done again.
            plan = {kFinishSteps};
            images = {Image::Data};
        }
    }
    if (!images.empty()) {
        const bool writesConfig = !usb_ || needs->inUpdater || needs->ldrom;
        const Areas areas = ChipAreas(writesConfig ? &written : nullptr, needs->loaderConfig);
        std::vector<ImageCheck> checks;
        for (Image image : images) {
            const ImageWrite write = WriteOfImage(image);
            if (image == Image::Data)
                checks.push_back(DataCheck(section_, areas));
            else
                checks.push_back({&(section_.*write.file), section_.*write.checksum,
                                  image == Image::Ldrom ? kLdromLimit : areas.aprom, {}});
        }
        TConsole::SetWindowHidden(false);
        if (std::optional<Failure> refused = CheckImages(checks)) return Fail(std::move(*refused));
        TUpdateMark mark = Mark();
        if (!mark.Make())
            return Fail({"", "Cannot keep the mark of the update (" + mark.Problem() + "): nothing was written",
                         kIspLightRed, ""});
    }
    for (std::span<const Step> steps : plan)
        for (const Step& step : steps)
            if ((step.flows & kind_) != 0 && !Do(step)) return false;
    if (confirming) ConsoleWrite(Finishing() + "\n");
    return true;
}

}  // namespace

bool AutoUpdateVga() {
    const int kind = IspSession().interfaceKind;
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if ((kind != kIfAdlLine1 && kind != kIfAdlLine4) || switches == nullptr || section == nullptr) return false;
    return TUpdateFlow(kCard, *switches, *section).Run();
}

bool AutoUpdateUsb() {
    const _UPDATE_SWITCHES* switches = Switches();
    const _UPDATE_SECTION* section = Section();
    if (IspSession().interfaceKind != kIfUsb || switches == nullptr || section == nullptr) return false;
    return TUpdateFlow(kBoard, *switches, *section).Run();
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
