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
//   adapter CARD-ID [od=N] [caps=RESULT]
//   result ENTRY CODE [times=N]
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
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/I2cdevice.h"

namespace sim {

// Faults of one I2C device, as the library sees them.
enum class I2cFault {
    None,
    Silent,   // never acknowledges
    Garbage,  // acknowledges; reads give noise, writes are dropped
    Late,     // the next `count` transfers are not acknowledged, then it answers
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

protected:
    ~DisplayControl() = default;
};

// The library exports this to reach its control object.
using DisplayControlEntry = DisplayControl* (*)();
constexpr const char* kDisplayControlEntry = "TalvSimDisplayControl";
constexpr const char* kDisplayDescriptionVariable = "TALV_SIM_DISPLAY";

}  // namespace sim
