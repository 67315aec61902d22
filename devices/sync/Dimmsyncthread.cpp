/*
 * Steps the memory modules' lighting effects on a thread the hub starts. Begin fixes the memory
 * type from MemType once and, for the two Corsair kinds, collects the module addresses; Execute
 * then runs one pass of that type per loop until terminated. Each pass reads the hub's state or
 * driver flags, waits, and then writes one step: the Asus time, the Corsair step register, the CMR
 * restart register, or the Vcolor record through the hub.
 */
#include "devices/sync/Dimmsyncthread.h"

#include "core/Debugconsole.h"
#include "devices/outside/Haldriver.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/sync/Comphub.h"
#include "platform/Clock.h"
#include "smbus/Smbus.h"

namespace {
// The Corsair modules take one step write per period; each module's write
// takes about 20 ms of it.
constexpr int kCorsairPeriodMs = 4096;
// With four modules the wait is 4096 - 4 * 20 = 4016 ms, so the wait plus the writes take about
// one period.
constexpr int kCorsairPerModuleMs = 20;
constexpr uint8_t kCmrRestartRegister = 0xA4;
constexpr uint8_t kCmrRestartValue = 0x09;
}  // namespace

DimmSyncThread::DimmSyncThread(bool createSuspended, TCOMPLedCtrl* hub) : TThread(createSuspended), hub_(hub) {
    TDebugConsole::GetInstance()->WriteLine("DimmSyncThread", "DimmSyncThread entry", LogColour::Red);
    StartIfNotSuspended();
}

DimmSyncThread::~DimmSyncThread() { TerminateAndWait(); }

// A type without a pass, or whose driver detection did not settle on, answers false and Execute
// ends at once; AsusV2 uses its own singleton, so it needs no hub driver.
bool DimmSyncThread::Begin() {
    type_ = MemType.load();
    addresses_.clear();
    if (type_ == comptype::Corsair && hub_->Corsair() != nullptr) hub_->Corsair()->GetAddresses(addresses_);
    if (type_ == comptype::CorsairCMR && hub_->CorsairCmr() != nullptr) hub_->CorsairCmr()->GetAddresses(addresses_);
    switch (type_) {
    case comptype::AsusV2: return true;
    case comptype::Corsair: return hub_->Corsair() != nullptr;
    case comptype::CorsairCMR: return hub_->CorsairCmr() != nullptr;
    case comptype::Vcolor: return hub_->Vcolor() != nullptr;
    default: return false;
    }
}

void DimmSyncThread::Execute() {
    if (!Begin()) return;
    while (!Terminated()) Pass();
}

void DimmSyncThread::Pass() {
    switch (type_) {
    case comptype::AsusV2: PassAsus(); break;
    case comptype::Corsair: PassCorsair(); break;
    case comptype::CorsairCMR: PassCorsairCmr(); break;
    case comptype::Vcolor: PassVcolor(); break;
    default: break;
    }
}

void DimmSyncThread::PassAsus() {
    const int mode = hub_->GetMode(CompDram);
    Mode = static_cast<uint8_t>(mode);
    // The start time is reset on the first pass and on each mode change, so elapsed counts from
    // the start of the current effect.
    if (first_ || mode != lastMode_) startMs_ = platform::NowMs();
    first_ = false;
    lastMode_ = mode;
    const uint64_t elapsed = platform::NowMs() - startMs_;
    // While the board's microcontroller is in use no step goes out, but the
    // time runs on so the effect resumes where it would be.
    if (hub_->IsDimmUpdateAllowed()) ASUSTypeMemV2::GetInstance()->StepEffect(static_cast<uint8_t>(mode), elapsed, 0);
    Pause(kAsusStepMs);
}

void DimmSyncThread::PassCorsair() {
    CorsairMem* mem = hub_->Corsair();
    if (!mem->IsEffectActive()) {
        Pause(kIdleMs);
        return;
    }
    mem->SetHold(true);
    // Hold is set for the wait and cleared before the step; with more than about 200 modules the
    // wait would be negative and is clamped to 0.
    const int waitMs = kCorsairPeriodMs - kCorsairPerModuleMs * static_cast<int>(addresses_.size());
    const bool whole = Pause(static_cast<uint32_t>(waitMs > 0 ? waitMs : 0));
    mem->SetHold(false);
    // An effect written during the wait cleared the flag: no step for it.
    if (!whole || !mem->IsEffectActive()) return;
    for (uint8_t address : addresses_) {
        const uint8_t zero = 0x00;
        hub_->Smbus()->WriteBytes(address, &zero, CorsairMem::kStep, 1);
    }
}

// Each call waits one slice and counts it off remaining_, answering false. The call that waits the
// rest refills remaining_ from period_ and answers whether that wait was whole, so a step fires at
// most once per period while the loop checks Terminated between slices.
bool DimmSyncThread::Slice() {
    if (remaining_ > static_cast<int>(kSliceMs)) {
        Pause(kSliceMs);
        remaining_ -= static_cast<int>(kSliceMs);
        return false;
    }
    const bool whole = Pause(static_cast<uint32_t>(remaining_));
    remaining_ = period_;
    return whole;
}

void DimmSyncThread::PassCorsairCmr() {
    CorsairCMRMem* mem = hub_->CorsairCmr();
    const bool active = mem->IsEffectActive();
    const int period = mem->GetStepPeriod();
    // A new effect, or another active effect with its own period, starts the
    // count again.
    if (active && (!active_ || period != period_)) {
        period_ = period;
        remaining_ = period;
    }
    active_ = active;
    if (!active || period_ <= 0) {
        Pause(kIdleMs);
        return;
    }
    if (!Slice()) return;
    for (uint8_t address : addresses_) hub_->Smbus()->WriteBytes(address, &kCmrRestartValue, kCmrRestartRegister, 1);
}

void DimmSyncThread::PassVcolor() {
    VcolorMem* mem = hub_->Vcolor();
    // Only a newly written effect sets the period and restarts the count.
    if (const auto timing = mem->TakeWritten()) {
        period_ = remaining_ = timing->periodMs;
        timed_ = timing->timed;
    }
    if (!timed_ || period_ <= 0) {
        Pause(kIdleMs);
        return;
    }
    if (!Slice()) return;
    // Re-applying the memory record under the hub's lock is this type's step.
    hub_->Apply(CompDram);
}
