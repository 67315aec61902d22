/*
 * Keeps one static session holding the interface kind, the USB identity and the current ISPLdCMD;
 * every connect replaces that command through Prepare, so a pointer from CurrentIspCommand is
 * stale after the next connect. The ADL and I2c kinds open nothing and always report success,
 * while USB opens the command under the session identity, once or every 100 ms. FindAny,
 * AutoUsbConnect and ReconnectDevice try several identities because a restarting chip can reappear
 * as its application or its loader partner. ReconnectToBootLoader then asks for the running image
 * and switches an application to its loader.
 */
#include "isp/Ispconnect.h"

#include <iterator>

#include "gpu/Videoadapterbuilder.h"
#include "isp/Console.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t kRetryStepMs = 100;

void ShowUsbFailure(bool showError) {
    if (showError) ShowResult("USB Connection", "Fail", kIspLightRed);
}

// Replaces the command object and prepares it for the interface. Returns
// true when the interface needs no USB opening (its answer is final).
bool Prepare(bool* result) {
    TIspSession& session = IspSession();
    // The old command is destroyed before its replacement is built, so two never exist at once.
    session.command.reset();
    session.command = std::make_unique<ISPLdCMD>();
    ISPLdCMD& command = *session.command;
    switch (session.interfaceKind) {
        case kIfAdlLine1:
        case kIfAdlLine4: {
            command.SetInterface(kIspI2c, "");
            // Missing ADL or adapter is only printed: the result stays true and adapterName keeps
            // its earlier value.
            command.SetAdlTarget(kIspAdlAdapter, kIspAdlSlave, session.interfaceKind == kIfAdlLine1 ? 1 : 4);
            TVideoAdapterBuilder** builder = TVideoAdapterBuilder::GetInstance();
            if (builder == nullptr || *builder == nullptr) {
                ConsoleWrite("Can't Init ADL\n");
            } else if (IVideoAdapter* active = (*builder)->GetActiveAdapter(); active == nullptr) {
                ConsoleWrite("Can't find adapter\n");
            } else {
                session.adapterName = active->GetAdapterName();
            }
            *result = true;
            return true;
        }
        case kIfI2c:
            // No transport: the connection counts as made and every command fails.
            *result = true;
            return true;
        case kIfUsb:
            // USB without a given identity, or with kIdNone, fails without any open attempt.
            if (!session.usbIdentityGiven || session.usbIdentity == kIdNone) {
                *result = false;
                return true;
            }
            command.SetInterface(kIspUsb, "");
            return false;
        default:
            *result = false;
            return true;
    }
}

}  // namespace

TIspSession& IspSession() {
    // Function-local static, built on first use and shared by every caller.
    static TIspSession session;
    return session;
}

ISPLdCMD* CurrentIspCommand() { return IspSession().command.get(); }

void SetUsbIdentity(uint32_t identity) {
    IspSession().usbIdentity = identity;
    IspSession().usbIdentityGiven = true;
}

bool ConnectDevice(bool showError) {
    bool result = false;
    if (Prepare(&result)) return result;
    if (CurrentIspCommand()->Open(IspSession().usbIdentity)) return true;
    ShowUsbFailure(showError);
    return false;
}

bool ConnectDeviceWait(uint32_t waitMs, bool showError) {
    bool result = false;
    if (Prepare(&result)) return result;
    ISPLdCMD& command = *CurrentIspCommand();
    const uint32_t identity = IspSession().usbIdentity;
    if (waitMs == 0) {
        if (command.Open(identity)) return true;
    } else {
        // With waitMs 3000 this makes up to 30 attempts, sleeping 100 ms after each failed one,
        // the last included.
        for (uint32_t elapsed = 0; elapsed < waitMs; elapsed += kRetryStepMs) {
            if (command.Open(identity)) return true;
            platform::SleepMs(kRetryStepMs);
        }
    }
    ShowUsbFailure(showError);
    return false;
}

namespace {

// Looks for any of `identities` every 100 ms until `waitMs` has passed: a
// chip that re-enumerates shows up under whichever it boots as, at a moment
// nobody knows, so no identity gets a window of its own.
bool FindAny(const uint32_t* identities, size_t count, uint32_t waitMs) {
    // The old identity is put back only on failure; on success the identity that answered stays
    // set for later calls.
    const uint32_t restore = IspSession().usbIdentity;
    const bool given = IspSession().usbIdentityGiven;
    // Each pass tries every identity before the time check, so waitMs 0 still makes one pass and
    // waitMs 250 makes four (elapsed 0, 100, 200, 300).
    for (uint32_t elapsed = 0;; elapsed += kRetryStepMs) {
        for (size_t i = 0; i < count; ++i) {
            SetUsbIdentity(identities[i]);
            if (ConnectDeviceWait(0, false)) return true;
        }
        if (elapsed >= waitMs) break;
        platform::SleepMs(kRetryStepMs);
    }
    IspSession().usbIdentity = restore;
    IspSession().usbIdentityGiven = given;
    return false;
}

}  // namespace

bool AutoUsbConnect(bool withPauses, bool showError) {
    static const uint32_t kIdentities[] = {kIdBoardApplication, kIdBoardLoader, kIdFurtherController,
                                           kIdFurtherLoader};
    // The chip that was told to restart leaves the bus first.
    if (withPauses) platform::SleepMs(1000);
    if (!FindAny(kIdentities, std::size(kIdentities), withPauses ? kReenumerationWaitMs : kFirstSearchWaitMs)) {
        ShowUsbFailure(showError);
        return false;
    }
    if (withPauses) platform::SleepMs(1000);
    return true;
}

// An identity outside the table comes back unchanged, so ReconnectDevice then tries the same
// identity twice per pass.
uint32_t PartnerIdentity(uint32_t identity) {
    static const uint32_t kPairs[][2] = {
        {kIdBoardApplication, kIdBoardLoader},
        {kIdOledApplication, kIdOledLoader},
    };
    for (const auto& pair : kPairs) {
        if (identity == pair[0]) return pair[1];
        if (identity == pair[1]) return pair[0];
    }
    return identity;
}

bool ReconnectDevice(uint32_t waitMs, bool showError) {
    TIspSession& session = IspSession();
    // Outside USB with a known identity, this falls back to a single ConnectDevice attempt with no
    // waiting.
    if (session.interfaceKind != kIfUsb || !session.usbIdentityGiven || session.usbIdentity == kIdNone)
        return ConnectDevice(showError);
    const uint32_t first = session.usbIdentity;
    const uint32_t identities[] = {first, PartnerIdentity(first)};
    if (FindAny(identities, std::size(identities), waitMs)) return true;
    SetUsbIdentity(first);
    ShowUsbFailure(showError);
    return false;
}

bool ReconnectToBootLoader(uint32_t waitMs, bool showError) {
    if (!ReconnectDevice(waitMs, showError)) return false;
    ISPLdCMD* command = CurrentIspCommand();
    if (IspSession().interfaceKind != kIfUsb || command == nullptr) return true;
    command->SyncPackno();
    // Only an answer tells where the chip is: no answer is no boot loader.
    const uint32_t mode = command->GetFlashMode();
    if (RunsBootLoader(mode)) return true;
    // No valid answer, or an image that is neither loader nor application, fails here without a
    // restart.
    if (!RunsApplication(mode)) return false;
    // Taken before RunLdrom from the identity the chip answered under, so a board application maps
    // to the board loader.
    const uint32_t loader = PartnerIdentity(IspSession().usbIdentity);
    if (!command->RunLdrom(-1)) return false;
    SetUsbIdentity(loader);
    // Success needs the chip found again and answering as boot loader after a fresh SyncPackno.
    return ReconnectDevice(waitMs, showError) && CurrentIspCommand()->SyncPackno() &&
           RunsBootLoader(CurrentIspCommand()->GetFlashMode());
}

bool EnterBootLoader(uint32_t identity) {
    ISPLdCMD* command = CurrentIspCommand();
    // Null when no connect has made a command yet. Unlike ReconnectToBootLoader, this waits a
    // fixed 1.5 s, tries only `identity` for 3 s and never checks the running image.
    if (command == nullptr || !command->RunLdrom(-1)) return false;
    platform::SleepMs(1500);
    SetUsbIdentity(identity);
    return ConnectDeviceWait(3000, false);
}
