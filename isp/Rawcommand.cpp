/*
 * Runs that each do one fixed job against a controller over the connection that
 * CurrentIspCommand() gives. Each sets the USB identity it looks for with SetUsbIdentity, waits up
 * to kConnectWaitMs for the device, resynchronises the packet number, and sleeps a second around
 * each restart of the chip. The OLED and board updates set the shared options (file names and
 * request flags) before calling ProgramAprom or ProgramDataFlash.
 */
#include "isp/Rawcommand.h"

#include <cstdio>
#include <cstdlib>

#include "isp/Console.h"
#include "isp/Ispconnect.h"
#include "isp/Ispoptions.h"
#include "isp/Operations.h"
#include "platform/Clock.h"

namespace {

// How long each ConnectDeviceWait call here waits for the device under the identity just set.
constexpr uint32_t kConnectWaitMs = 3000;
// Tries at reaching the board's loader before its data flash is written; the first success ends
// the loop.
constexpr int kBootLoaderPasses = 5;

// Each byte prints as two uppercase hex digits and a space, then the line ends; a count of 0
// prints an empty line.
void PrintBytes(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) ConsolePrintf("%02X ", bytes[i]);
    ConsoleWrite("\n");
}

// The minimum version of "/OLED_UA": hexadecimal, 0 when unreadable.
uint32_t MinimumVersion(const std::string& text) {
    // An optional 0x or 0X prefix is dropped, then one to eight hex digits must make up all the
    // rest: "0x10203" gives 0x10203, while "", "0x", nine digits or "12G" give 0.
    std::string hex = text;
    if (hex.rfind("0X", 0) == 0 || hex.rfind("0x", 0) == 0) hex.erase(0, 2);
    if (hex.empty() || hex.size() > 8) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
    return *end == '\0' ? static_cast<uint32_t>(value) : 0;
}

// The text must equal the exact form "0X%08X", so 0x1A matches only "0X0000001A", not "0x1a" or
// "1A". `*result` is only ever set to 1 here, so a failure on either line keeps the caller's
// result at 1.
void CheckLine(const char* label, uint32_t value, const std::string& expected, int* result) {
    ConsolePrintf("%s0x%08X ... Check [", label, value);
    char text[16];
    std::snprintf(text, sizeof text, "0X%08X", value);
    if (expected == text) {
        TConsole::SetTextColor(kIspLightGreen);
        ConsoleWrite("PASS");
    } else {
        TConsole::SetTextColor(kIspLightRed);
        ConsoleWrite("FAIL");
        *result = 1;
    }
    TConsole::SetTextColor(kIspWhite);
    ConsoleWrite("]\n");
}

// The board controller's boot loader, from its application or directly.
bool ReachBoardLoader() {
    // A board running its application is first asked to restart into its loader; if nothing
    // answers under that identity, the loader identity is tried directly, so a board already in
    // its loader is reached too.
    SetUsbIdentity(kIdBoardApplication);
    if (ConnectDeviceWait(kConnectWaitMs, false)) {
        platform::SleepMs(1000);
        CurrentIspCommand()->SyncPackno();
        if (EnterBootLoader(kIdBoardLoader)) platform::SleepMs(1000);
    }
    // True only when the loader identity answers, whatever the first step did.
    SetUsbIdentity(kIdBoardLoader);
    if (!ConnectDeviceWait(kConnectWaitMs, false)) return false;
    platform::SleepMs(1000);
    CurrentIspCommand()->SyncPackno();
    return true;
}

}  // namespace

// Echoes the command, sends it over the current connection and echoes the answer; false with no
// connection or a failed transaction, and then no response is printed.
bool SendRawCommand(const uint8_t* bytes, int count) {
    ISPLdCMD* command = CurrentIspCommand();
    if (command == nullptr) return false;
    ConsoleWrite(">>>>> Command >>>>>\n");
    PrintBytes(bytes, count);
    uint8_t answer[64] = {};
    int length = 0;
    if (!command->Transact(bytes, count, answer, &length)) return false;
    ConsoleWrite("<<<<< Response <<<<<\n");
    PrintBytes(answer, length);
    return true;
}

int RunRawCommand() {
    TConsole::SetWindowHidden(false);
    TConsole::SetCloseEnabled(true);
    TConsole::SetCursorVisible(true);
    TConsole::SetInputMode(true);
    ConnectDevice(true);
    const TIspOptions& options = IspOptions();
    // The bytes come from the parsed options; exit code 0 when the exchange succeeded.
    return SendRawCommand(options.command, options.commandCount) ? 0 : 1;
}

bool UpdateOled() {
    TIspOptions& options = IspOptions();
    bool reached = false;
    SetUsbIdentity(kIdOledApplication);
    if (ConnectDeviceWait(kConnectWaitMs, false)) {
        platform::SleepMs(1000);
        ISPLdCMD* command = CurrentIspCommand();
        command->SyncPackno();
        const uint32_t version = command->GetFwVersion();
        // 0 and 0xFFFFFFFF count as no readable version, which sends the controller to its loader.
        // A readable version at or above the minimum ends the run with nothing written; an
        // unreadable minimum parses as 0, so then any readable version passes.
        if (version != 0 && version != 0xFFFFFFFF && MinimumVersion(options.oledMinimum) <= version) return true;
        if (!EnterBootLoader(kIdOledLoader)) return false;
        platform::SleepMs(1000);
        reached = true;
    } else {
        // The application did not answer, so its loader identity is tried directly.
        SetUsbIdentity(kIdOledLoader);
        if (!ConnectDeviceWait(kConnectWaitMs, false)) return false;
        platform::SleepMs(1000);
        reached = true;
    }
    if (!reached) return false;
    TConsole::SetWindowHidden(false);
    const bool result = ProgramAprom("");
    platform::SleepMs(1000);
    SetUsbIdentity(kIdOledLoader);
    // Reconnects to the loader and starts the new application; the result is that of the write
    // alone, whatever this reconnection does.
    if (ConnectDeviceWait(kConnectWaitMs, false)) CurrentIspCommand()->RunAprom(-1);
    return result;
}

bool UpdateMbImage() {
    TIspOptions& options = IspOptions();
    bool ran = false, result = true;
    if (ReachBoardLoader()) {
        options.apromFile = "ROM.bin";
        options.apromRequested = true;
        // A failed application write stays a failure whatever follows.
        result = ProgramAprom("");
        ran = true;
        platform::SleepMs(1000);
    }
    bool reached = false;
    // Reached again after the application write, or after the first attempt failed, up to
    // kBootLoaderPasses tries.
    for (int pass = 0; pass < kBootLoaderPasses && !reached; ++pass) reached = ReachBoardLoader();
    if (reached) {
        options.dataFile = "CFG.dat";
        options.dataRequested = true;
        // An earlier failure is kept: both writes must succeed.
        result = ProgramDataFlash() && result;
        ran = true;
    }
    SetUsbIdentity(kIdBoardApplication);
    // False when neither step reached the loader, even though `result` starts true.
    return ran && result;
}

int CheckFwVersion() {
    ISPLdCMD* command = CurrentIspCommand();
    if (command == nullptr) return 0;
    uint32_t version = 0, date = 0;
    // Version and date are read twice, each after a resync; only the second pass's readings are
    // checked.
    for (int i = 0; i < 2; ++i) {
        command->SyncPackno();
        version = command->GetFwVersion();
        date = command->GetFwRelease();
    }
    int result = 0;
    ConsoleWrite("\n");
    const TIspOptions& options = IspOptions();
    CheckLine("Current FW Version: ", version, options.expectedVersion, &result);
    CheckLine("Current FW Date   : ", date, options.expectedDate, &result);
    return result;
}
