/*
 * Writes firmware images and configuration words to a chip through the current ISP command object,
 * and prints the chip's state to the console. Each Write* function first checks its request flag
 * and file in IspOptions. It then loads the image and checks it against its area's limit, syncs
 * the packet number and passes the image to SendPackets, which resets the chip after the last
 * byte. RunManualOperations first checks that every requested image fits. It then writes CONFIG,
 * data flash, APROM and LDROM in that order, reconnecting between writes, and finally runs an
 * optional /BS command and reports the chip as it came back. ReadRomWords keeps the two ROM words
 * in the shared options, so a jump to an empty area can be refused.
 */
#include "isp/Operations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "platform/Clock.h"

namespace {

// Matched exactly by HasLargeAprom; any other device id gets kApromLimit.
constexpr uint32_t kLargeApromIds[] = {0x00D482E0, 0x00D48750, 0x00D48510};
// Printed in place of CONFIG words that could not be read. Compared against the ROM words to show
// "Empty" and against the device id to refuse a CONFIG write.
constexpr uint32_t kNoWord = 0xFFFFFFFF;

// Indexed by session.interfaceKind, so the order must match the /I values 0 to 3.
const char* const kInterfaceNames[] = {"USB", "I2C", "ADL_I2C_OEM", "ADL_I2C_OEM3"};

// Prints the red result line. Callers pair it with their return value through the comma operator.
void Fail(const std::string& label, const char* code) { ShowResult(label, code, kIspLightRed); }

using PacketWriter = bool (ISPLdCMD::*)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t*);

// Sends the image packet by packet; the chip restarts after the last one.
WriteEnd SendPackets(ISPLdCMD& command, PacketWriter write, const fileinfo& image, const std::string& label,
                     int tries) {
    // The retry budget `tries` is per packet: `left` is reset for each one. With 10 tries, at most
    // 9 resends follow the first attempt before 0xE3.
    const uint32_t size = image.size;
    uint32_t offset = 0, sent = 0;
    // An empty image never enters the loop: it returns Written without sending a packet or
    // resetting the chip.
    while (offset < size) {
        uint32_t written = 0;
        int left = tries;
        for (;;) {
            // Each call sends the packet starting at `offset` and reports in `written` how many
            // bytes the chip took. Those bytes advance both `sent` and `offset`.
            if ((command.*write)(0, size, offset, image.data.data() + offset, &written)) break;
            // A failure that the command does not flag for resending ends the write at once.
            if (!command.NeedsResend()) {
                Fail(label, "Fail (0xE2)");
                return WriteEnd::Unfinished;
            }
            // A mismatched reply on the first packet cannot be resent: the
            // area is being erased by it.
            if (--left == 0 || offset == 0 || !command.ResendPacket()) {
                Fail(label, "Fail (0xE3)");
                return WriteEnd::Unfinished;
            }
        }
        sent += written;
        // `sent` and `offset` grow together, so reaching the size here also ends the loop after
        // the reset.
        if (sent >= size) {
            ShowProgress(100, label, kIspLightGreen);
            // The reset is what makes the chip leave the bus; the next step in RunManualOperations
            // reconnects.
            command.Reset(-1);
        } else {
            // Widened so sent * 100 cannot wrap. For example, 0x3000 of 0x8000 bytes sent shows
            // 37.
            ShowProgress(static_cast<int>(static_cast<uint64_t>(sent) * 100 / size), label, kIspLightGreen);
        }
        offset += written;
        // Checked after the progress line, so a zero-byte reply still updates the display before
        // the failure.
        if (written == 0) {
            // Nothing taken: the transfer cannot make progress.
            Fail(label, "Fail (0xE2)");
            return WriteEnd::Unfinished;
        }
    }
    return WriteEnd::Written;
}

// Copied instead of cast, so `bytes` need not be aligned. The word keeps host byte order.
uint32_t Word(const uint8_t* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// Bytes 0 to 3 become the LDROM word and bytes 4 to 7 the APROM word. Both are stored in the
// shared options whatever the read returned; the result only says whether the read succeeded.
bool ReadRomWords(ISPLdCMD& command) {
    uint8_t rom[8];
    const bool ok = command.ReadRomData(rom);
    IspOptions().ldromWord = Word(rom);
    IspOptions().apromWord = Word(rom + 4);
    return ok;
}

// Syncs the packet number, then queries each value. withRomData adds the ROM line, so this one
// routine serves both ShowInfo and ShowChipUpdated.
void ShowChipLines(ISPLdCMD& command, bool withRomData) {
    command.SyncPackno();
    uint32_t version = command.GetFwVersion();
    const uint32_t release = command.GetFwRelease();
    const uint32_t hardware = command.GetHwVersion();
    const uint32_t feature = command.GetFeature();
    const uint32_t deviceId = command.GetDeviceId();
    // A version above 0xF0000000 keeps only its low byte: 0xF1000023 prints as 0x00000023.
    if (version > 0xF0000000u) version &= 0xFF;
    ConsolePrintf("FW Version ............. 0x%08X\n", version);
    ConsolePrintf("FW Release ............. 0x%08X\n", release);
    ConsolePrintf("FW Feature ............. 0x%08X\n", feature);
    ConsolePrintf("HW Version ............. 0x%08X\n", hardware);
    ConsolePrintf("Device ID .............. 0x%08X\n", deviceId);
    const uint32_t mode = command.GetFlashMode();
    // A mode that neither test recognises prints as "Unknown", with its raw value beside it.
    const char* modeName = RunsApplication(mode) ? "APROM" : RunsBootLoader(mode) ? "LDROM" : "Unknown";
    ConsolePrintf("Flash Mode ............. %s (0x%02X)\n", modeName, mode);
    uint8_t config[8];
    uint32_t c0 = kNoWord, c1 = kNoWord;
    if (command.ReadConfig(config)) {
        c0 = Word(config);
        c1 = Word(config + 4);
    }
    ConsolePrintf("Config0 : Config1 ...... 0x%08X : 0x%08X\n", c0, c1);
    // The ROM line appears only when the read succeeded. Each area shows "Empty" when its word is
    // kNoWord.
    if (withRomData && ReadRomWords(command)) {
        ConsolePrintf("ROM Data ............... LDROM[ %s ] APROM[ %s ]\n",
                      IspOptions().ldromWord == kNoWord ? "Empty" : "OK",
                      IspOptions().apromWord == kNoWord ? "Empty" : "OK");
    }
}

}  // namespace

bool HasLargeAprom(uint32_t deviceId) {
    return std::find(std::begin(kLargeApromIds), std::end(kLargeApromIds), deviceId) != std::end(kLargeApromIds);
}

// Only an existing directory counts. A missing path is not a folder.
bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Fails for missing paths and for anything that is not a regular file. `size` is only written on
// success.
bool ImageFileSize(const std::string& path, uint64_t* size) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

// Returns true only when the whole file was read. The data is zero-filled first, so a short read
// leaves zeros after the read bytes.
bool LoadImageFile(const std::string& path, fileinfo* image, uint32_t limit, bool* tooLarge) {
    if (tooLarge) *tooLarge = false;
    if (IsFolder(path)) {
        ConsoleWrite("THis is a folder\n");
        return false;
    }
    // Sized first: only what fits its area is read.
    uint64_t length = 0;
    // A path that cannot be sized returns false with `image` untouched.
    if (!ImageFileSize(path, &length)) return false;
    image->path = path;
    // A file over the limit keeps its path and a size saturated to 32 bits: a 5 GiB file reports
    // 0xFFFFFFFF. Its data stays empty, so the caller can report the size without holding the
    // bytes.
    if (length > limit) {
        if (tooLarge) *tooLarge = true;
        image->size = static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFFu));
        image->data.clear();
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    image->size = static_cast<uint32_t>(length);
    image->data.assign(image->size, 0);
    in.read(reinterpret_cast<char*>(image->data.data()), static_cast<std::streamsize>(length));
    const std::streamsize read = in.gcount();
    // The checksum covers only the bytes actually read.
    image->checksum = ISPLdCMD::Checksum(image->data.data(), static_cast<int>(read));
    return static_cast<uint64_t>(read) == length;
}

uint32_t ApromLimit(uint32_t deviceId) { return HasLargeAprom(deviceId) ? kLargeApromLimit : kApromLimit; }

// CONFIG1 gives the data flash's start, so the room is the distance to kDataFlashEnd. For example,
// 0x7000 leaves 0xFFF bytes, and 0x7FFF or above leaves none.
std::optional<uint32_t> DataFlashLimit(uint32_t config1) {
    if (config1 >= kDataFlashEnd) return std::nullopt;
    return kDataFlashEnd - config1;
}

// Every early return gives NotBegun, because nothing has reached the chip yet. Only SendPackets
// can report Unfinished.
WriteEnd WriteAprom(const std::string& label) {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.apromFile.empty() || !options.apromRequested || command == nullptr) return WriteEnd::NotBegun;
    const std::string name = label.empty() ? "Update APROM" : label;
    fileinfo image;
    uint64_t size = 0;
    // A file that cannot be sized stops the write silently, before the chip is touched.
    if (!ImageFileSize(options.apromFile, &size)) return WriteEnd::NotBegun;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), WriteEnd::NotBegun;
    bool tooLarge = false;
    // The limit depends on the device id. A file over it fails with 0xE0; a failed read returns
    // without a result line.
    if (!LoadImageFile(options.apromFile, &image, ApromLimit(command->GetDeviceId()), &tooLarge))
        return tooLarge ? (Fail(name, "Fail (0xE0)"), WriteEnd::NotBegun) : WriteEnd::NotBegun;
    // The packet number is synced again after the device id query, before the first packet.
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), WriteEnd::NotBegun;
    ShowProgress(0, name, kIspLightGreen);
    return SendPackets(*command, &ISPLdCMD::UpdateAprom, image, name, 10);
}

// Follows the same order as WriteAprom, but with the fixed LDROM limit and no device query before
// loading.
WriteEnd WriteLdrom() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.ldromFile.empty() || !options.ldromRequested || command == nullptr) return WriteEnd::NotBegun;
    const std::string name = "Update LDROM";
    fileinfo image;
    bool tooLarge = false;
    if (!LoadImageFile(options.ldromFile, &image, kLdromLimit, &tooLarge))
        return tooLarge ? (Fail(name, "Fail (0xE0)"), WriteEnd::NotBegun) : WriteEnd::NotBegun;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), WriteEnd::NotBegun;
    ShowProgress(0, name, kIspLightGreen);
    return SendPackets(*command, &ISPLdCMD::UpdateLdrom, image, name, 10);
}

// The limit comes from the chip, not a constant: CONFIG0 must leave the data flash on, and CONFIG1
// must give a known start. A failed CONFIG read stops the write without a result line.
WriteEnd WriteData() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.dataFile.empty() || !options.dataRequested || command == nullptr) return WriteEnd::NotBegun;
    const std::string name = "Update Data";
    uint8_t config[8];
    if (!command->ReadConfig(config)) return WriteEnd::NotBegun;
    if ((Word(config) & kConfig0DataFlashOff) != 0)
        return Fail(name, "Fail: the data flash is off"), WriteEnd::NotBegun;
    const std::optional<uint32_t> limit = DataFlashLimit(Word(config + 4));
    if (!limit) return Fail(name, "Fail: the data flash's size is unknown"), WriteEnd::NotBegun;
    fileinfo image;
    bool tooLarge = false;
    if (!LoadImageFile(options.dataFile, &image, *limit, &tooLarge))
        return tooLarge ? (Fail(name, "Fail (0xE0)"), WriteEnd::NotBegun) : WriteEnd::NotBegun;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), WriteEnd::NotBegun;
    ShowProgress(0, name, kIspLightGreen);
    // The data flash gets a budget of 5 tries per packet, where the other areas get 10.
    return SendPackets(*command, &ISPLdCMD::UpdateDataFlash, image, name, 5);
}

bool ProgramAprom(const std::string& label) { return WriteAprom(label) == WriteEnd::Written; }
bool ProgramLdrom() { return WriteLdrom() == WriteEnd::Written; }
bool ProgramDataFlash() { return WriteData() == WriteEnd::Written; }

// A CONFIG0 of 0 means no CONFIG was given: ParseArguments refuses 0. Unlike the image writes, a
// failed sync here reports 0xE0.
bool ProgramConfig() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.config0 == 0 || !options.configRequested || command == nullptr) return false;
    const std::string name = "Update CONFIG";
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE0)"), false;
    const uint32_t deviceId = command->GetDeviceId();
    // A device id of kNoWord cannot be passed to UpdateConfig.
    if (deviceId == kNoWord) return Fail(name, "Fail (0xE2)"), false;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE0)"), false;
    ShowProgress(0, name, kIspLightGreen);
    uint32_t words[2] = {options.config0, options.config1};
    uint8_t reply[8];
    if (!command->UpdateConfig(words, reply, deviceId)) return Fail(name, "Fail (0xE1)"), false;
    ShowProgress(100, name, kIspLightGreen);
    return true;
}

void ShowInfo() {
    TIspOptions& options = IspOptions();
    const TIspSession& session = IspSession();
    TConsole::SetTextColor(kIspYellow);
    ConsoleWrite("[ Configuration ]\n");
    TConsole::SetTextColor(kIspWhite);
    const int kind = session.interfaceKind;
    // An interface value outside the table prints an empty name instead of reading past it.
    ConsolePrintf("Program Interface ...... %s\n",
                  kind >= 0 && kind < static_cast<int>(std::size(kInterfaceNames)) ? kInterfaceNames[kind] : "");
    if (!session.adapterName.empty()) ConsolePrintf("Adapter ................ %s\n", session.adapterName.c_str());
    fileinfo image;
    // Loaded with the default kLargeApromLimit, so a larger file shows no lines. `image` is reused
    // for the LDROM below.
    if (options.apromRequested && LoadImageFile(options.apromFile, &image)) {
        ConsolePrintf("APROM file size ........ %u bytes (0x%X)\n", image.size, image.size);
        ConsolePrintf("APROM file checksum .... %04X\n", image.checksum);
    }
    ConsoleWrite("\n");
    if (options.ldromRequested && LoadImageFile(options.ldromFile, &image)) {
        ConsolePrintf("LDROM file size ........ %u bytes\n", image.size);
        ConsolePrintf("LDROM file checksum .... %04X\n", image.checksum);
    }
    TConsole::SetTextColor(kIspYellow);
    ConsoleWrite("[ Chip - Current]\n");
    TConsole::SetTextColor(kIspWhite);
    if (ISPLdCMD* command = CurrentIspCommand()) ShowChipLines(*command, true);
    ConsoleWrite("\n");
    TConsole::SetTextColor(kIspWhite);
}

// Leaves out the ROM line and returns true even when no command is open.
bool ShowChipUpdated() {
    TConsole::SetTextColor(kIspYellow);
    ConsoleWrite("[ Chip - Updated ]\n");
    TConsole::SetTextColor(kIspBrightWhite);
    if (ISPLdCMD* command = CurrentIspCommand()) ShowChipLines(*command, false);
    ConsoleWrite("\n");
    TConsole::SetTextColor(kIspWhite);
    return true;
}

namespace {

// A chip told to restart may still be on the bus for a moment.
constexpr uint32_t kLeaveBusMs = 100;

// Every requested image against its area, before anything is written.
bool ManualImagesFit(ISPLdCMD* command) {
    // With no open command there is nothing to measure against, and the run goes on.
    const TIspOptions& options = IspOptions();
    if (command == nullptr) return true;
    command->SyncPackno();
    const uint32_t deviceId = command->GetDeviceId();
    uint8_t config[8];
    const bool configRead = command->ReadConfig(config);
    // A CONFIG1 written first moves the data flash's start.
    const uint32_t config1 = options.configRequested ? options.config1 : Word(config + 4);
    struct Item {
        bool requested;
        const std::string& file;
        const char* label;
        std::optional<uint32_t> limit;  // none: nothing fits
    };
    // The data file is checked only when a CONFIG1 is known, either read from the chip or
    // requested on the command line.
    const Item items[] = {
        {options.dataRequested && (configRead || options.configRequested), options.dataFile, "Update Data",
         DataFlashLimit(config1)},
        {options.apromRequested, options.apromFile, "Update APROM", ApromLimit(deviceId)},
        {options.ldromRequested, options.ldromFile, "Update LDROM", kLdromLimit},
    };
    for (const Item& item : items) {
        uint64_t size = 0;
        // A file that cannot be sized passes this check; its write then stops as NotBegun. For
        // example, with CONFIG1 0x7000, a 0x1000-byte data file exceeds 0xFFF and fails.
        if (item.requested && ImageFileSize(item.file, &size) && (!item.limit || size > *item.limit)) {
            Fail(item.label, "Fail (0xE0)");
            return false;
        }
    }
    return true;
}

// Where the chip is after a reset or run command it took.
bool RunsTarget(int bootSelect) {
    // With bootSelect 0 (reset), any mode that answers counts as success.
    ISPLdCMD* command = CurrentIspCommand();
    if (command == nullptr || !command->SyncPackno()) return false;
    const uint32_t mode = command->GetFlashMode();
    if (bootSelect == 1) return RunsBootLoader(mode);
    if (bootSelect == 2) return RunsApplication(mode);
    return mode != kFlashModeNoAnswer;
}

}  // namespace

// The exit code is 0 on success and 1 otherwise. ROM words are read early, so the /BS checks have
// them even when nothing is written.
int RunManualOperations() {
    TIspOptions& options = IspOptions();
    TConsole::SetWindowHidden(false);
    ISPLdCMD* command = CurrentIspCommand();
    // The erase runs alone and decides the exit code. Nothing else on the command line runs with
    // it.
    if (options.erase) return command != nullptr && command->EraseAll() ? 0 : 1;
    if (command != nullptr) ReadRomWords(*command);
    if (!ManualImagesFit(command)) return 1;

    // Every image write ends with the chip restarting: it leaves the bus and
    // comes back, under the other identity when it boots the other image. The
    // next step finds it again; APROM and data flash are written by the boot
    // loader, LDROM by the image that runs (the updater).
    bool restarted = false;
    // The first requested step writes over the existing connection. Every later step first waits
    // for the chip to leave the bus, then finds it as boot loader or updater.
    auto step = [&restarted](bool requested, bool inBootLoader, const std::function<bool()>& write) {
        if (!requested) return true;
        if (restarted) {
            platform::SleepMs(kLeaveBusMs);
            const bool found = inBootLoader ? ReconnectToBootLoader(kReenumerationWaitMs, true)
                                            : ReconnectDevice(kReenumerationWaitMs, true);
            if (!found) return false;
        }
        restarted = true;
        return write();
    };
    // The order is CONFIG, data flash, APROM, LDROM. Short-circuiting stops at the first failure,
    // including a write that never began. The CONFIG write does not set `restarted`.
    if ((options.configRequested && !ProgramConfig()) ||
        !step(options.dataRequested, true, [] { return ProgramDataFlash(); }) ||
        !step(options.apromRequested, true, [] { return ProgramAprom(""); }) ||
        !step(options.ldromRequested, false, [] { return ProgramLdrom(); }))
        return 1;

    // startMs is set in TalvIspMain just before dispatch. For example, 12345 ms prints as "12.345
    // seconds".
    const uint64_t elapsedMs = platform::NowMs() - options.startMs;
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%g seconds", static_cast<double>(elapsedMs) / 1000.0);
    platform::SleepMs(200);

    std::string action, error;
    bool done = false;
    // A reconnect is needed only when a write has restarted the chip. Otherwise the command object
    // opened at start is still valid.
    if (options.bootGiven) {
        if (restarted) ReconnectDevice(kReenumerationWaitMs, true);
        command = CurrentIspCommand();
        bool romRead = false;
        if (command != nullptr) {
            command->SyncPackno();
            romRead = ReadRomWords(*command);
        }
        bool asked = false;
        if (options.bootSelect == 1) {
            action = "Jump to LDROM";
            // The jump is refused only when the ROM read succeeded and shows the area as empty. If
            // the read failed, the jump is tried anyway.
            if (romRead && options.ldromWord == kNoWord)
                error = "LDROM is empty";
            else
                asked = true, done = command != nullptr && command->RunLdrom(-1);
        } else if (options.bootSelect == 2) {
            action = "Jump to APROM";
            if (romRead && options.apromWord == kNoWord)
                error = "APROM is empty";
            else
                asked = true, done = command != nullptr && command->RunAprom(-1);
        } else {
            action = "Reset the chip";
            asked = true;
            done = command != nullptr && command->Reset(-1);
        }
        // A chip may leave the bus while it takes the command: what it runs
        // afterwards tells whether it did.
        if (asked && !done && command != nullptr && !command->IsOpen()) {
            platform::SleepMs(kLeaveBusMs);
            done = ReconnectDevice(kReenumerationWaitMs, false) && RunsTarget(options.bootSelect);
        }
    } else {
        // Reaching here means every requested write succeeded. A data-flash-only run leaves `done`
        // false, so no reconnect or updated report follows.
        done = options.configRequested || options.apromRequested || options.ldromRequested;
    }

    // The chip restarted after the last write or command: what it shows now
    // is the result. One that does not come back is no success.
    bool found = true;
    // The 500 ms wait lets the restarted chip come back before it is searched for.
    if (done) {
        platform::SleepMs(500);
        found = ReconnectDevice(kReenumerationWaitMs, true);
        if (found) ShowChipUpdated();
    }
    int code = 0;
    if (options.bootGiven) {
        if (done && found) {
            ShowResult(action, "Success", kIspLightGreen);
        } else {
            // Shows the specific empty-area text first. Otherwise it distinguishes a command that
            // ran but was not found again from one that failed.
            ShowResult(action, !error.empty() ? error : done ? "Fail: the controller did not come back" : "Fail",
                       kIspLightRed);
            code = 1;
        }
    } else if (done && !found) {
        Fail("Find the controller after its restart", "Fail");
        code = 1;
    }
    ShowResult("Process Time", elapsed, kIspYellow);
    platform::SleepMs(500);
    return code;
}
