#include "smbus/Smbus.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

#include "core/Debugconsole.h"
#include "core/Processinstance.h"
#include "core/Readwrite.h"
#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Lasterror.h"
#include "platform/Namedobjects.h"
#include "platform/Notice.h"
#include "smbus/Ioobject.h"
#include "smbus/Scripthelpers.h"
#include "smbus/Smbusconfig.h"

namespace {

TProcessInstance<TSMBus> instance;

// Whether this run may have the controller's registers at all (root on a host).
bool HasRights() {
    platform::HardwareBackend* machine = platform::GetHardware();
    return machine == nullptr || machine->HasAccessRights();
}

// Detection's result variable starts non-zero, so a Detect script that yields
// nothing never takes its recipe.
constexpr int kNoAnswer = -1;

// Holds the machine-wide semaphore for one transaction and gives it back on
// every way out, an exception included. It tells whether it had to wait.
class SemaphoreHold {
public:
    SemaphoreHold(platform::NamedSemaphore* semaphore, uint32_t waitMs) {
        if (semaphore == nullptr) return;
        if (semaphore->Wait(0) != platform::WaitResult::Signaled) {
            waited_ = true;
            if (semaphore->Wait(waitMs) != platform::WaitResult::Signaled) return;
        }
        held_ = semaphore;
    }
    ~SemaphoreHold() {
        if (held_ != nullptr) held_->Release();
    }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;
    explicit operator bool() const { return held_ != nullptr; }
    bool Waited() const { return waited_; }

private:
    platform::NamedSemaphore* held_ = nullptr;
    bool waited_ = false;
};

// A fresh interpreter in `slot` for one pass or transaction, gone on every way
// out; it finds the recipe's parsed steps in `memo`.
class InterpreterHold {
public:
    InterpreterHold(std::unique_ptr<TInterpreter>& slot, TScriptMemo& memo) : slot_(slot) {
        slot_ = std::make_unique<TInterpreter>(TSMBus::kScriptRules);
        slot_->UseMemo(&memo);
    }
    ~InterpreterHold() { slot_.reset(); }
    InterpreterHold(const InterpreterHold&) = delete;
    InterpreterHold& operator=(const InterpreterHold&) = delete;

private:
    std::unique_ptr<TInterpreter>& slot_;
};

}  // namespace

TSMBus* TSMBus::GetInstance() {
    return instance.Get([] { return new TSMBus(); });
}

void TSMBus::FreeInstance() { instance.Free(); }

TSMBus::TSMBus() : TIoObject(0) {
    Semaphore();
    config_ = TSMBusConfig::Share();
    // No exception leaves the object: a detection cut short finds nothing more.
    try {
        DetectSMBus();
        DetectDIMMCFG();
    } catch (const std::exception&) {
    }
}

// The table goes with its last user; other SMBus objects keep pointing into it.
TSMBus::~TSMBus() {
    TSMBusConfig::Release(config_);
    semaphore_.reset();
}

platform::NamedSemaphore* TSMBus::Semaphore() {
    std::lock_guard<std::mutex> guard(semaphoreLock_);
    if (semaphore_) return semaphore_.get();
    const uint64_t now = platform::NowMs();
    // A clock that went back counts as time passed.
    if (semaphoreTried_ && now >= lastSemaphoreTryMs_ && now - lastSemaphoreTryMs_ < kLookAgainMs) return nullptr;
    semaphoreTried_ = true;
    lastSemaphoreTryMs_ = now;
    semaphore_ = platform::NamedSemaphore::Create(kSemaphoreName);
    if (semaphore_) {
        if (!semaphoreProblem_.empty())
            debugConsole_->WriteLine("SMBus", std::string("The semaphore ") + kSemaphoreName + " can be had again",
                                     LogColour::Yellow);
        semaphoreProblem_.clear();
        return semaphore_.get();
    }
    std::string why = platform::ObjectProblem();
    if (why.empty()) why = "error " + std::to_string(platform::GetLastError());
    if (why != semaphoreProblem_) {
        semaphoreProblem_ = why;
        // The layer's notice of the machine's objects gives the cause once a process.
        const std::string noticed = platform::NoticedAs(why);
        debugConsole_->WriteLine("SMBus",
                                 std::string("The semaphore ") + kSemaphoreName + " cannot be had (" +
                                     (noticed.empty() ? why : "see \"" + noticed + "\" above") +
                                     "): no transaction runs without it; it is asked for again",
                                 LogColour::Red);
    }
    return nullptr;
}

// ---------------------------------------------------------------- detection

TSMBusCfg* TSMBus::FirstDetected(TSMBusCfgs& cfgs) {
    InterpreterHold pass(interpreter_, scripts_);
    // One result across the walk: a Detect script that yields nothing keeps the
    // previous, non-zero result and so does not take its recipe.
    int result = kNoAnswer;
    TSMBusCfg* found = nullptr;
    for (auto& [name, cfg] : cfgs) {
        interpreter_->ClearPciFunctionsRead();
        interpreter_->Execute(cfg.Detect, result);
        if (result == 0) {
            found = &cfg;
            detectRead_ = interpreter_->PciFunctionsRead();
            break;
        }
    }
    return found;
}

// The opening steps up to each base script, under the semaphore, and
// RestoreSmBus after them: they read the controller's configuration and its
// ports. Memory reads are left out (the recipes only locate things through
// them). A busy semaphore, or a recipe without bases, tells nothing.
bool TSMBus::Reachable(TSMBusCfg* cfg) {
    bool tried = false;
    for (const std::string* base : {&cfg->GetBase, &cfg->GetBase2, &cfg->GetBase3, &cfg->GetBase4}) {
        if (base->empty()) continue;
        SemaphoreHold hold(Semaphore(), kSemaphoreWaitMs);
        if (!hold) return true;
        InterpreterHold pass(interpreter_, scripts_);
        RunStep(cfg->Detect);
        RunStep(cfg->InitSmBus);
        const bool opened = !RequestFailed();
        RunStep(*base);
        const bool reached = !interpreter_->RegisterRequestFailed();
        if (opened) interpreter_->Run(cfg->RestoreSmBus);
        if (reached) return true;
        tried = true;
    }
    return !tried;
}

// The operating system's driver of the controller: bound to an SMBus-class
// function of a device the Detect script read (the chipset's SMBus function
// beside the bridge it recognises), or to a function it read whose driver is
// an SMBus driver (controllers inside a bridge function).
std::string TSMBus::KernelHolder(std::string* where) {
    for (const uint16_t read : detectRead_) {
        const uint8_t bus = static_cast<uint8_t>(read >> 8), device = static_cast<uint8_t>((read >> 3) & 0x1F);
        const uint8_t named = static_cast<uint8_t>(read & 7);
        for (uint8_t function = 0; function < 8; ++function)
            if (std::string driver = SmbusDriverAt(bus, device, function, function == named, where); !driver.empty())
                return driver;
    }
    return {};
}

// Chipset SMBus controllers sit on bus 0. No recipe says which function is
// one, so every SMBus driver there counts, whatever function it is bound to.
std::string TSMBus::AnySmbusDriver(std::string* where) {
    for (uint8_t device = 0; device < 32; ++device)
        for (uint8_t function = 0; function < 8; ++function)
            if (std::string driver = SmbusDriverAt(0, device, function, true, where); !driver.empty()) return driver;
    return {};
}

// Only the class register of a function with a bound driver is read here.
std::string TSMBus::SmbusDriverAt(uint8_t bus, uint8_t device, uint8_t function, bool byName, std::string* where) {
    platform::HardwareBackend* machine = platform::GetHardware();
    if (machine == nullptr) return {};
    constexpr uint32_t kSmbusClass = 0x0C05;
    // Asked first: a machine without a kernel of its own (the simulated one)
    // answers none, and nothing is read from it.
    const std::string driver = machine->PciKernelDriver(bus, device, function);
    if (driver.empty()) return {};
    uint32_t classCode = 0;
    if (!readWrite_->TryReadPci(bus, device, function, 8, 4, &classCode)) return {};
    const bool smbusFunction = (classCode >> 16) == kSmbusClass;
    const bool smbusDriver = byName && driver.find("smbus") != std::string::npos;
    if (!smbusFunction && !smbusDriver) return {};
    char at[16];
    std::snprintf(at, sizeof at, "0000:%02x:%02x.%x", bus, device, function);
    *where = at;
    return driver;
}

// The command is typed in the user's own shell: a redirection after sudo
// would open the file without rights, so the text goes through sudo tee.
void TSMBus::SayHeld(const TSMBusCfg& cfg, const std::string& driver, const std::string& where, bool later) {
    const std::string unbind = "echo " + where + " | sudo tee /sys/bus/pci/drivers/" + driver + "/unbind";
    const std::string user = HasRights() ? "this program" : "this program, run as root,";
    const std::string text =
        later ? cfg.Name + " - taken by the kernel driver " + driver + " (PCI " + where +
                    ") during the run; no longer used. Unbinding it (" + unbind + ") and starting " + user +
                    " again lets it use the controller"
              : cfg.Name + " - held by the kernel driver " + driver + " (PCI " + where + "); not used. Unbinding it (" +
                    unbind + ") lets " + user + " use the controller from its next start";
    debugConsole_->WriteLine(later ? "SMBus" : "Detect SMBus Name", text, LogColour::Red);
    platform::NoticeOnce("SMBus controller", text);
}

// udev's word makes it look at once; the clock bounds the wait for a bind
// udev never tells of (udevd paused or gone, a kernel without the event).
bool TSMBus::TimeToLook(bool force) {
    // Taken every time, so a bind a look of the clock's already covered is not looked for again.
    const bool announced = binds_ && binds_->AnyBound();
    const uint64_t now = platform::NowMs();
    // A clock that went back counts as time passed.
    const bool due = now < lastLookMs_ || now - lastLookMs_ >= kLookAgainMs;
    if (!force && !announced && !due) return false;
    lastLookMs_ = now;
    return true;
}

bool TSMBus::StillOurs(bool force) {
    if (leftToKernel_.load(std::memory_order_acquire)) return false;
    // No controller of ours (none found, or no access to it): no transaction to stop.
    if (detected_ == nullptr) return true;
    std::lock_guard<std::mutex> guard(lookLock_);
    if (leftToKernel_.load(std::memory_order_relaxed)) return false;
    if (!TimeToLook(force)) return true;
    std::string where;
    const std::string driver = KernelHolder(&where);
    if (driver.empty()) return true;
    SayHeld(*detected_, driver, where, true);
    leftToKernel_.store(true, std::memory_order_release);
    return false;
}

void TSMBus::DetectSMBus() {
    TSMBusCfg* cfg = FirstDetected(config_->GetSmBusCfgs());
    if (cfg == nullptr) return;
    // The kernel's driver uses the controller whenever it likes (sensors,
    // memory module reads) and takes no lock we could honour: transactions of
    // both would interleave on the same registers. Left to it, untouched.
    std::string where;
    lastLookMs_ = platform::NowMs();
    // Watched before the look, so a bind right after it is still heard.
    if (platform::HardwareBackend* machine = platform::GetHardware()) binds_ = machine->WatchDriverBinds();
    if (const std::string driver = KernelHolder(&where); !driver.empty()) {
        binds_.reset();
        leftToKernel_.store(true, std::memory_order_release);
        SayHeld(*cfg, driver, where, false);
        return;
    }
    if (!Reachable(cfg)) {
        binds_.reset();
        debugConsole_->WriteLine("Detect SMBus Name",
                                 cfg->Name + " - no register access" +
                                     (HasRights() ? "" : " (this program needs root rights for the controller)"),
                                 LogColour::Red);
        return;
    }
    detected_ = cfg;
    cfg_ = cfg;
    dimmCfg_ = cfg;
    debugConsole_->WriteLine("Detect SMBus Name", cfg->Name, LogColour::Yellow);
}

void TSMBus::DetectDIMMCFG() {
    TSMBusCfg* cfg = FirstDetected(config_->GetDimmCfgs());
    if (cfg == nullptr) return;
    dimmCfg_ = cfg;
    dimmFound_ = true;
    debugConsole_->WriteLine("Detect DIMMCFG Name", cfg->Name, LogColour::Yellow);
}

// ---------------------------------------------------------------- values for scripts

bool TSMBus::HasPlaceholder(const std::string& script) { return HasValuePlaceholder(script); }

std::string TSMBus::ReplacePlaceholder(const std::string& script, const std::string& value) {
    return ReplaceValuePlaceholders(script, value);
}

std::string TSMBus::WithValue(const std::string& script, int64_t value) {
    return ScriptWithValue(script, std::to_string(value));
}

// ---------------------------------------------------------------- script steps

void TSMBus::RunStep(const std::string& script) {
    if (!RequestFailed()) interpreter_->Run(script);
}

// The interpreter binds the value into the script's parsed form (the same rule as WithValue).
void TSMBus::RunWith(const std::string& script, int64_t value) {
    if (!RequestFailed()) interpreter_->RunWith(script, value);
}

int TSMBus::Evaluate(const std::string& script) {
    if (!RequestFailed()) interpreter_->Execute(script, status_);
    return status_;
}

bool TSMBus::RequestFailed() const { return interpreter_->RequestFailed(); }

bool TSMBus::StatusOk() const { return (static_cast<uint32_t>(status_) & 0xFF) == cfg_->StatusOk; }

bool TSMBus::IsRetry() const {
    return cfg_->RetryCode != 0 && (static_cast<uint32_t>(status_) & 0xFF) == cfg_->RetryCode;
}

bool TSMBus::ErrorHit() const { return (static_cast<uint32_t>(status_) & cfg_->SmBusError) != 0; }

// A wait that ran all its passes without its answer fails the step like an
// error bit: its last value says nothing about the transfer.
TSMBus::WaitOutcome TSMBus::Wait(const std::string& script) {
    Evaluate(script);
    if (RequestFailed() || interpreter_->WaitTimedOut()) return WaitOutcome::Failed;
    if (IsRetry()) return WaitOutcome::Retry;
    if (ErrorHit()) return WaitOutcome::Failed;
    return WaitOutcome::Passed;
}

// Runs a step that ends in a wait until the wait answers something other than
// the retry code, running RetryCmd before each repeat; at most kMaxRetries
// repeats, after which the step stays a retry and fails.
template <typename Step>
TSMBus::WaitOutcome TSMBus::Retrying(Step step) {
    WaitOutcome outcome = step();
    for (int retries = 0; outcome == WaitOutcome::Retry && retries < kMaxRetries; ++retries) {
        RunStep(cfg_->RetryCmd);
        outcome = step();
    }
    return outcome;
}

bool TSMBus::Passed(WaitOutcome outcome, bool clearOnError) {
    if (outcome == WaitOutcome::Failed && clearOnError) RunStep(cfg_->ClearStatus);
    return outcome == WaitOutcome::Passed;
}

// ---------------------------------------------------------------- transactions

template <typename Transfer>
bool TSMBus::Transaction(const std::string& base, bool logByteRead, Transfer transfer) {
    // Declared in this order: the interpreter goes before the semaphore is given back.
    SemaphoreHold hold(Semaphore(), kSemaphoreWaitMs);
    // The call looked as it started; a wait for the semaphore may have spanned a bind.
    if (!hold || leftToKernel_.load(std::memory_order_acquire) || (hold.Waited() && !StillOurs())) return false;
    InterpreterHold transaction(interpreter_, scripts_);
    // A first status check that yields nothing cannot pass.
    status_ = static_cast<int>(cfg_->StatusOk ^ 0xFFu);
    if (logByteRead) debugConsole_->WriteLine("ReadSmbusByte", cfg_->Name, LogColour::Blue);
    RunStep(cfg_->Detect);
    RunStep(cfg_->InitSmBus);
    // What RestoreSmBus puts back was saved only if no request failed so far.
    const bool opened = !RequestFailed();
    RunStep(base);
    bool ok = false;
    Evaluate(cfg_->ClearStatus);
    if (!RequestFailed() && StatusOk()) {
        ok = transfer();
        RunStep(cfg_->ClearStatus);
    }
    const bool failed = RequestFailed();
    if (opened) interpreter_->Run(cfg_->RestoreSmBus);
    return ok && !failed;
}

template <typename PerBase>
bool TSMBus::EachBase(PerBase perBase) {
    if (cfg_ == nullptr) return false;
    try {
        // Looked at when the call starts, and again by a transaction that had to wait for the semaphore.
        if (!StillOurs()) return false;
        for (const std::string* base : {&cfg_->GetBase, &cfg_->GetBase2, &cfg_->GetBase3, &cfg_->GetBase4}) {
            if (base->empty()) continue;
            if (leftToKernel_.load(std::memory_order_acquire)) return false;
            // The recipe may change between tries (GetSmBusCfg); each try takes its own copy.
            if (perBase(std::string(*base))) return true;
        }
    } catch (const std::exception&) {
        // Out of memory or the like inside a transaction: its holds are already given back.
    }
    return false;
}

bool TSMBus::WithControllerHeld(const std::function<void()>& work) {
    try {
        if (!StillOurs()) return false;
        SemaphoreHold hold(Semaphore(), kSemaphoreWaitMs);
        // Rare work: it always looks afresh.
        if (!hold || !StillOurs(true)) return false;
        // Without a controller of ours the recipes cannot say which driver the
        // registers belong to: any SMBus driver on the chipset's bus keeps them.
        if (detected_ == nullptr) {
            std::string where;
            if (const std::string driver = AnySmbusDriver(&where); !driver.empty()) {
                debugConsole_->WriteLine("SMBus",
                                         "Registers the kernel driver " + driver + " (PCI " + where +
                                             ") relies on are left alone",
                                         LogColour::Red);
                return false;
            }
        }
        work();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TSMBus::ReadBytes(uint8_t address8, uint8_t* buffer, uint8_t firstRegister, int count) {
    if (buffer == nullptr && count > 0) return false;
    return EachBase([&](const std::string& base) { return ReadSmbusByte(address8, buffer, firstRegister, count, base); });
}

bool TSMBus::WriteBytes(uint8_t address8, const uint8_t* buffer, uint8_t firstRegister, int count) {
    if (buffer == nullptr && count > 0) return false;
    return EachBase([&](const std::string& base) { return WriteSmbusByte(address8, buffer, firstRegister, count, base); });
}

bool TSMBus::ReadBlock(uint8_t address8, uint8_t* buffer, uint8_t command, int& count) {
    // Every try gets the caller's buffer size, not what an earlier try's device announced.
    const int capacity = count;
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) return false;
    return EachBase([&](const std::string& base) {
        return ReadSmbusBlock(address8, buffer, command, capacity, count, base);
    });
}

bool TSMBus::WriteBlock(uint8_t address8, const uint8_t* buffer, uint8_t command, int count) {
    if (count < 0 || (buffer == nullptr && count > 0)) return false;
    return EachBase([&](const std::string& base) { return WriteSmbusBlock(address8, buffer, command, count, base); });
}

bool TSMBus::ReadSmbusByte(uint8_t address8, uint8_t* buffer, uint8_t firstRegister, int count,
                           const std::string& base) {
    return Transaction(base, true, [&]() {
        for (int i = 0; i < count; ++i) {
            const int64_t reg = int64_t{firstRegister} + i;
            const WaitOutcome outcome = Retrying([&] {
                Evaluate(cfg_->ClearStatus);
                if (!StatusOk()) return WaitOutcome::Stopped;
                RunWith(cfg_->SetAddress, address8 | 1);
                RunWith(cfg_->SetCommand, reg);
                RunStep(cfg_->StartByteReadCmd);
                return Wait(cfg_->WaitByteCmd);
            });
            if (!Passed(outcome, true)) return false;
            const int value = Evaluate(cfg_->ByteGetByte);
            if (RequestFailed()) return false;
            buffer[i] = static_cast<uint8_t>(value);
        }
        return true;
    });
}

bool TSMBus::WriteSmbusByte(uint8_t address8, const uint8_t* buffer, uint8_t firstRegister, int count,
                            const std::string& base) {
    return Transaction(base, false, [&]() {
        for (int i = 0; i < count; ++i) {
            const int64_t reg = int64_t{firstRegister} + i;
            const WaitOutcome outcome = Retrying([&] {
                Evaluate(cfg_->ClearStatus);
                if (!StatusOk()) return WaitOutcome::Stopped;
                RunWith(cfg_->SetAddress, address8 & 0xFE);
                RunWith(cfg_->SetCommand, reg);
                RunWith(cfg_->ByteSetByte, buffer[i]);
                RunStep(cfg_->StartByteWriteCmd);
                return Wait(cfg_->WaitByteCmd);
            });
            if (!Passed(outcome, true)) return false;
        }
        return true;
    });
}

bool TSMBus::ReadSmbusBlock(uint8_t address8, uint8_t* buffer, uint8_t command, int capacity, int& announced,
                            const std::string& base) {
    return Transaction(base, false, [&]() {
        RunWith(cfg_->SetAddress, address8 | 1);
        RunWith(cfg_->SetCommand, command);
        RunWith(cfg_->SetCounter, capacity);
        const int perChunk = cfg_->BlockCount;
        if (perChunk == 0) return false;

        const WaitOutcome first = Retrying([&] {
            RunStep(cfg_->StartBlockReadCmd);
            return Wait(cfg_->WaitBlockCmd);
        });
        if (!Passed(first, true)) return false;
        int told = capacity;
        interpreter_->Execute(cfg_->GetCounter, told);
        if (RequestFailed()) return false;
        announced = told;
        // A block of none, or more than the buffer holds, is no answer to this
        // read: what fits is kept and the read fails.
        const bool fits = told > 0 && told <= capacity;
        const int toStore = std::clamp(told, 0, capacity);
        const int64_t chunks = (int64_t{toStore} + perChunk - 1) / perChunk;
        int stored = 0;
        for (int64_t chunk = 0; chunk < chunks; ++chunk) {
            // Later chunks: no extra ClearStatus here, the frame's ending steps run it.
            if (chunk > 0 && !Passed(Retrying([&] { return Wait(cfg_->BlockNextCmd); }), false)) return false;
            RunStep(cfg_->BlockOffset);
            for (int i = 0; i < perChunk; ++i) {
                const int value = Evaluate(cfg_->BlockGetByte);
                if (RequestFailed()) return false;
                buffer[stored++] = static_cast<uint8_t>(value);
                if (stored == toStore) break;
                RunStep(cfg_->BlockNextOffset);
            }
        }
        return fits;
    });
}

bool TSMBus::WriteSmbusBlock(uint8_t address8, const uint8_t* buffer, uint8_t command, int count,
                             const std::string& base) {
    return Transaction(base, false, [&]() {
        RunWith(cfg_->SetAddress, address8 & 0xFE);
        RunWith(cfg_->SetCommand, command);
        RunWith(cfg_->SetCounter, count);
        const int perChunk = cfg_->BlockCount;
        if (perChunk == 0) return false;
        const int64_t chunks = (int64_t{count} + perChunk - 1) / perChunk;
        int sent = 0;
        for (int64_t chunk = 0; chunk < chunks; ++chunk) {
            int next = sent;
            // A retried chunk is sent again with the same bytes.
            const WaitOutcome outcome = Retrying([&] {
                next = sent;
                RunStep(cfg_->BlockOffset);
                for (int i = 0; i < perChunk; ++i) {
                    RunWith(cfg_->BlockSetByte, buffer[next++]);
                    if (next == count) break;
                    RunStep(cfg_->BlockNextOffset);
                }
                if (chunk == 0) RunStep(cfg_->StartBlockWriteCmd);
                return Wait(chunk == 0 ? cfg_->WaitBlockCmd : cfg_->BlockNextCmd);
            });
            if (!Passed(outcome, false)) return false;
            sent = next;
        }
        return true;
    });
}
