#pragma once
// The system's only way to SMBus devices. It knows no host controller in
// code: at creation it finds the chipset's controller by running the Detect
// script of every recipe in the recipe table until one answers 0, and from
// then on every transaction is a fixed sequence of that recipe's scripts, run
// by a fresh interpreter. Transactions of every thread and every process of
// the machine are serialised by the semaphore "Global\TALVIK_SMBUS_CONTROLLER".
//
// Devices are addressed by their 8-bit address; reads set bit 0, writes
// clear it, whatever the caller gave. Each operation answers true when every
// step went through, false on a busy semaphore, a bus error, a wait that ran
// out or no detected controller; a false call may already have moved data.
// A null buffer with something to move, or a negative block count, is
// refused before anything is done.
//
// Every script, the Detect scripts included, runs under kScriptRules: one
// DELAY statement sleeps at most 1000 ms (the built-in recipes use up to 300;
// a waiter gives up after 3000), one script run gathers at most 100,000
// output lines (a dump of 1 MiB is 65,537; the recipes write none), one FMEM
// searches at most 16 MiB, and a port, index, PCI or memory read whose
// request failed fails its statement. A statement past a cap fails with a
// message saying so. Endless LOOP{0,...} blocks stay endless.
//
// A failed request ends a transaction at once: nothing but RestoreSmBus runs
// after it, and RestoreSmBus only when InitSmBus went through (the values it
// puts back are saved there). A controller whose opening steps fail a port or
// PCI request at detection (no access to its registers) counts as not
// detected. So does one that the operating system's own driver holds (a
// host whose kernel bound i801_smbus, piix4_smbus, ... to it): that driver
// uses the registers at any time without a lock we share, so none of them is
// touched and the log says once which driver holds it and how to unbind it.
// A driver can also bind later (its module loaded by a sensors service or by
// hand). A call decides whether to look again when it starts, and so does a
// transaction that had to wait for the semaphore: at once when the machine
// announced a bind to any PCI function since (udev on a host), and in any
// case when kLookAgainMs passed since the last look, as the announcement may
// never come. Once a driver holds the
// controller every later call fails without touching it, the log saying so once.
// The semaphore is given back on every way out of a transaction; an
// exception ends the call with false.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Ioobject.h"
#include "smbus/Ioobject.h"
#include "smbus/Scriptcache.h"
#include "smbus/Smbusconfig.h"

namespace platform {
class DriverBinds;
class NamedSemaphore;
}

class TSMBus : public TIoObject {
public:
    static constexpr const char* kSemaphoreName = "Global\\TALVIK_SMBUS_CONTROLLER";
    static constexpr uint32_t kSemaphoreWaitMs = 3000;
    // How often one register or chunk is repeated on the recipe's retry code.
    static constexpr int kMaxRetries = 16;
    // The caps above: DELAY ms, output lines per run, FMEM bytes; failed reads stop.
    static constexpr TScriptRules kScriptRules{1000, 100000, 0x1000000, true};
    // How long a look for a kernel driver holding the controller stands (platform clock).
    static constexpr uint64_t kLookAgainMs = 1000;

    // The process's one, created by the first call (on the UI thread at start-up);
    // kept until FreeInstance, which no user of it may overlap.
    static TSMBus* GetInstance();
    static void FreeInstance();

    // Takes a share of the recipe table and runs both detections. GetInstance
    // makes the process's object; tests make their own, each keeping the table
    // alive while it lives.
    TSMBus();
    ~TSMBus() override;
    TSMBus(const TSMBus&) = delete;
    TSMBus& operator=(const TSMBus&) = delete;

    // Registers firstRegister .. firstRegister + count - 1, one byte
    // transaction each, into / from buffer[0 .. count - 1].
    bool ReadBytes(uint8_t address8, uint8_t* buffer, uint8_t firstRegister, int count);
    bool WriteBytes(uint8_t address8, const uint8_t* buffer, uint8_t firstRegister, int count);
    // count in: the bytes expected, which is also the size of buffer; out: the
    // bytes the device announced. Nothing is stored beyond count bytes: a
    // device announcing more, or none, fails the read.
    bool ReadBlock(uint8_t address8, uint8_t* buffer, uint8_t command, int& count);
    bool WriteBlock(uint8_t address8, const uint8_t* buffer, uint8_t command, int count);

    // The detected controller recipe itself (changes apply to every later
    // transaction), or null when no controller was detected or the kernel's
    // driver took it since.
    TSMBusCfg* GetSmBusCfg() { return leftToKernel_.load(std::memory_order_acquire) ? nullptr : detected_; }
    // Runs `work`, which touches registers the kernel's SMBus driver relies
    // on (the AMD power-management register choosing the SMBus port), as a
    // transaction would: under the semaphore, and never while a kernel driver
    // holds the controller, looked for afresh; where no recipe found one,
    // while an SMBus driver is bound to any function of bus 0. False when it
    // did not run (held, busy semaphore, an exception).
    bool WithControllerHeld(const std::function<void()>& work);
    // The memory-controller recipe the processor answered to, or null.
    TSMBusCfg* GetDimmCfg() const { return dimmFound_ ? dimmCfg_ : nullptr; }

    // Handing a value to a script: with "[x]" in it, every "[x]" and "[X]"
    // becomes the value's decimal text; otherwise a blank and the text are
    // appended.
    static bool HasPlaceholder(const std::string& script);
    static std::string ReplacePlaceholder(const std::string& script, const std::string& value);
    static std::string WithValue(const std::string& script, int64_t value);

private:
    void DetectSMBus();
    void DetectDIMMCFG();
    // The first recipe, in table order, whose Detect script yields 0; none when no recipe answers.
    TSMBusCfg* FirstDetected(TSMBusCfgs& cfgs);
    // False when a port or PCI request of the recipe's opening steps (Detect,
    // InitSmBus, the base) fails with every base script (no access to the
    // controller's registers): the controller cannot be driven.
    bool Reachable(TSMBusCfg* cfg);
    // The kernel driver bound to the detected controller, with its PCI
    // location in `where`; empty when none holds it.
    std::string KernelHolder(std::string* where);
    // The same for any SMBus controller on bus 0, where no recipe knows one.
    std::string AnySmbusDriver(std::string* where);
    // The driver bound to the function when it drives an SMBus controller: the
    // function's class is SMBus, or (`byName`) the driver's name says SMBus.
    std::string SmbusDriverAt(uint8_t bus, uint8_t device, uint8_t function, bool byName, std::string* where);
    // The log line and layer notice of a controller left to the kernel's
    // driver, found at detection or (`later`) while in use.
    void SayHeld(const TSMBusCfg& cfg, const std::string& driver, const std::string& where, bool later);
    // At a call's start, and under a semaphore that had to be waited for:
    // false once a kernel driver holds the controller. Looks again on an
    // announced bind, when kLookAgainMs passed since the last look, or when
    // `force`d.
    bool StillOurs(bool force = false);
    bool TimeToLook(bool force);

    // One complete transaction with one base script each.
    bool ReadSmbusByte(uint8_t address8, uint8_t* buffer, uint8_t firstRegister, int count, const std::string& base);
    bool WriteSmbusByte(uint8_t address8, const uint8_t* buffer, uint8_t firstRegister, int count,
                        const std::string& base);
    bool ReadSmbusBlock(uint8_t address8, uint8_t* buffer, uint8_t command, int capacity, int& announced,
                        const std::string& base);
    bool WriteSmbusBlock(uint8_t address8, const uint8_t* buffer, uint8_t command, int count, const std::string& base);

    // Tries the recipe's base scripts in turn until one transaction succeeds.
    template <typename PerBase>
    bool EachBase(PerBase perBase);
    // The frame: semaphore, interpreter, Detect, InitSmBus, the base, the
    // first status check, the transfer, ClearStatus and RestoreSmBus.
    template <typename Transfer>
    bool Transaction(const std::string& base, bool logByteRead, Transfer transfer);

    // Script steps inside a transaction.
    // Steps run only while no request of the transaction has failed.
    void RunStep(const std::string& script);
    void RunWith(const std::string& script, int64_t value);
    int Evaluate(const std::string& script);  // into the status variable
    bool RequestFailed() const;
    bool StatusOk() const;
    bool IsRetry() const;
    bool ErrorHit() const;
    // A wait step: its outcome after evaluating it. Stopped: the step ended
    // before its wait (a failed status check), with no error of its own.
    enum class WaitOutcome { Passed, Retry, Failed, Stopped };
    WaitOutcome Wait(const std::string& script);
    template <typename Step>
    WaitOutcome Retrying(Step step);
    // True when the step passed; an error hit runs ClearStatus first when asked.
    bool Passed(WaitOutcome outcome, bool clearOnError);

    std::shared_ptr<TSMBusConfig> config_;
    TSMBusCfg* detected_ = nullptr;
    std::vector<uint16_t> detectRead_;  // the PCI functions the found recipe's Detect read
    std::mutex lookLock_;
    uint64_t lastLookMs_ = 0;                       // under lookLock_
    std::unique_ptr<platform::DriverBinds> binds_;  // under lookLock_; null where binds go unannounced
    std::atomic<bool> leftToKernel_{false};
    TSMBusCfg* cfg_ = nullptr;  // the recipe in use
    // The recipes' parsed steps; transactions, which hold the semaphore, use it one at a time.
    TScriptMemo scripts_;
    std::unique_ptr<TInterpreter> interpreter_;
    // The machine-wide semaphore; one that could not be had is asked for
    // again once kLookAgainMs passed, and why it could not is logged once.
    platform::NamedSemaphore* Semaphore();
    std::mutex semaphoreLock_;
    std::unique_ptr<platform::NamedSemaphore> semaphore_;  // under semaphoreLock_
    bool semaphoreTried_ = false;                           // under semaphoreLock_
    uint64_t lastSemaphoreTryMs_ = 0;                       // under semaphoreLock_
    std::string semaphoreProblem_;                          // the last one logged, under semaphoreLock_
    bool dimmFound_ = false;
    TSMBusCfg* dimmCfg_ = nullptr;
    int status_ = 0;  // the running transaction's status variable
};
