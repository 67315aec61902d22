#pragma once
// The stand-in display library ("atiadlxx.dll", built from this folder into the
// program folder) and how a test or a tool drives it.
//
// The library exports the display library's entry points over a set of
// simulated graphics cards. A card is one PCI function with its display I2C
// lines; the library lists it as one or more logical adapters, in the order the
// description gives (interleaved orders too). Entries the system calls answer
// as the real library would; the others answer ADL_ERR_NOT_SUPPORTED. Every
// call is journaled.
//
// Where the set comes from:
//   - the file named by the environment variable TALV_SIM_DISPLAY, read when
//     the library is first used (no variable: no adapters);
//   - DisplayControl::Load, for a test that loaded the library itself (the
//     process then shares that one loaded copy with the binding under test).
//
// Description, one statement per line, '#' starts a comment, values holding
// spaces in double quotes, numbers decimal or 0x-hexadecimal:
//
//   card ID pci=BB:DD.F [vendor=0x1002] [device=0x731F] [subsystem=0x50411849]
//        [name="..."] [udid=TEXT] [od=7|8] [memory=BYTES] [memtype=TEXT]
//        [bandwidth=MBPS] [bios.part=TEXT] [bios.version=TEXT] [bios.date=TEXT]
//        [vram=MB]
//   adapter CARD-ID [od=N] [caps=RESULT]
//   od7 CARD-ID [levels=N] [sclk=CLOCK:VDDC,...] [mclk=CLOCK:VDDC,...]
//        [sclk.range=MIN:MAX] [mclk.range=MIN:MAX] [vddc.range=MIN:MAX]
//        [power=MIN:MAX:DEFAULT] [temperature=MIN:MAX:DEFAULT]
//        [fan.temperature=MIN:MAX:DEFAULT] [fan.speed=MIN:MAX:DEFAULT]
//        [fan=RPM,...] [thermal=DOMAIN,...] [thermal.more=DOMAIN]
//        [temp=MILLIDEGREES] [activity=PERCENT]
//   od8 CARD-ID [caps=MASK] [features=N] [setting=ID:MIN:MAX:DEFAULT]...
//        [current=ID:VALUE]... [sensor=TYPE:VALUE]...
//   result ENTRY CODE [times=N]
//   mcu CARD-ID nu51|nu121 [line=N] [version=K.N] [counts=A,B,C,D,E] [id=N]
//        [active=MASK] [state=PATH]
//
// `pci` is the PCI location in hexadecimal, as lspci shows it. The identity
// (vendor, device, subsystem) is the PCI function's as the machine shows it:
// the library reports the vendor in its adapter records and builds the default
// UDID from all three; a machine profile that describes the same card gives
// the same values to its PCI configuration space. Each `adapter` line adds the
// next logical adapter index, on the given card, with that card's Overdrive
// version unless `od` says otherwise; `caps` makes its Overdrive query fail
// with that result. `result` makes an entry point answer CODE without doing
// anything, N times or for good.
//
// Which entry points exist is fixed per build of the library: variants built
// beside it leave some exports out, so the loader's lookups miss them for real.
//
// Overdrive 7 state of a card (`od7`, each card has one, with the defaults of
// Od7State): the capabilities (`levels` is the level count they report; the
// ranges and defaults), the default performance levels (clocks in 10 kHz
// units, voltages in mV), which also start as the levels in force, the power
// limit, the OverdriveN fan with its readings (one per read, the last one
// repeated), the thermal controllers by index (`thermal`: a domain, 1 for the
// GPU, or `x` for an index whose enumeration fails; past the list the
// enumeration ends with ADL_WARNING_NO_DATA, or with `thermal.more` answers
// that domain at every further index) with their Overdrive 5 fans, the
// temperature and the GPU activity. Writes change what later reads give: a
// manual level curve is in force until the defaults are written back.
//
// Overdrive 8 state of a card (`od8`, with the defaults of Od8State): the
// capability mask, the feature count the library reports (`features`), the
// initial settings (minimum, maximum, default) per setting id, the current
// values (the defaults unless `current` says otherwise) and the sensors of the
// power-management log (`sensor`; only those are supported). A settings request
// is kept as the last request; it is refused (ADL_ERR_INVALID_PARAM, nothing
// applied) when it asks for a setting past the feature count or for a value
// outside a setting's range, else every requested entry takes its value or,
// with reset, its default.
//
// A later `od7` or `od8` statement for a card replaces the earlier one.
//
// What the library refuses, as a real one would:
//   - an Overdrive 8 entry (the settings, the sensor log) on an adapter that
//     reports another Overdrive version, and an Overdrive 7 entry (OverdriveN,
//     and the Overdrive 5 and 6 fan and thermal functions) on an adapter that
//     reports 8: ADL_ERR_NOT_SUPPORTED;
//   - a thermal-controller record whose iSize is not its size:
//     ADL_ERR_INVALID_PARAM_SIZE;
//   - an I2C transfer longer than kMaxI2cTransferSize bytes (the model's own
//     limit: a count byte and 255 data bytes is the longest transfer the
//     system makes): ADL_ERR_INVALID_PARAM;
//   - two calls running on one context at the same time. A real library's
//     context is one object and such calls corrupt it; here the calls still
//     run one after the other, but each overlap is recorded (Overlaps), so the
//     test that caused it can fail.
//
// `mcu` puts a graphics card's LED microcontroller (sim/vga/Mcudevice.h) on the
// card's display I2C line (4 for Overdrive 7, 1 for 8, unless `line` says
// otherwise): the register-map kind at 0xD4 or the command-packet kind at
// 0x6C. With `state` it keeps its state in that file between runs.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Displaylib.h"
#include "sim/I2cdevice.h"

namespace sim {

// Faults of one I2C device, as the library sees them.
enum class I2cFault {
    None,
    Silent,   // never acknowledges
    Garbage,  // acknowledges; reads give noise, writes are dropped
    Late,     // the next `count` transfers are not acknowledged, then it answers
};

struct Od7Level {
    int clock = 0;  // 10 kHz units
    int vddc = 0;   // mV
    int enabled = 1;
    int control = 0;
};

struct Od7Range {
    int min = 0;
    int max = 0;
    int defaultValue = 0;
};

// A thermal controller at its enumeration index, with its Overdrive 5 fan.
struct Od7Controller {
    static constexpr int kDefaultPercent = 35;
    static constexpr int kRpmPerPercent = 30;
    int domain = platform::ADL_DL_THERMAL_DOMAIN_GPU;
    bool fails = false;  // its enumeration fails
    int percent = kDefaultPercent;
    bool userDefined = false;
};

struct Od7State {
    int maxLevels = 8;
    std::vector<Od7Level> defaultSclk{{30000, 750}, {130000, 900}, {190500, 1150}};
    std::vector<Od7Level> defaultMclk{{10000, 750}, {87500, 1350}};
    std::vector<Od7Level> sclk = defaultSclk;  // in force
    std::vector<Od7Level> mclk = defaultMclk;
    Od7Range sclkRange{80000, 250000, 0};
    Od7Range mclkRange{67500, 100000, 0};
    Od7Range vddcRange{750, 1200, 0};
    Od7Range power{-50, 50, 0};
    Od7Range powerTuneTemperature{80, 110, 95};
    Od7Range fanTemperature{25, 110, 90};
    Od7Range fanSpeed{500, 3200, 500};
    // The power limit in force.
    int powerMode = platform::ODNControlType_Default;
    int tdpLimit = 0;
    int maxTemperature = 95;
    // The OverdriveN fan control in force.
    int fanMode = platform::ODNControlType_Auto;
    int fanTarget = 0;
    int fanMinLimit = 0;
    int fanTargetTemperature = 90;
    std::vector<int> fanReadings{1500};  // RPM, one per read, the last repeated
    size_t fanReads = 0;
    std::vector<Od7Controller> controllers{Od7Controller{}};
    int moreControllers = -1;  // domain past the list; -1: the enumeration ends there
    int temperature = 45000;   // millidegrees
    int activity = 7;          // percent
};

struct Od8Feature {
    int min = 0;
    int max = 0;
    int defaultValue = 0;
};

// The initial settings of the Overdrive 8 setting ids 0 to 28 (minimum,
// maximum, default): clocks in MHz, voltages in mV, the power limit in percent,
// fan speeds in RPM, temperatures in degrees Celsius, curve speeds in percent.
inline std::vector<Od8Feature> DefaultOd8Features() {
    return {{800, 2150, 1750}, {800, 2150, 800},  {800, 2150, 800},  {700, 1200, 750}, {800, 2150, 1300},
            {700, 1200, 900},  {800, 2150, 1750}, {700, 1200, 1100}, {625, 1075, 1000}, {-50, 50, 0},
            {500, 3000, 800},  {500, 3000, 2200}, {25, 95, 85},      {25, 110, 100},   {0, 1, 0},
            {0, 1, 1},         {0, 1, 0},         {0, 1, 0},         {0, 1, 0},        {25, 110, 35},
            {0, 100, 20},      {25, 110, 50},     {0, 100, 30},      {25, 110, 60},    {0, 100, 45},
            {25, 110, 75},     {0, 100, 65},      {25, 110, 90},     {0, 100, 100}};
}

inline std::vector<int> Od8Defaults(const std::vector<Od8Feature>& features) {
    std::vector<int> values;
    for (const Od8Feature& feature : features) values.push_back(feature.defaultValue);
    return values;
}

struct Od8State {
    // Every capability bit the system tests.
    int capabilities = 0x7F;
    std::vector<Od8Feature> features = DefaultOd8Features();  // as many as the library reports
    std::vector<int> current = Od8Defaults(features);
    int requests = 0;                        // settings requests received
    platform::ADLOD8SetSetting lastRequest{};
    std::map<int, int> sensors{{platform::PMLOG_CLK_GFXCLK, 1800},       {platform::PMLOG_CLK_MEMCLK, 1000},
                               {platform::PMLOG_TEMPERATURE_EDGE, 52},   {platform::PMLOG_FAN_RPM, 1200},
                               {platform::PMLOG_INFO_ACTIVITY_GFX, 7},   {platform::PMLOG_TEMPERATURE_HOTSPOT, 60}};
};

// One journaled call.
struct DisplayCall {
    std::string entry;
    int adapter = -1;  // adapter index; -1 for entries that take none
    int result = 0;
    // Entry-specific arguments:
    //   ADL2_Main_Control_Create: callback given (1/0), connected-only flag
    //   ADL2_Adapter_AdapterInfo_Get: input size, buffer all zero on entry (1/0)
    //   ADL2_Display_WriteAndReadI2C: iSize, iLine, iAddress, iOffset, iAction, iSpeed, iDataSize
    //   ADL2_OverdriveN_SystemClocksX2_Get, ..._MemoryClocksX2_Get: iSize, iMode, iNumberOfPerformanceLevels
    //   ADL2_OverdriveN_SystemClocksX2_Set, ..._MemoryClocksX2_Set: iSize, iMode, iNumberOfPerformanceLevels,
    //       then iClock, iVddc, iEnabled of each level
    //   ADL2_OverdriveN_FanControl_Set: the record's eight fields in order
    //   ADL2_OverdriveN_PowerLimit_Set: iMode, iTDPLimit, iMaxOperatingTemperature
    //   ADL2_OverdriveN_Temperature_Get: the temperature type
    //   ADL2_Overdrive5_ThermalDevices_Enum, ..._FanSpeedToDefault_Set: the controller index
    //   ADL2_Overdrive5_FanSpeed_Get: controller index, iSize, iSpeedType
    //   ADL2_Overdrive5_FanSpeed_Set: controller index, iSize, iSpeedType, iFanSpeed, iFlags
    //   ADL2_Overdrive8_Init_SettingX2_Get, ..._Current_SettingX2_Get: the number of features given,
    //       list pointer null on entry (1/0)
    //   ADL2_Overdrive8_Setting_Set: count, then value, requested, reset of each of the 29 entries
    std::vector<int64_t> args;
    // ADL2_Display_WriteAndReadI2C: the bytes written, or the bytes read back.
    std::vector<uint8_t> data;
};

class DisplayControl {
public:
    // Replaces the cards, adapters and forced results, detaches every I2C
    // device and clears the journal; live contexts stay. On an error nothing
    // changes and `error` (when given) says which line is wrong.
    virtual bool Load(const std::string& description, std::string* error) = 0;
    virtual bool LoadFile(const std::string& path, std::string* error) = 0;

    // I2C devices on a card's line; a device replaces one at the same address.
    virtual bool Attach(const std::string& card, int line, uint8_t address, std::shared_ptr<I2cDevice> device) = 0;
    virtual bool Detach(const std::string& card, int line, uint8_t address) = 0;
    virtual bool SetI2cFault(const std::string& card, int line, uint8_t address, I2cFault fault, int count) = 0;
    // A held line fails every transfer (a device holding the bus).
    virtual bool HoldLine(const std::string& card, int line, bool held) = 0;

    // ENTRY answers CODE without doing anything, `times` times (-1: for good).
    virtual void SetResult(const std::string& entry, int code, int times) = 0;
    virtual void ClearFaults() = 0;

    // The most recent calls (a bounded window), oldest first.
    virtual std::vector<DisplayCall> Journal() const = 0;
    virtual void ClearJournal() = 0;
    // Contexts created and not yet destroyed.
    virtual int LiveContexts() const = 0;

    // Calls that entered a context while another call on it was running, each
    // as "ENTRY during ENTRY", oldest first; cleared by ClearOverlaps only.
    virtual std::vector<std::string> Overlaps() const = 0;
    virtual void ClearOverlaps() = 0;
    // Calls running now, on any context. Safe to ask from inside a call (an
    // I2C device's transfer, say): it does not wait for the running call.
    virtual int CallsInFlight() const = 0;

    // A card's Overdrive state as it stands now; false for an unknown card.
    virtual bool Overdrive7(const std::string& card, Od7State* state) const = 0;
    virtual bool Overdrive8(const std::string& card, Od8State* state) const = 0;

protected:
    ~DisplayControl() = default;
};

// The longest I2C transfer the library carries out, in data bytes.
constexpr int kMaxI2cTransferSize = 256;

// The library exports this to reach its control object.
using DisplayControlEntry = DisplayControl* (*)();
constexpr const char* kDisplayControlEntry = "TalvSimDisplayControl";
constexpr const char* kDisplayDescriptionVariable = "TALV_SIM_DISPLAY";

}  // namespace sim
