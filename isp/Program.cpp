/*
 * Runs the command-line tool from start to end. It records the arguments, takes a machine-wide
 * instance lock and parses the switches into the shared IspOptions and IspSession. It then picks
 * one path: MB image update, version check, OLED update, or, after connecting and loading the
 * driver, a raw command, auto update or the manual operations. Every return after the lock is
 * taken goes through Cleanup, which closes the device before the layers under it and releases the
 * lock only if it is held. ParseArguments relies on InitProgram having set programFolder.
 */
#include "isp/Program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/Fileversion.h"
#include "core/Loaddriver.h"
#include "core/Readwrite.h"
#include "core/System.h"
#include "core/Talv.h"
#include "gpu/Vgaconfig.h"
#include "isp/Autoupdate.h"
#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Operations.h"
#include "isp/Rawcommand.h"
#include "isp/Updateini.h"
#include "platform/Clock.h"
#include "platform/Fileio.h"
#include "platform/Namedobjects.h"
#include "platform/Paths.h"

namespace {

// Created once and kept for Cleanup. g_instanceHeld is true only when the wait returned Signaled,
// and only then is the lock released.
std::unique_ptr<platform::NamedMutex> g_instanceMutex;
bool g_instanceHeld = false;

std::string Upper(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only regular files count, so a directory named as an image is refused.
bool FileExists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "0x" is put in front when missing, then up to eight hexadecimal digits.
bool ParseHex(const std::string& text, uint32_t* value) {
    // An optional leading "0X" is stripped and 1 to 8 hex digits must remain, so strtoul cannot
    // exceed 32 bits. "0x1F" gives 0x1F; "123456789" is refused.
    std::string hex = Upper(text);
    if (hex.rfind("0X", 0) == 0) hex.erase(0, 2);
    if (hex.empty() || hex.size() > 8 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    *value = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    return true;
}

// A whole decimal number, optionally signed, or hexadecimal after "0x".
bool ParseNumber(const std::string& text, long long* value) {
    if (text.empty()) return false;
    const std::string upper = Upper(text);
    // Text starting with 0x gives 0 to 0xFFFFFFFF and skips the signed range check below.
    if (upper.rfind("0X", 0) == 0) {
        uint32_t hex = 0;
        if (!ParseHex(upper, &hex)) return false;
        *value = hex;
        return true;
    }
    size_t at = (upper[0] == '-' || upper[0] == '+') ? 1 : 0;
    // At most 10 digits after the sign, so strtoll cannot overflow. The result is then limited to
    // 32-bit signed: "4294967295" parses but is refused.
    if (at == upper.size() || upper.size() - at > 10) return false;
    if (!std::all_of(upper.begin() + static_cast<long>(at), upper.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    *value = std::strtoll(upper.c_str(), nullptr, 10);
    return *value >= -2147483648LL && *value <= 2147483647LL;
}

void White() { TConsole::SetTextColor(kIspWhite); }

// Restores white afterwards, so a coloured line never colours the next output.
void Colored(uint16_t attribute, const char* text) {
    TConsole::SetTextColor(attribute);
    ConsoleWrite(text);
    White();
}

// The switches and how many words follow each (-1: every word after it).
struct SwitchWords {
    const char* name;
    int words;
};
// The word counts tell ParseArguments how many following words are values and not switches. /CMD
// takes every remaining word.
constexpr SwitchWords kSwitches[] = {
    {"/UA", 1}, {"/UL", 1},   {"/UD", 1},    {"/UC", 2},  {"/BS", 1},       {"/E", 1},      {"/I", 1},
    {"/ID", 1}, {"/INFO", 0}, {"/AUTO", 0},  {"/FORCE", 0}, {"/CMD", -1}, {"/OLED_UA", 1}, {"/UPDATE", 1},
    {"/CHKFWVER", 2}, {"/?", 0},
};

// Expects text already upper-cased, as ParseArguments supplies.
const SwitchWords* FindSwitch(const std::string& upper) {
    for (const SwitchWords& s : kSwitches)
        if (upper == s.name) return &s;
    return nullptr;
}

// Says which argument is wrong and why, before the general failure line.
void ArgumentError(bool* error, const std::string& text) {
    Colored(kIspLightRed, (text + "\n").c_str());
    *error = true;
}

}  // namespace

// The joined line includes the program name and is upper-cased for the "/?" search in TalvIspMain.
// Both CONFIG words start at 0, which ProgramConfig reads as not requested.
void InitProgram(const std::vector<std::string>& args) {
    TConsole::Clear();
    TConsole::GetInstance();
    TIspOptions& options = IspOptions();
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    options.commandLine = Upper(line);
    options.config0 = 0;
    options.config1 = 0;
    options.programFolder = GetExeDir() + "/";
    // TVgaConfig is built from this path, and Cleanup deletes the file there on exit.
    options.adapterIniPath = options.programFolder + "TalvISP.ini";
    TVgaConfig::GetInstance(options.adapterIniPath);
}

// Waits up to 1000 ms. When the mutex cannot even be created, g_instanceMutex stays null, which is
// how TalvIspMain picks its message.
bool AcquireInstanceMutex() {
    if (!g_instanceMutex) g_instanceMutex = platform::NamedMutex::Create(kIspInstanceMutex);
    if (!g_instanceMutex) return false;
    g_instanceHeld = g_instanceMutex->Wait(1000) == platform::WaitResult::Signaled;
    return g_instanceHeld;
}

// Word 0 is skipped. Returns false on any argument error. Otherwise it returns true only if a
// switch set `selected`: /UA, /UL, /UD, /UC, /E, /I, /CMD, /AUTO with UpdateFW.ini present, or
// /OLED_UA with OLED.bin present.
bool ParseArguments(const std::vector<std::string>& raw) {
    TIspOptions& options = IspOptions();
    TIspSession& session = IspSession();
    options.argumentError = false;
    std::vector<std::string> args;
    for (const std::string& a : raw) args.push_back(Upper(a));
    const size_t n = args.size();
    bool& error = options.argumentError;
    bool erase = false;
    bool selected = false;
    // Texts as given: file names keep their case.
    auto original = [&](size_t i) { return raw[i]; };

    // Words up to here belong to the switch before them (a file name may start with "/").
    size_t valuesEnd = 1;
    for (size_t i = 1; i < n; ++i) {
        const std::string& a = args[i];
        const bool next = i + 1 < n;
        // Only a word past the previous switch's values is tested as a switch. In "/UA /x.bin",
        // the file name is never reported as an unknown switch.
        if (i >= valuesEnd) {
            if (const SwitchWords* known = FindSwitch(a)) {
                valuesEnd = known->words < 0 ? n : i + 1 + static_cast<size_t>(known->words);
            } else if (!a.empty() && a[0] == '/') {
                ArgumentError(&error, "Unknown switch " + original(i));
                continue;
            }
        }
        if (a == "/UA" || a == "/UL" || a == "/UD") {
            if (!next) {
                ArgumentError(&error, a + " needs a file name");
                continue;
            }
            // Only an /E earlier on the line is caught. An /E given later still makes
            // RunManualOperations erase alone.
            if (erase) {
                ArgumentError(&error, a + " cannot follow /E (the erase runs alone)");
                continue;
            }
            // The file is checked in its original case, because names on the file system may be
            // case-sensitive.
            if (!FileExists(original(i + 1))) {
                ArgumentError(&error, a + ": file not found: " + original(i + 1));
                continue;
            }
            if (a == "/UA") options.apromFile = original(i + 1), options.apromRequested = true;
            if (a == "/UL") options.ldromFile = original(i + 1), options.ldromRequested = true;
            if (a == "/UD") options.dataFile = original(i + 1), options.dataRequested = true;
            selected = true;
        } else if (a == "/UC") {
            uint32_t c0 = 0, c1 = 0;
            if (erase) {
                ArgumentError(&error, "/UC cannot follow /E (the erase runs alone)");
                continue;
            }
            // CONFIG0 must not be 0, because ProgramConfig takes 0 as no request. CONFIG1 must not
            // be FFFFFFFF. For example, "/UC FFFFFF7F 000FFFFF" passes.
            if (i + 2 >= n || !ParseHex(args[i + 1], &c0) || !ParseHex(args[i + 2], &c1) || c0 == 0 ||
                c1 == 0xFFFFFFFF) {
                ArgumentError(&error, "/UC needs two hexadecimal words: CONFIG0 (not 0) and CONFIG1 (not FFFFFFFF)");
                continue;
            }
            options.config0 = c0;
            options.config1 = c1;
            options.configRequested = true;
            selected = true;
        } else if (a == "/BS") {
            long long value = 0;
            // Values above 2 and exactly -1 are refused. Any other negative, such as -5, is
            // accepted and becomes 0 (reset).
            if (!next || !ParseNumber(args[i + 1], &value) || value > 2 || value == -1) {
                ArgumentError(&error, "/BS takes 0 (reset), 1 (LDROM) or 2 (APROM)" +
                                          (next ? ", not " + original(i + 1) : std::string()));
                continue;
            }
            options.bootSelect = value < 0 ? 0 : static_cast<int>(value);
            options.bootGiven = true;
        } else if (a == "/E") {
            // Compared upper-cased, so "all" and "ALL" both pass. The word is kept in
            // eraseArgument.
            if (!next || (args[i + 1] != "ALL" && args[i + 1] != "APROM" && args[i + 1] != "DATA")) {
                ArgumentError(&error,
                              "/E takes ALL, APROM or DATA" + (next ? ", not " + original(i + 1) : std::string()));
                continue;
            }
            options.erase = true;
            options.eraseArgument = args[i + 1];
            erase = true;
            selected = true;
        } else if (a == "/I") {
            long long value = 0;
            // The range 0 to 3 matches the interface names shown by ShowInfo and the usage text.
            if (!next || !ParseNumber(args[i + 1], &value) || value < 0 || value > 3) {
                ArgumentError(&error, "/I takes an interface from 0 to 3" +
                                          (next ? ", not " + original(i + 1) : std::string()));
                continue;
            }
            session.interfaceKind = static_cast<int>(value);
            session.interfaceGiven = true;
            selected = true;
        } else if (a == "/ID") {
            uint32_t identity = 0;
            if (erase) {
                ArgumentError(&error, "/ID cannot follow /E (the erase runs alone)");
                continue;
            }
            // FFFFFFFF is refused as an identity. The value goes straight to SetUsbIdentity and
            // does not set `selected`.
            if (!next || !ParseHex(args[i + 1], &identity) || identity == 0xFFFFFFFF) {
                ArgumentError(&error, "/ID takes a device id as hexadecimal VVVVPPPP (vendor, product)" +
                                          (next ? ", not " + original(i + 1) : std::string()));
                continue;
            }
            SetUsbIdentity(identity);
        } else if (a == "/INFO") {
            options.info = true;
        } else if (a == "/AUTO") {
            // Without UpdateFW.ini in the program folder, /AUTO is ignored without an error.
            if (FileExists(options.programFolder + "UpdateFW.ini")) {
                options.autoUpdate = true;
                selected = true;
            }
        } else if (a == "/FORCE") {
            options.force = true;
        } else if (a == "/CMD") {
            if (!next || erase) {
                ArgumentError(&error, erase ? "/CMD cannot follow /E (the erase runs alone)" : "/CMD needs its bytes");
                continue;
            }
            // Every word after /CMD is a byte, each masked to its low 8 bits: 0x1FF and -1 both
            // become 0xFF. Bytes beyond kCommandBufferSize are dropped, though the remaining words
            // are still checked.
            std::fill(std::begin(options.command), std::end(options.command), 0);
            int count = 0;
            for (size_t j = i + 1; j < n; ++j) {
                long long value = 0;
                // Not a number: a clear argument error, not a crash.
                if (!ParseNumber(args[j], &value)) {
                    ArgumentError(&error, "/CMD: " + original(j) + " is not a byte (decimal, or hexadecimal after 0x)");
                    break;
                }
                if (count < TIspOptions::kCommandBufferSize) options.command[count++] = static_cast<uint8_t>(value & 0xFF);
            }
            // `error` covers all arguments so far, so an earlier bad argument also keeps the
            // command from being recorded.
            if (error) continue;
            options.commandCount = count;
            options.commandGiven = true;
            selected = true;
        } else if (a == "/OLED_UA") {
            // OLED.bin is looked up in the current directory, not the program folder, and is then
            // written as the APROM image.
            if (next && FileExists("OLED.bin")) {
                options.oledMinimum = args[i + 1];
                options.oledGiven = true;
                options.apromFile = "OLED.bin";
                options.apromRequested = true;
                selected = true;
            }
        } else if (a == "/UPDATE") {
            // Needs the literal word MB and both ROM.bin and CFG.dat in the current directory. It
            // sets mbImage but not `selected`.
            if (next && !erase && args[i + 1] == "MB" && FileExists("ROM.bin") && FileExists("CFG.dat"))
                options.mbImage = true;
        } else if (a == "/CHKFWVER") {
            // Needs two more words, kept upper-cased as the expected version and date.
            if (i + 2 < n && !erase) {
                options.expectedVersion = args[i + 1];
                options.expectedDate = args[i + 2];
                options.checkVersion = true;
            }
        }
    }
    if (error) {
        Colored(kIspLightRed, "*** Arguments Fail ***\n");
        return false;
    }
    return selected;
}

// Heading lines are bright white and the rest white, with white restored at the end.
void ShowUsage() {
    static const struct {
        const char* text;
        bool heading;
    } kLines[] = {
        {"Usage:\n", true},
        {"  TalvISP.exe <command> [options]\n", false},
        {"\n", false},
        {"Commands\n", true},
        {"------------------\n", true},
        {"   /UA <file>                Update APROM with specific file (.bin)\n", false},
        {"   /UL <file>                Update LDROM with specific file (.bin)\n", false},
        {"   /UD <file>                Update data flash with specific file (.bin)\n", false},
        {"   /UC <cfg0> <cfg1>         Update Config\n", false},
        {"   /BS <opt>                 Reboot\n", false},
        {"                             (Default 0 - Reset, 1 - LDROM, 2 - APROM)\n", false},
        {"   /E  <all | aprom | data>  Erase APROM and data flash\n", false},
        {"   /I  <interface>           Interface\n", false},
        {"                             (Default 0 - USB, 1 - I2C, 2 - ADL_I2C_OEM, 3 - ADL_I2C_OEM3)\n", false},
        {"   /ID                       Specify an USB Device ID\n", false},
        {"   /INFO                     Display information\n", false},
        {"   /?                        Usage help\n", false},
        {"\n", false},
        {"Example\n", true},
        {"------------------\n", true},
        {"Update APROM through USB\n", false},
        {"  TalvISP.exe /UA APROM.bin\n\n", false},
        {"Update APROM through ADL_I2C\n", false},
        {"  TalvISP.exe /UA APROM.bin /I 2\n\n", false},
        {"Update APROM and data flash\n", false},
        {"  TalvISP.exe /UA APROM.bin /UD DATA.bin\n\n", false},
        {"Update config\n", false},
        {"  TalvISP.exe /UC FFFFFF7F 000FFFFF\n\n", false},
        {"Erase all\n", false},
        {"  TalvISP.exe /E\n", false},
    };
    for (const auto& line : kLines) {
        TConsole::SetTextColor(line.heading ? kIspBrightWhite : kIspWhite);
        ConsoleWrite(line.text);
    }
    White();
}

void ShowBanner() {
    const std::string rule = std::string(65, '=') + "\n";
    TConsole::SetTextColor(kIspBrightWhite);
    ConsoleWrite(rule);
    ConsolePrintf("              Talvik ISP Tool v%s %s\n", GetFileVersionText().c_str(),
                  (std::string("Built: ") + kIspBuildDate).c_str());
    ConsoleWrite("        Firmware programmer for Talvik LED microcontrollers\n");
    ConsoleWrite(rule);
    Colored(kIspLightRed, "WARNING! PLEASE DON'T STOP THIS PROGRAM DURING FIRMWARE UPDATING.\n");
}

// Gives major.minor.release, plus the build number only when it is not zero: 1.2.3, or 1.2.3.4.
std::string GetFileVersionText() {
    const std::string path = GetExePath();
    TFileVersion version(path.c_str());
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u", version.GetMajorVersion(), version.GetMinorVersion(),
                  version.GetReleaseNumber());
    std::string result = text;
    if (version.GetBuildNumber() != 0) result += "." + std::to_string(version.GetBuildNumber());
    return result;
}

// Why the programmer's driver did not open, for the line that stops the run.
std::string DriverFailureCause() {
    const std::string state = platform::StateDir();
    if (!platform::MakeDirs(state) || ::access(state.c_str(), W_OK | X_OK) != 0)
        return "the state folder " + state + " cannot be made or written";
    return "its service did not start or its device did not open";
}

void PassIspNotice(const std::string& source, const std::string& text) {
    // The one machine-wide object is the instance lock, and the line that
    // says it cannot be had gives its cause: not a second time here.
    if (text == platform::ObjectProblem()) return;
    std::fprintf(stderr, "%s: %s\n", source.c_str(), text.c_str());
}

// The order matters: the device first, then the update ini, the console settings and instance, the
// adapter ini file, and finally the lock.
void Cleanup() {
    // The device closes now, while the layer it stands on is still there.
    IspSession().command.reset();
    TUpdateIni::FreeInstance();
    TConsole::SetCloseEnabled(true);
    TConsole::SetCursorVisible(true);
    TConsole::SetInputMode(true);
    TConsole::FreeInstance();
    const std::string& ini = IspOptions().adapterIniPath;
    // Removes the ini path set in InitProgram.
    if (!ini.empty()) std::remove(ini.c_str());
    if (g_instanceMutex && g_instanceHeld) g_instanceMutex->Release();
    g_instanceHeld = false;
    g_instanceMutex.reset();
}

int TalvIspMain(const std::vector<std::string>& args) {
    InitProgram(args);
    // This failure returns without Cleanup: only the mutex object is dropped.
    if (!AcquireInstanceMutex()) {
        // Says what holds the lock: another run, or a lock file that cannot be made.
        const std::string lock = platform::NamedMutexPath(kIspInstanceMutex);
        // Only a lock another run holds is a sharing violation; a refused one says why.
        const std::string line =
            g_instanceMutex
                ? "Encountered a sharing violation while accessing the instance lock " + lock +
                      ": another TalvISP run holds it\n"
                : "The instance lock " + lock + " cannot be had: " + platform::ObjectProblem() + "\n";
        Colored(kIspLightRed, line.c_str());
        g_instanceMutex.reset();
        return 1;
    }
    TIspOptions& options = IspOptions();
    // "/?" matches anywhere in the joined upper-case line. Any argument error or unselected run
    // also shows the usage and exits with 1.
    if (args.size() < 2 || options.commandLine.find("/?") != std::string::npos || !ParseArguments(args)) {
        ShowUsage();
        Cleanup();
        return 1;
    }
    // Closing, the cursor and input are locked while firmware may be written. Cleanup restores
    // them.
    TConsole::SetCloseEnabled(false);
    TConsole::SetCursorVisible(false);
    TConsole::SetInputMode(false);

    // The MB image update runs alone, after its own banner. On success, an optional version check
    // follows, with pauses so the result stays readable.
    if (options.mbImage) {
        TConsole::SetWindowHidden(false);
        ShowBanner();
        if (!UpdateMbImage()) {
            ConsoleWrite("Update Firmware -[");
            Colored(kIspLightRed, " FAIL ");
            ConsoleWrite("]\n");
            Cleanup();
            platform::SleepMs(2000);
            return 1;
        }
        ConsoleWrite("Update Firmware -[");
        Colored(kIspLightGreen, " SUCCESS ");
        ConsoleWrite("]\n");
        platform::SleepMs(3000);
        int code = 0;
        if (options.checkVersion) {
            ConnectDevice(true);
            code = CheckFwVersion();
        }
        Cleanup();
        platform::SleepMs(2000);
        return code;
    }
    // A version check without MB: connect, check and exit with its code.
    if (options.checkVersion) {
        TConsole::SetWindowHidden(false);
        ShowBanner();
        ConnectDevice(true);
        const int code = CheckFwVersion();
        Cleanup();
        return code;
    }
    // An automatic run keeps the window hidden unless /FORCE is given.
    if (options.autoUpdate && !options.force) TConsole::SetWindowHidden(true);
    ShowBanner();
    // The OLED update always uses USB and keeps the window hidden.
    if (options.oledGiven) {
        TConsole::SetWindowHidden(true);
        IspSession().interfaceKind = kIfUsb;
        const bool ok = UpdateOled();
        Cleanup();
        return ok ? 0 : 1;
    }

    // Only a warning: the connection attempt below still runs and reports its own failure.
    if (IspSession().interfaceKind == kIfUsb && !options.autoUpdate &&
        (!IspSession().usbIdentityGiven || IspSession().usbIdentity == kIdNone)) {
        Colored(kIspLightRed, options.info ? "/INFO needs /ID VVVVPPPP to find the USB device\n"
                                           : "The USB interface needs /ID VVVVPPPP to find the device\n");
    }
    // An automatic USB run uses AutoUsbConnect. Every other case uses ConnectDevice.
    const bool connected =
        options.autoUpdate && IspSession().interfaceKind == kIfUsb ? AutoUsbConnect(false) : ConnectDevice(true);
    if (!connected) {
        Cleanup();
        return 1;
    }
    ConsoleWrite("\n");
    if (options.info) ShowInfo();

    TReadWrite::SelectIspDriver();
    // Without the driver the board cannot be identified: nothing is done on a guess.
    if (TReadWrite* driver = TReadWrite::GetInstance();
        driver == nullptr || driver->GetHandle() == platform::kInvalidHandleValue) {
        const std::string line = "The driver cannot be loaded: " + DriverFailureCause() + ". Nothing was changed\n";
        Colored(kIspLightRed, line.c_str());
        Cleanup();
        return 1;
    }
    {
        // Scoped so the board object is released once its model name is copied.
        TTalv board;
        options.boardModel = board.m_ModelName;
    }
    // Starts the timer that RunManualOperations prints as Process Time.
    options.startMs = platform::NowMs();

    // A raw command takes priority over auto update. An automatic run over I2C falls back to the
    // manual operations.
    int code = 1;
    if (options.commandGiven) {
        code = RunRawCommand();
    } else if (options.autoUpdate && IspSession().interfaceKind != kIfI2c) {
        code = RunAutoUpdate();
    } else {
        code = RunManualOperations();
    }
    Cleanup();
    return code;
}
