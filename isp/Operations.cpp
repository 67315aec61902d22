#include "isp/Operations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t kLargeApromIds[] = {0x00D482E0, 0x00D48750, 0x00D48510};
constexpr uint32_t kNoWord = 0xFFFFFFFF;

const char* const kInterfaceNames[] = {"USB", "I2C", "ADL_I2C_OEM", "ADL_I2C_OEM3"};

void Fail(const std::string& label, const char* code) { ShowResult(label, code, kIspLightRed); }

using PacketWriter = bool (ISPLdCMD::*)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t*);

// Sends the image packet by packet; the chip restarts after the last one.
bool SendPackets(ISPLdCMD& command, PacketWriter write, const fileinfo& image, const std::string& label, int tries) {
    const uint32_t size = image.size;
    uint32_t offset = 0, sent = 0;
    while (offset < size) {
        uint32_t written = 0;
        int left = tries;
        for (;;) {
            if ((command.*write)(0, size, offset, image.data.data() + offset, &written)) break;
            if (!command.NeedsResend()) {
                Fail(label, "Fail (0xE2)");
                return false;
            }
            // A mismatched reply on the first packet cannot be resent: the
            // area is being erased by it.
            if (--left == 0 || offset == 0 || !command.ResendPacket()) {
                Fail(label, "Fail (0xE3)");
                return false;
            }
        }
        sent += written;
        if (sent >= size) {
            ShowProgress(100, label, kIspLightGreen);
            command.Reset(-1);
        } else {
            ShowProgress(static_cast<int>(static_cast<uint64_t>(sent) * 100 / size), label, kIspLightGreen);
        }
        offset += written;
        if (written == 0) {
            // Nothing taken: the transfer cannot make progress.
            Fail(label, "Fail (0xE2)");
            return false;
        }
    }
    return true;
}

uint32_t Word(const uint8_t* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

bool ReadRomWords(ISPLdCMD& command) {
    uint8_t rom[8];
    const bool ok = command.ReadRomData(rom);
    IspOptions().ldromWord = Word(rom);
    IspOptions().apromWord = Word(rom + 4);
    return ok;
}

void ShowChipLines(ISPLdCMD& command, bool withRomData) {
    command.SyncPackno();
    uint32_t version = command.GetFwVersion();
    const uint32_t release = command.GetFwRelease();
    const uint32_t hardware = command.GetHwVersion();
    const uint32_t feature = command.GetFeature();
    const uint32_t deviceId = command.GetDeviceId();
    if (version > 0xF0000000u) version &= 0xFF;
    ConsolePrintf("FW Version ............. 0x%08X\n", version);
    ConsolePrintf("FW Release ............. 0x%08X\n", release);
    ConsolePrintf("FW Feature ............. 0x%08X\n", feature);
    ConsolePrintf("HW Version ............. 0x%08X\n", hardware);
    ConsolePrintf("Device ID .............. 0x%08X\n", deviceId);
    const uint32_t mode = command.GetFlashMode();
    const char* modeName = mode == 0x20 ? "APROM" : (mode == 0x02 || mode == 0x10) ? "LDROM" : "Unknown";
    ConsolePrintf("Flash Mode ............. %s (0x%02X)\n", modeName, mode);
    uint8_t config[8];
    uint32_t c0 = kNoWord, c1 = kNoWord;
    if (command.ReadConfig(config)) {
        c0 = Word(config);
        c1 = Word(config + 4);
    }
    ConsolePrintf("Config0 : Config1 ...... 0x%08X : 0x%08X\n", c0, c1);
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

bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LoadImageFile(const std::string& path, fileinfo* image) {
    if (IsFolder(path)) {
        ConsoleWrite("THis is a folder\n");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    if (length < 0 || static_cast<uint64_t>(length) > 0xFFFFFFFFu) return false;
    image->path = path;
    image->size = static_cast<uint32_t>(length);
    image->data.assign(image->size, 0);
    in.read(reinterpret_cast<char*>(image->data.data()), length);
    const std::streamsize read = in.gcount();
    image->checksum = ISPLdCMD::Checksum(image->data.data(), static_cast<int>(read));
    return read == length;
}

bool ProgramAprom(const std::string& label) {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.apromFile.empty() || !options.apromRequested || command == nullptr) return false;
    const std::string name = label.empty() ? "Update APROM" : label;
    fileinfo image;
    if (!LoadImageFile(options.apromFile, &image)) return false;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), false;
    const uint32_t limit = HasLargeAprom(command->GetDeviceId()) ? kLargeApromLimit : kApromLimit;
    if (image.size > limit) return Fail(name, "Fail (0xE0)"), false;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), false;
    ShowProgress(0, name, kIspLightGreen);
    return SendPackets(*command, &ISPLdCMD::UpdateAprom, image, name, 10);
}

bool ProgramLdrom() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.ldromFile.empty() || !options.ldromRequested || command == nullptr) return false;
    const std::string name = "Update LDROM";
    fileinfo image;
    if (!LoadImageFile(options.ldromFile, &image)) return false;
    if (image.size > kLdromLimit) return Fail(name, "Fail (0xE0)"), false;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), false;
    ShowProgress(0, name, kIspLightGreen);
    return SendPackets(*command, &ISPLdCMD::UpdateLdrom, image, name, 10);
}

bool ProgramDataFlash() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.dataFile.empty() || !options.dataRequested || command == nullptr) return false;
    uint8_t config[8];
    if (!command->ReadConfig(config) || (Word(config) & 1) != 0) return false;
    // Unsigned on purpose: a CONFIG1 above the end leaves a huge limit, as the chip's own arithmetic does.
    const uint32_t limit = kDataFlashEnd - Word(config + 4);
    const std::string name = "Update Data";
    fileinfo image;
    if (!LoadImageFile(options.dataFile, &image)) return false;
    if (image.size > limit) return Fail(name, "Fail (0xE0)"), false;
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE1)"), false;
    ShowProgress(0, name, kIspLightGreen);
    return SendPackets(*command, &ISPLdCMD::UpdateDataFlash, image, name, 5);
}

bool ProgramConfig() {
    TIspOptions& options = IspOptions();
    ISPLdCMD* command = CurrentIspCommand();
    if (options.config0 == 0 || !options.configRequested || command == nullptr) return false;
    const std::string name = "Update CONFIG";
    if (!command->SyncPackno()) return Fail(name, "Fail (0xE0)"), false;
    const uint32_t deviceId = command->GetDeviceId();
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
    ConsolePrintf("Program Interface ...... %s\n",
                  kind >= 0 && kind < static_cast<int>(std::size(kInterfaceNames)) ? kInterfaceNames[kind] : "");
    if (!session.adapterName.empty()) ConsolePrintf("Adapter ................ %s\n", session.adapterName.c_str());
    fileinfo image;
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

bool ShowChipUpdated() {
    TConsole::SetTextColor(kIspYellow);
    ConsoleWrite("[ Chip - Updated ]\n");
    TConsole::SetTextColor(kIspBrightWhite);
    if (ISPLdCMD* command = CurrentIspCommand()) ShowChipLines(*command, false);
    ConsoleWrite("\n");
    TConsole::SetTextColor(kIspWhite);
    return true;
}

int RunManualOperations() {
    TIspOptions& options = IspOptions();
    TConsole::SetWindowHidden(false);
    ISPLdCMD* command = CurrentIspCommand();
    if (options.erase) return command != nullptr && command->EraseAll() ? 0 : 1;
    if (command != nullptr) ReadRomWords(*command);

    if ((options.configRequested && !ProgramConfig()) || (options.dataRequested && !ProgramDataFlash()) ||
        (options.apromRequested && !ProgramAprom("")) || (options.ldromRequested && !ProgramLdrom()))
        return 1;

    const uint64_t elapsedMs = platform::NowMs() - options.startMs;
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%g seconds", static_cast<double>(elapsedMs) / 1000.0);
    platform::SleepMs(200);

    std::string action, error;
    bool done = false;
    if (options.bootGiven) {
        command = CurrentIspCommand();
        bool romRead = false;
        if (command != nullptr) {
            command->SyncPackno();
            romRead = ReadRomWords(*command);
        }
        if (options.bootSelect == 1) {
            action = "Jump to LDROM";
            if (romRead && options.ldromWord == kNoWord)
                error = "LDROM is empty";
            else
                done = command != nullptr && command->RunLdrom(-1);
        } else if (options.bootSelect == 2) {
            action = "Jump to APROM";
            if (romRead && options.apromWord == kNoWord)
                error = "APROM is empty";
            else
                done = command != nullptr && command->RunAprom(-1);
        } else {
            action = "Reset the chip";
            // Reported as it went: a reset that was not sent is a failure.
            done = command != nullptr && command->Reset(-1);
        }
    } else {
        done = options.configRequested || options.apromRequested || options.ldromRequested;
    }

    if (done) {
        platform::SleepMs(500);
        ConnectDevice(true);
        ShowChipUpdated();
    }
    int code = 0;
    if (options.bootGiven) {
        if (done) {
            ShowResult(action, "Success", kIspLightGreen);
        } else {
            ShowResult(action, error.empty() ? "Fail" : error, kIspLightRed);
            code = 1;
        }
    }
    ShowResult("Process Time", elapsed, kIspYellow);
    platform::SleepMs(500);
    return code;
}
