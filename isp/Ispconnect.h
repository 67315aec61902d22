#pragma once
// The programmer's device connection: the process-wide session state (the
// chosen interface, the USB identity, the graphics adapter's name and the one
// current ISPLdCMD) and the procedures that replace the command object and
// connect it, so every connection starts from a fresh packet number and a
// freshly opened device.
#include <cstdint>
#include <memory>
#include <string>

#include "isp/Ispldcmd.h"

// Interfaces as the command line numbers them.
enum IspInterface : int { kIfUsb = 0, kIfI2c = 1, kIfAdlLine1 = 2, kIfAdlLine4 = 3 };

// Identities: vendor id << 16 | product id.
constexpr uint32_t kIdBoardApplication = 0x26CE01A2;
constexpr uint32_t kIdBoardLoader = 0x26CE01A1;
constexpr uint32_t kIdFurtherController = 0x26CE01A3;
constexpr uint32_t kIdFurtherLoader = 0x26CE01A0;
constexpr uint32_t kIdOledApplication = 0x26CE01B1;
constexpr uint32_t kIdOledLoader = 0x26CE01B0;
constexpr uint32_t kIdNone = 0xFFFFFFFF;

// The display-I2C target of interfaces 2 and 3.
constexpr int kIspAdlAdapter = 0;
constexpr uint8_t kIspAdlSlave = 0x6C;

struct TIspSession {
    int interfaceKind = kIfUsb;
    bool interfaceGiven = false;
    uint32_t usbIdentity = kIdNone;
    bool usbIdentityGiven = false;
    std::string adapterName;
    std::unique_ptr<ISPLdCMD> command;
};

TIspSession& IspSession();
// The current command object; null before the first connection attempt.
ISPLdCMD* CurrentIspCommand();
void SetUsbIdentity(uint32_t identity);

// How long a chip that restarts (a reset or run command, a write's closing
// reset) is looked for: real controllers come back seconds later, some up to
// twenty; one not back by then counts as too slow (the README names it).
constexpr uint32_t kReenumerationWaitMs = 30000;
// How long the board's controller is looked for when an automatic run starts:
// a machine without one waits this long at every start of the main program.
constexpr uint32_t kFirstSearchWaitMs = 10000;

bool ConnectDevice(bool showError);
bool ConnectDeviceWait(uint32_t waitMs, bool showError);
// Looks for the board's controllers under every identity at once: with
// `withPauses`, for a chip that is just restarting, after a second's pause and
// for kReenumerationWaitMs; else for kFirstSearchWaitMs. Says "USB Connection
// [ Fail ]" when none came and `showError`.
bool AutoUsbConnect(bool withPauses, bool showError = true);
bool EnterBootLoader(uint32_t identity);

// A controller's boot loader and application enumerate under different
// product ids: the other identity of the pair, or `identity` itself.
uint32_t PartnerIdentity(uint32_t identity);
// After the chip left the bus (a reset or run command, a drop): waits up to
// `waitMs` for it under the current identity and its partner at once, in 100 ms steps;
// the one that answers becomes current. Interfaces without re-enumeration
// connect at once.
bool ReconnectDevice(uint32_t waitMs, bool showError);
// Reconnects, then brings a chip found running its application into its
// boot loader (for the APROM and data-flash writes, which only it takes).
bool ReconnectToBootLoader(uint32_t waitMs, bool showError);
