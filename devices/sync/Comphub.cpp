/*
 * Finds which LED-capable component is fitted in each slot and keeps one settings record per
 * component channel, which the pages and threads read and change. The constructor probes driver
 * after driver for memory, SSD, external drive, mouse pad and graphics, keeping the first type
 * that reports support. Init then loads or builds a record per detected channel, starts a
 * DimmSyncThread for memory types that need timed re-application, and applies each record. Apply
 * turns a record into a mode and colour and calls that type's driver. State is guarded by the
 * recursive lock_, while dimmControl_ orders the starting and stopping of the stepping thread and
 * is taken before lock_ wherever it is used.
 */
#include "devices/sync/Comphub.h"

#include <mutex>

#include "core/Config.h"
#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "devices/Ledtypes.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Haldriver.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "devices/smbus/Corsaircmrmem.h"
#include "devices/smbus/Corsairmem.h"
#include "devices/smbus/Kingstonmem.h"
#include "devices/smbus/Vcolormem.h"
#include "devices/sync/Dimmsyncthread.h"
#include "devices/vga/Mcuadapterbuilder.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"

// When set before detection, the PHISONLed and ASUSTypeSSDv1 probes are skipped.
std::atomic<bool> g_LauncherFailed{false};

namespace {

// Detected-type slots, in the hub's order.
enum Kind { KindMemory = 0, KindSsd = 1, KindGraphics = 2, KindExtHdd = 3, KindMousePad = 4 };

// Ends every later SMBus transaction with a write of 0xFF to the port in
// Local0 and a short pause, for boards whose memory LEDs need it.
constexpr const char* kRestoreTail = "; o(Local0,0xff); Delay 10;";

// The mode a channel starts in when the settings have no element for it: the
// shipped settings file's choice per channel and type.
struct DefaultRecord {
    uint8_t channel;
    uint8_t type;
    int mode;
};
// LoadRecord takes the last entry matching both channel and type; a pair with no entry starts in
// mode 1.
constexpr DefaultRecord kDefaults[] = {
    {CompDram, comptype::Patriot, 1},    {CompDram, comptype::Kingston, 2},   {CompDram, comptype::Vcolor, 1},
    {CompDram, comptype::Corsair, 0},    {CompDram, comptype::Galax, 1},      {CompDram, comptype::CorsairCMR, 0},
    {CompDram, comptype::AsusV2, 1},     {CompDram, comptype::UH, 1},         {CompVGA, comptype::Evag, 1},
    {CompSSD, comptype::AsusSsd, 1},     {CompSSD, comptype::Phison, 1},      {CompSSD, comptype::AsusSsdV1, 1},
    {CompExtHdd, comptype::Ene, 1},      {CompMousePad, comptype::Ene, 1},
};
// The shipped file's colour and speed for every mode.
constexpr uint8_t kDefaultRed = 0xFF;
constexpr int kDefaultSpeed = 2;

uint32_t Rgb(const _COMPONENT_MODE& mode) { return MakeColour(mode.Red, mode.Green, mode.Blue); }

// Memory types whose effects are re-applied by a DimmSyncThread; Init and RunDimmSync start one
// only for these.
bool DimmTimed(int type) {
    return type == comptype::Vcolor || type == comptype::Corsair || type == comptype::CorsairCMR ||
           type == comptype::AsusV2;
}

}  // namespace

// Each factory is called only when Detect reaches it. The kingston, vcolor and corsairCmr
// factories run only while the memory slot is still open, and an empty mcuBuilder skips the
// graphics MCU probe.
ComponentDrivers ComponentDrivers::Process() {
    ComponentDrivers d;
    d.smbus = [] { return TSMBus::GetInstance(); };
    d.corsair = [] { return CorsairMem::GetInstance(); };
    d.kingston = [] { return KingstonMem::GetInstance(); };
    d.vcolor = [] { return VcolorMem::GetInstance(); };
    d.corsairCmr = [] { return CorsairCMRMem::GetInstance(); };
    d.mcuBuilder = [] { return TMCUAdapterBuilder::GetInstance(); };
    return d;
}

namespace {
TProcessInstance<TCOMPLedCtrl> g_Instance;
}  // namespace

// The first call builds the hub with the process drivers and settings, which runs the whole
// detection inside the constructor.
TCOMPLedCtrl* TCOMPLedCtrl::GetInstance() {
    return g_Instance.Get([] {
        TDebugConsole::GetInstance()->WriteLine("TCOMPLedCtrl", "GetInstance", LogColour::Yellow);
        return new TCOMPLedCtrl(ComponentDrivers::Process(), TConfig::GetInstance());
    });
}

void TCOMPLedCtrl::FreeInstance() { g_Instance.Free(); }

// Every slot starts at comptype::None, so each slot's first probe finds it open.
TCOMPLedCtrl::TCOMPLedCtrl(const ComponentDrivers& drivers, TConfig* config) : drivers_(drivers), config_(config) {
    detected_.fill(comptype::None);
    Detect();
}

TCOMPLedCtrl::~TCOMPLedCtrl() { Shutdown(); }

// Records the type only on success and hands the flag back, so callers can free a driver they
// created just to probe.
bool TCOMPLedCtrl::Probe(uint8_t kind, uint8_t type, bool supported) {
    if (supported) detected_[kind] = type;
    return supported;
}

// Probe order is priority: within a slot the first supported type wins and later probes are not
// made. smbus_ and corsair_ are fetched on every run; the other drivers are fetched only when
// reached.
void TCOMPLedCtrl::Detect() {
    smbus_ = drivers_.smbus();
    const auto open = [&](Kind kind) { return detected_[kind] == comptype::None; };

    corsair_ = drivers_.corsair();
    Probe(KindMemory, comptype::Corsair, corsair_ != nullptr && corsair_->IsSupported());
    // The restore tail is added only when the first memory probe did not find comptype::Corsair.
    // It is added before the remaining probes, so their transactions already carry it.
    if (detected_[KindMemory] != comptype::Corsair && smbus_ != nullptr) {
        if (TSMBusCfg* cfg = smbus_->GetSmBusCfg()) cfg->RestoreSmBus += kRestoreTail;
    }
    if (open(KindMemory)) {
        kingston_ = drivers_.kingston();
        Probe(KindMemory, comptype::Kingston, kingston_ != nullptr && kingston_->IsSupported());
    }
    if (open(KindMemory)) {
        vcolor_ = drivers_.vcolor();
        Probe(KindMemory, comptype::Vcolor, vcolor_ != nullptr && vcolor_->IsSupported());
    }
    if (open(KindMemory)) Probe(KindMemory, comptype::Patriot, PatriotMem::GetInstance()->IsSupported());
    if (open(KindMemory)) Probe(KindMemory, comptype::Galax, GalaxMem::GetInstance()->IsSupported());
    if (open(KindMemory)) Probe(KindMemory, comptype::UH, UHMem::GetInstance()->IsSupported());
    if (open(KindMemory)) {
        corsairCmr_ = drivers_.corsairCmr();
        Probe(KindMemory, comptype::CorsairCMR, corsairCmr_ != nullptr && corsairCmr_->IsSupported());
    }
    // Init runs before IsSupported; an unsupported instance is freed at once, so no driver object
    // is left behind for an empty slot.
    if (open(KindMemory)) {
        ASUSTypeMemV2* mem = ASUSTypeMemV2::GetInstance();
        mem->Init();
        if (!Probe(KindMemory, comptype::AsusV2, mem->IsSupported())) ASUSTypeMemV2::FreeInstance();
    }

    // Read once, so both guarded probes see the same value.
    const bool launcherFailed = g_LauncherFailed.load();
    if (open(KindSsd) && !launcherFailed) Probe(KindSsd, comptype::Phison, PHISONLed::GetInstance()->IsSupported());
    if (open(KindSsd)) {
        ASUSTypeSSD* ssd = ASUSTypeSSD::GetInstance();
        ssd->Init();
        if (!Probe(KindSsd, comptype::AsusSsd, ssd->IsSupported())) ASUSTypeSSD::FreeInstance();
    }
    if (open(KindSsd) && !launcherFailed) {
        ASUSTypeSSDv1* ssd = ASUSTypeSSDv1::GetInstance();
        ssd->Init();
        if (!Probe(KindSsd, comptype::AsusSsdV1, ssd->IsSupported())) ASUSTypeSSDv1::FreeInstance();
    }
    if (open(KindExtHdd)) {
        EneExtHDD* drive = EneExtHDD::GetInstance();
        drive->Init();
        if (!Probe(KindExtHdd, comptype::Ene, drive->IsSupported())) EneExtHDD::FreeInstance();
    }
    if (open(KindMousePad)) {
        EneMousePad* pad = EneMousePad::GetInstance();
        pad->Init();
        if (!Probe(KindMousePad, comptype::Ene, pad->IsSupported())) EneMousePad::FreeInstance();
    }
    if (open(KindGraphics)) Probe(KindGraphics, comptype::Evag, EvagGraphics::GetInstance()->IsSupported());
    if (open(KindGraphics) && drivers_.mcuBuilder) {
        mcuBuilder_ = drivers_.mcuBuilder();
        Probe(KindGraphics, comptype::TalvMcu, mcuBuilder_ != nullptr && mcuBuilder_->IsMcuExist());
    }
}

// A config record is used only when it is keyed by this channel and carries the detected type.
// Otherwise a record is built in the kDefaults mode, with red at kDefaultRed, green and blue at 0
// and speed kDefaultSpeed.
void TCOMPLedCtrl::LoadRecord(uint8_t channel, uint8_t type) {
    std::map<int, _COMPONENT_CONF*> loaded;
    if (config_ != nullptr) loaded = config_->GetComponentConfigs(channel, type);
    // Entries of other channels stay as they are: a worker may hold them.
    auto found = loaded.find(channel);
    if (found != loaded.end() && found->second != nullptr && found->second->Type == type) {
        channels_[channel] = found->second;
        return;
    }
    auto record = std::make_unique<_COMPONENT_CONF>();
    record->Type = type;
    record->Mode = 1;
    for (const DefaultRecord& d : kDefaults)
        if (d.channel == channel && d.type == type) record->Mode = d.mode;
    record->Off = 0;
    // operator[] creates the entry for the default mode, so CurrentMode later finds it instead of
    // inserting a black one.
    _COMPONENT_MODE& mode = record->Modes[record->Mode];
    mode.Index = record->Mode;
    mode.Red = kDefaultRed;
    mode.Green = 0;
    mode.Blue = 0;
    mode.Speed = kDefaultSpeed;
    // The pointer is taken before the unique_ptr moves into ownRecords_. Moving a unique_ptr
    // leaves the object where it is, so the pointer in channels_ stays valid as the vector grows.
    channels_[channel] = record.get();
    ownRecords_.push_back(std::move(record));
}

// Walks the slots in kSteps order. A slot counts only when its detected type passes the step's
// filter, so comptype::None and memory type 1 are skipped. The result says whether any component
// was set up.
bool TCOMPLedCtrl::Init() {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    struct Step {
        uint8_t channel;
        Kind kind;
        bool (*wanted)(uint8_t type);
    };
    static constexpr Step kSteps[] = {
        {CompDram, KindMemory, [](uint8_t t) { return t >= 2 && t <= 9; }},
        {CompSSD, KindSsd, [](uint8_t t) { return t >= 1 && t <= 3; }},
        {CompExtHdd, KindExtHdd, [](uint8_t t) { return t == 1; }},
        {CompMousePad, KindMousePad, [](uint8_t t) { return t == 1; }},
        {CompVGA, KindGraphics, [](uint8_t t) { return t == 1; }},
    };
    for (const Step& step : kSteps) {
        const uint8_t type = detected_[step.kind];
        if (!step.wanted(type)) continue;
        anyComponent_ = true;
        LoadRecord(step.channel, type);
        // lock_ is released before dimmControl_ is taken, matching the dimmControl_-then-lock_
        // order of RunDimmSync and Shutdown. Waiting for dimmControl_ while holding lock_ could
        // deadlock with them, and StopDimmSync joins a thread whose pass may itself wait for
        // lock_.
        if (step.channel == CompDram && DimmTimed(type)) {
            guard.unlock();
            std::lock_guard<std::mutex> control(dimmControl_);
            StopDimmSync();
            guard.lock();
            // The mode is read after relocking, from the record LoadRecord just set.
            StartDimmSync(type, channels_[CompDram]->Mode);
        }
        // Cleared before each Apply, so the first memory apply uses the mode-only call wherever a
        // type offers both.
        colourSwitch_ = false;
        enabled_[step.channel] = true;
        Apply(step.channel);
    }
    return anyComponent_;
}

// Only an external drive or mouse pad of type 1 can be added after start-up; any other call is
// ignored.
void TCOMPLedCtrl::InitHotPlugComponent(uint8_t channel, uint8_t type) {
    if ((channel != CompExtHdd && channel != CompMousePad) || type != 1) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    LoadRecord(channel, type);
    colourSwitch_ = false;
    enabled_[channel] = true;
    Apply(channel);
}

_COMPONENT_CONF* TCOMPLedCtrl::Record(uint8_t channel) {
    auto found = channels_.find(channel);
    return found == channels_.end() ? nullptr : found->second;
}

// A mode with no stored entry gets a black, speed-0 entry inserted, so callers always get a
// pointer. Even the getters below can therefore add to Modes.
_COMPONENT_MODE* TCOMPLedCtrl::CurrentMode(_COMPONENT_CONF& record) {
    auto found = record.Modes.find(record.Mode);
    if (found == record.Modes.end()) {
        _COMPONENT_MODE empty;
        empty.Index = record.Mode;
        empty.Red = empty.Green = empty.Blue = 0;
        empty.Speed = 0;
        found = record.Modes.emplace(record.Mode, empty).first;
    }
    return &found->second;
}

// An Off of 1 wins over the stored mode: the channel is sent CompModeOff with black and speed 0,
// while Mode keeps its value for when the channel is turned on again.
void TCOMPLedCtrl::Apply(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return;
    uint8_t mode = CompModeOff;
    uint32_t rgb = 0;
    int speed = 0;
    if (record->Off != 1) {
        mode = static_cast<uint8_t>(record->Mode);
        const _COMPONENT_MODE* current = CurrentMode(*record);
        rgb = Rgb(*current);
        speed = current->Speed;
    }
    // Holds the colour of the most recently applied channel, whichever channel that was.
    lastColour_ = rgb;
    if (channel == CompDram)
        ApplyMemory(*record, mode, rgb);
    else
        ApplyOther(channel, *record, mode, rgb, speed);
}

void TCOMPLedCtrl::MemoryWritten(bool ok, int type) {
    failures_.Check(ok, "Memory effect (type " + std::to_string(type) + ")");
}

// For modes that a driver offers both ways, colourSwitch_ decides whether the colour goes with the
// effect or the driver's own colour is kept. Modes not listed for a type write nothing. Only the
// kingston_, vcolor_, corsair_ and corsairCmr_ branches report their results to failures_ through
// Wrote.
void TCOMPLedCtrl::ApplyMemory(const _COMPONENT_CONF& record, uint8_t m, uint32_t rgb) {
    const auto Wrote = [this, &record](bool ok) { MemoryWritten(ok, record.Type); };
    const bool colour = colourSwitch_;
    const bool off = m == CompModeOff;
    const int c = static_cast<int>(rgb);
    switch (record.Type) {
    case comptype::Patriot: {
        PatriotMem* mem = PatriotMem::GetInstance();
        // Off sends SetPattern(0, 0) twice. Modes 1 to 6 and 8 send it once before their own
        // pattern, while mode 7 sets the colour and pattern 7 without it.
        if (off) {
            mem->SetPattern(0, 0);
            mem->SetPattern(0, 0);
        } else if (m == 1 || (m >= 2 && m <= 5)) {
            mem->SetPattern(0, 0);
            if (colour) mem->SetRGB(5, c);
            if (m == 1)
                mem->SetPattern(1, 7);
            else
                mem->SetPattern(m, 6);
        } else if (m == 6 || m == 8) {
            mem->SetPattern(0, 0);
            mem->SetPattern(m, 6);
        } else if (m == 7) {
            mem->SetRGB(5, c);
            mem->SetPattern(7, 0);
        }
        break;
    }
    case comptype::Kingston:
        if (kingston_ == nullptr) break;
        // Off is SetMode(1); mode 9 always carries the colour, while modes 4 and 5 never do.
        if (off)
            Wrote(kingston_->SetMode(1));
        else if (m == 2 || m == 3 || m == 6 || m == 7 || m == 8)
            Wrote(colour ? kingston_->SetEffect(m, rgb) : kingston_->SetMode(m));
        else if (m == 4 || m == 5)
            Wrote(kingston_->SetMode(m));
        else if (m == 9)
            Wrote(kingston_->SetEffect(9, rgb));
        break;
    case comptype::Vcolor:
        if (vcolor_ == nullptr) break;
        // Modes 1 and 2 always carry the colour, while 4, 6 and 7 never do. Off is SetMode(0),
        // which has its own row in VcolorMem's table.
        if (off)
            Wrote(vcolor_->SetMode(0));
        else if (m == 1 || m == 2)
            Wrote(vcolor_->SetEffect(m, rgb));
        else if (m == 3 || m == 5)
            Wrote(colour ? vcolor_->SetEffect(m, rgb) : vcolor_->SetMode(m));
        else if (m == 4 || m == 6 || m == 7)
            Wrote(vcolor_->SetMode(m));
        break;
    case comptype::Corsair:
        if (corsair_ == nullptr) break;
        // Off and mode 16 both go through SetColor, with black for off.
        if (off)
            Wrote(corsair_->SetColor(0));
        else if (m == 0 || m == 2 || m == 3 || m == 8 || m == 9)
            Wrote(corsair_->SetMode(m));
        else if (m == 1 || (m >= 4 && m <= 7))
            Wrote(colour ? corsair_->SetEffect(m, rgb) : corsair_->SetMode(m));
        else if (m == 16)
            Wrote(corsair_->SetColor(rgb));
        break;
    case comptype::Galax: {
        GalaxMem* mem = GalaxMem::GetInstance();
        if (off)
            mem->SetGalaxEffect(0, 0);
        else if (m >= 1 && m <= 10)
            mem->SetGalaxEffect(m, c);
        else if (m == 11)
            mem->SetEffect(4, c);
        else if (m == 12)
            mem->SetEffect(7, c);
        break;
    }
    case comptype::CorsairCMR:
        if (corsairCmr_ == nullptr) break;
        // Off is SetMode(255); modes 0 and 1 always carry the colour.
        if (off)
            Wrote(corsairCmr_->SetMode(255));
        else if (m == 0 || m == 1)
            Wrote(corsairCmr_->SetEffect(m, rgb));
        else if (m == 2 || m == 3)
            Wrote(corsairCmr_->SetMode(m));
        break;
    case comptype::AsusV2:
        // Off is effect 1 with black, as for the HAL drivers in ApplyOther; every other mode is
        // passed straight through.
        if (off)
            ASUSTypeMemV2::GetInstance()->SetEffect(1, 0);
        else
            ASUSTypeMemV2::GetInstance()->SetEffect(m, rgb);
        break;
    case comptype::UH:
        if (off)
            UHMem::GetInstance()->SetEffect(0, 0);
        else if (m >= 1 && m <= 7)
            UHMem::GetInstance()->SetEffect(m, c);
        break;
    default:
        break;  // type 1 has no driver
    }
}

// speed reaches only the PHISONLed call; the HAL drivers and the graphics get just the mode and
// colour.
void TCOMPLedCtrl::ApplyOther(uint8_t channel, const _COMPONENT_CONF& record, uint8_t m, uint32_t rgb, int speed) {
    const bool off = m == CompModeOff;
    const int c = static_cast<int>(rgb);
    // The lighting-HAL drivers take effect 1 with black as their off.
    const auto hal = [&](HalLedDriver* driver) { off ? driver->SetEffect(1, 0) : driver->SetEffect(m, rgb); };
    switch (channel) {
    case CompSSD:
        if (record.Type == comptype::AsusSsd) hal(ASUSTypeSSD::GetInstance());
        if (record.Type == comptype::AsusSsdV1) hal(ASUSTypeSSDv1::GetInstance());
        if (record.Type == comptype::Phison) {
            if (off)
                PHISONLed::GetInstance()->SetEffect(0, 0, 0);
            else
                PHISONLed::GetInstance()->SetEffect(m, static_cast<uint8_t>(speed), c);
        }
        break;
    case CompVGA:
        if (record.Type == comptype::Evag) off ? EvagGraphics::GetInstance()->SetEffect(0, 0)
                                               : EvagGraphics::GetInstance()->SetEffect(m, c);
        break;
    case CompExtHdd:
        if (record.Type == comptype::Ene) hal(EneExtHDD::GetInstance());
        break;
    case CompMousePad:
        if (record.Type == comptype::Ene) hal(EneMousePad::GetInstance());
        break;
    default:
        break;
    }
}

// Sends an effect straight to the device without touching the record or saving;
// ChromaSetColorThread's Components uses this for the memory and SSD colours. For
// comptype::Patriot, mode 6 sets PatternResend so that the next mode-7 call resets and re-sends
// pattern 7 once before its colour. exchange(false) clears the flag, so later mode-7 calls send
// only the colour.
void TCOMPLedCtrl::SetDeviceEffect(uint8_t channel, uint8_t m, uint32_t rgb) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return;
    const int c = static_cast<int>(rgb);
    const int type = record->Type;
    const auto Wrote = [this, type](bool ok) { MemoryWritten(ok, type); };
    switch (channel) {
    case CompDram:
        if (type == comptype::Patriot) {
            PatriotMem* mem = PatriotMem::GetInstance();
            if (m == 7) {
                if (PatternResend.exchange(false)) {
                    mem->SetPattern(0, 0);
                    mem->SetPattern(7, 0);
                }
                mem->SetRGB(5, c);
            } else if (m == 6) {
                mem->SetPattern(0, 0);
                mem->SetPattern(6, 6);
                PatternResend = true;
            }
        } else if (type == comptype::Kingston && kingston_ != nullptr) {
            if (m == 3 || m == 9) Wrote(kingston_->SetEffect(m, rgb));
            if (m == 5) Wrote(kingston_->SetMode(5));
        } else if (type == comptype::Vcolor && vcolor_ != nullptr) {
            if (m == 1 || m == 2) Wrote(vcolor_->SetEffect(m, rgb));
            if (m == 6) Wrote(vcolor_->SetMode(6));
        } else if (type == comptype::Corsair && corsair_ != nullptr) {
            // Mode 16 is the plain colour; every other mode goes to SetEffect with the colour.
            Wrote(m == 16 ? corsair_->SetColor(rgb) : corsair_->SetEffect(m, rgb));
        } else if (type == comptype::Galax) {
            if (m == 1 || m == 6) GalaxMem::GetInstance()->SetGalaxEffect(m, c);
            if (m == 2) GalaxMem::GetInstance()->SetEffect(2, c);
            if (m == 12) GalaxMem::GetInstance()->SetEffect(7, c);
        } else if (type == comptype::AsusV2) {
            ASUSTypeMemV2::GetInstance()->SetEffect(m, rgb);
        } else if (type == comptype::UH) {
            if (m == 1 || m == 7) UHMem::GetInstance()->SetEffect(m, c);
        }
        break;
    case CompVGA:
        if (type == comptype::Evag) EvagGraphics::GetInstance()->SetEffect(m, c);
        break;
    case CompSSD:
        if (type == comptype::AsusSsd) ASUSTypeSSD::GetInstance()->SetEffect(m, rgb);
        if (type == comptype::AsusSsdV1) ASUSTypeSSDv1::GetInstance()->SetEffect(m, rgb);
        // PHISONLed gets speed 2 here, whatever the record holds.
        if (type == comptype::Phison) PHISONLed::GetInstance()->SetEffect(m, 2, c);
        break;
    case CompExtHdd:
        if (type == comptype::Ene) EneExtHDD::GetInstance()->SetEffect(m, rgb);
        break;
    case CompMousePad:
        if (type == comptype::Ene) EneMousePad::GetInstance()->SetEffect(m, rgb);
        break;
    default:
        break;
    }
}

// The USB channel, channels out of range and disabled channels are never saved; graphics are saved
// only as comptype::Evag.
bool TCOMPLedCtrl::Saved(uint8_t channel, const _COMPONENT_CONF& record) const {
    if (channel == CompUSB || channel >= kCompChannelCount || !enabled_[channel]) return false;
    return channel != CompVGA || record.Type == comptype::Evag;
}

// Writes the record to the settings at once, when Saved allows it.
void TCOMPLedCtrl::Changed(uint8_t channel) {
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr || config_ == nullptr || !Saved(channel, *record)) return;
    config_->SaveComponentConfig(channel, static_cast<uint8_t>(record->Type));
}

// Turning off sets only Off, so Mode keeps the last effect for the next turn-on. The settings are
// saved only on a real change, but the device is re-applied on every call.
void TCOMPLedCtrl::SetMode(uint8_t channel, uint8_t mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return;
    // Only Type, Mode and Off are copied; Modes stays empty because it is not compared.
    const _COMPONENT_CONF before{record->Type, record->Mode, record->Off, {}};
    if (mode == CompModeOff) {
        record->Off = 1;
    } else {
        record->Off = 0;
        record->Mode = mode;
    }
    if (before.Off != record->Off || before.Mode != record->Mode) Changed(channel);
    Apply(channel);
}

// Only the low 24 bits of colour are compared, so 0xFF123456 matches a stored 0x123456 and is no
// change on its own; a different speed also counts as a change.
void TCOMPLedCtrl::SetColorAndSpeed(uint8_t channel, int speed, uint32_t colour) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return;
    _COMPONENT_MODE* mode = CurrentMode(*record);
    const bool changed = Rgb(*mode) != (colour & 0xFFFFFF) || mode->Speed != speed;
    mode->Red = RedOf(colour);
    mode->Green = GreenOf(colour);
    mode->Blue = BlueOf(colour);
    mode->Speed = speed;
    if (changed) Changed(channel);
    Apply(channel);
}

// Store-only: changes and saves the record without applying it, and does nothing when the mode is
// already set.
void TCOMPLedCtrl::StoreMode(uint8_t channel, uint8_t mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr || record->Mode == mode) return;
    record->Mode = mode;
    Changed(channel);
}

// Store-only as well; setting the same flag again neither saves nor applies.
void TCOMPLedCtrl::SetOffFlag(uint8_t channel, uint8_t flag) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr || record->Off == flag) return;
    record->Off = flag;
    Changed(channel);
}

// Store-only; the colour is compared on its low 24 bits as in SetColorAndSpeed, and speed is left
// alone.
void TCOMPLedCtrl::StoreColor(uint8_t channel, uint32_t colour) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return;
    _COMPONENT_MODE* mode = CurrentMode(*record);
    if (Rgb(*mode) == (colour & 0xFFFFFF)) return;
    mode->Red = RedOf(colour);
    mode->Green = GreenOf(colour);
    mode->Blue = BlueOf(colour);
    Changed(channel);
}

int TCOMPLedCtrl::GetType(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(channel);
    return record == nullptr ? comptype::None : record->Type;
}

// GetMode, GetOffFlag and GetSpeed answer -1 for a channel with no record; GetSpeed can insert a
// default mode entry through CurrentMode.
int TCOMPLedCtrl::GetMode(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(channel);
    return record == nullptr ? -1 : record->Mode;
}

int TCOMPLedCtrl::GetOffFlag(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(channel);
    return record == nullptr ? -1 : record->Off;
}

int TCOMPLedCtrl::GetSpeed(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    return record == nullptr ? -1 : CurrentMode(*record)->Speed;
}

// bgr must hold three bytes, which come out blue, green, red; nothing is written when the channel
// has no record.
bool TCOMPLedCtrl::GetColor(uint8_t channel, uint8_t* bgr) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    _COMPONENT_CONF* record = Record(channel);
    if (record == nullptr) return false;
    const _COMPONENT_MODE* mode = CurrentMode(*record);
    bgr[0] = mode->Blue;
    bgr[1] = mode->Green;
    bgr[2] = mode->Red;
    return true;
}

bool TCOMPLedCtrl::IsEnabled(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return channel < kCompChannelCount && enabled_[channel];
}

// Enabling applies nothing; in this class enabled_ gates saving, IsEnabled and the DIMM thread and
// update calls.
void TCOMPLedCtrl::Enable(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (channel < kCompChannelCount) enabled_[channel] = true;
}

void TCOMPLedCtrl::Disable(uint8_t channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (channel < kCompChannelCount) enabled_[channel] = false;
}

bool TCOMPLedCtrl::GetColorSwitch() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return colourSwitch_;
}

// Read by ApplyMemory on the next Apply; Init and InitHotPlugComponent clear it.
void TCOMPLedCtrl::SetColorSwitch(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    colourSwitch_ = on;
}

// Created suspended so Mode and MemType are in place before the thread first runs. Its callers
// hold lock_ and dimmControl_ and have already stopped any previous thread.
void TCOMPLedCtrl::StartDimmSync(uint8_t type, int mode) {
    auto thread = std::make_unique<DimmSyncThread>(true, this);
    thread->Mode = static_cast<uint8_t>(mode);
    thread->MemType = type;
    thread->Resume();
    dimmSync_ = std::move(thread);
}

void TCOMPLedCtrl::StopDimmSync() {
    std::unique_ptr<DimmSyncThread> thread;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        thread = std::move(dimmSync_);
    }
    // Joined outside the lock: its pass may be waiting for the hub.
    if (thread) thread->TerminateAndWait();
}

// The type and mode are copied under lock_, and the lock is dropped before stopping. Nothing
// happens when memory is disabled, has no record or is not a timed type.
void TCOMPLedCtrl::RunDimmSync(bool run) {
    // One start or stop at a time; never held by the stepping thread.
    std::lock_guard<std::mutex> control(dimmControl_);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(CompDram);
    if (!enabled_[CompDram] || record == nullptr || !DimmTimed(record->Type)) return;
    const auto type = static_cast<uint8_t>(record->Type);
    const int mode = record->Mode;
    guard.unlock();
    // Starting again while one runs leaves exactly one running.
    StopDimmSync();
    if (!run) return;
    guard.lock();
    StartDimmSync(type, mode);
}

bool TCOMPLedCtrl::IsDimmSyncRunning() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return dimmSync_ != nullptr;
}

// Only an enabled memory channel of comptype::AsusV2 changes the flag. In any other state the call
// is ignored, and IsDimmUpdateAllowed answers false.
void TCOMPLedCtrl::AllowDimmUpdate(bool allow) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(CompDram);
    if (enabled_[CompDram] && record != nullptr && record->Type == comptype::AsusV2) dimmUpdateAllowed_ = allow;
}

bool TCOMPLedCtrl::IsDimmUpdateAllowed() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const _COMPONENT_CONF* record = Record(CompDram);
    return enabled_[CompDram] && record != nullptr && record->Type == comptype::AsusV2 && dimmUpdateAllowed_;
}

// shutDown_ makes every call after the first return at once, so an explicit Shutdown followed by
// the destructor saves only once. Each savable channel is written to the settings, graphics also
// through EvagGraphics::Save, before the stepping thread is stopped.
void TCOMPLedCtrl::Shutdown() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (shutDown_) return;
        shutDown_ = true;
        TDebugConsole::GetInstance()->WriteLine("TCOMPLedCtrl", "~TCOMPLedCtrl", LogColour::Yellow);
        for (uint8_t channel = 0; channel < kCompChannelCount; ++channel) {
            _COMPONENT_CONF* record = Record(channel);
            if (record == nullptr || !Saved(channel, *record)) continue;
            if (channel == CompVGA) EvagGraphics::GetInstance()->Save();
            if (config_ != nullptr) config_->SaveComponentConfig(channel, static_cast<uint8_t>(record->Type));
        }
    }
    // Taken only after lock_ has been released, keeping the dimmControl_-then-lock_ order the
    // other start and stop paths use.
    std::lock_guard<std::mutex> control(dimmControl_);
    StopDimmSync();
}
