#pragma once
// SMBus recipes: how to find and drive one SMBus host controller (or one
// processor's memory-controller SMBus) with scripts of the hardware script
// language. The table holds the chipsets' SMBus controller recipes (built in,
// or all of them from "SMBUS.ini" in the program folder) and the
// memory-controller recipes (built in, "DIMMSMBUS" sections of the file added).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One recipe. Field names are the keys of "SMBUS.ini"; the initialisers are
// the reset values every recipe starts from.
struct TSMBusCfg {
    std::string Name;
    std::string Detect;       // result 0: the controller is present
    std::string InitSmBus;    // start of every transaction: enable, save state in locals
    std::string GetBase;      // register base into Local0
    std::string GetBase2;     // further bases, tried in turn by the transactions
    std::string GetBase3;
    std::string GetBase4;
    std::string ClearStatus;  // result must equal StatusOk
    std::string SetAddress;   // the value-taking scripts get the value appended
    std::string SetCommand;
    std::string SetCounter;
    std::string ByteSetByte;
    std::string GetCounter;
    std::string StartByteReadCmd;
    std::string StartByteWriteCmd;
    std::string WaitByteCmd;
    std::string ByteGetByte;
    std::string StartBlockReadCmd;
    std::string StartBlockWriteCmd;
    std::string WaitBlockCmd;
    std::string BlockOffset;
    std::string BlockSetByte;
    std::string BlockGetByte;
    uint8_t BlockCount = 0;  // bytes per chunk; 0: no block transfers
    std::string BlockNextCmd;
    std::string BlockNextOffset;
    std::string RestoreSmBus;  // end of every transaction, failed ones too
    uint8_t StatusOk = 0;
    uint32_t SmBusError = 0;  // wait results with any of these bits fail
    uint8_t ClockGenAddress = 0;
    std::string RetryCmd;
    uint8_t RetryCode = 0;  // 0: never retry
    std::string StartWordReadCmd;
    std::string StartWordWriteCmd;
    std::string WaitWordCmd;
    std::string WordGetByte0;
    std::string WordGetByte1;
    std::string WordSetByte0;
    std::string WordSetByte1;
    std::string SetPageBegin;
    std::string SetPageNum;
    std::string SetPageEnd;
    uint8_t Page0Address = 0;
    uint8_t Page1Address = 0;
    uint8_t DimmSlotNum = 8;
    uint8_t Dimm1Address = 0xA0;
    uint8_t Dimm2Address = 0xA2;
    uint8_t Dimm3Address = 0xA4;
    uint8_t Dimm4Address = 0xA6;
    uint8_t Dimm5Address = 0xA8;
    uint8_t Dimm6Address = 0xAA;
    uint8_t Dimm7Address = 0xAC;
    uint8_t Dimm8Address = 0xAE;

    bool operator==(const TSMBusCfg&) const = default;
};

// Recipe names in the order of their UTF-16 code units, case-sensitive: the
// order in which detection tries the recipes ("Z..." before "a...").
struct TSMBusNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using TSMBusCfgs = std::map<std::string, TSMBusCfg, TSMBusNameLess>;

// One field of the record with its "SMBUS.ini" key, in record order.
struct TSMBusCfgField {
    const char* key;
    std::string TSMBusCfg::*text = nullptr;  // script or name
    uint8_t TSMBusCfg::*byte = nullptr;      // keeps the low 8 bits of the number
    uint32_t TSMBusCfg::*word = nullptr;     // keeps all 32 bits
};
const std::vector<TSMBusCfgField>& SmBusCfgFields();

// Texts longer than this are cut when read from "SMBUS.ini".
constexpr size_t kSmBusCfgMaxText = 2047;

// The built-in recipes, in the order they are built.
std::vector<TSMBusCfg> BuiltInSmBusCfgs();
std::vector<TSMBusCfg> BuiltInDimmCfgs();

// The process-wide recipe table. GetInstance builds it on the first call and
// answers the same table until FreeInstance drops the process's hold on it.
// Users that point into its recipes (the SMBus objects) hold a share of their
// own, so the table lives as long as any of them: FreeInstance never frees a
// table that is still in use, and the last share given back frees it.
class TSMBusConfig {
public:
    static TSMBusConfig* GetInstance();
    static void FreeInstance();
    // The process's table (built when there is none), held by the caller.
    static std::shared_ptr<TSMBusConfig> Share();
    // Gives a share back; when it was the last one besides the process's own
    // hold, the process's table goes too, as with FreeInstance.
    static void Release(std::shared_ptr<TSMBusConfig>& share);

    // Memory-controller recipes first, then the SMBus controller recipes.
    TSMBusConfig();
    virtual ~TSMBusConfig();
    TSMBusConfig(const TSMBusConfig&) = delete;
    TSMBusConfig& operator=(const TSMBusConfig&) = delete;

    TSMBusCfgs& GetSmBusCfgs() { return smbusCfgs_; }
    TSMBusCfgs& GetDimmCfgs() { return dimmCfgs_; }

    // Every field back to its reset value; null is ignored.
    static void ResetCfg(TSMBusCfg* cfg);
    void LoadDimmCfgs();
    // "SMBUS.ini" in the program folder when it exists (then no built-in
    // SMBus controller recipe is used, even when the file holds none), else
    // the built-in recipes.
    void LoadSmBusCfgs();

private:
    void ReadIniFile(const std::string& path);

    TSMBusCfgs smbusCfgs_;
    TSMBusCfgs dimmCfgs_;  // declared last: destroyed first

    static std::mutex instanceLock_;
    static std::shared_ptr<TSMBusConfig> instance_;
};
