#pragma once
// The state behind the stand-in display library: cards, logical adapters,
// contexts, forced results, I2C devices and the journal. One instance per
// loaded library, guarded by one lock: the binding's callers come from the
// UI thread and the worker threads at once.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Displaylib.h"
#include "sim/displaylib/Displaycontrol.h"

namespace sim {

struct DisplayCard {
    std::string id;
    uint8_t bus = 0, device = 0, function = 0;
    uint16_t vendorId = 0x1002, deviceId = 0x731F;
    uint32_t subsystem = 0;
    std::string name = "Simulated graphics card";
    std::string udid;  // empty: built from the identity and location
    int overdrive = 7;
    int64_t memorySize = 8ll << 30;
    std::string memoryType = "GDDR6";
    int64_t memoryBandwidth = 448000;
    std::string biosPart = "113-SIM0000-000";
    std::string biosVersion = "016.001.001.000";
    std::string biosDate = "2020/01/01 00:00";
};

struct DisplayAdapter {
    size_t card = 0;  // index into the cards
    int overdrive = 7;
    int capsResult = platform::ADL_OK;
};

struct DeviceSlot {
    std::shared_ptr<I2cDevice> device;
    I2cFault fault = I2cFault::None;
    int faultCount = 0;
};

// A card's lines: line -> address -> device.
using I2cLines = std::map<int, std::map<uint8_t, DeviceSlot>>;

struct ForcedResult {
    int code = platform::ADL_OK;
    int times = -1;
};

class DisplayState final : public DisplayControl {
public:
    static DisplayState& Instance();

    bool Load(const std::string& description, std::string* error) override;
    bool LoadFile(const std::string& path, std::string* error) override;
    bool Attach(const std::string& card, int line, uint8_t address, std::shared_ptr<I2cDevice> device) override;
    bool Detach(const std::string& card, int line, uint8_t address) override;
    bool SetI2cFault(const std::string& card, int line, uint8_t address, I2cFault fault, int count) override;
    bool HoldLine(const std::string& card, int line, bool held) override;
    void SetResult(const std::string& entry, int code, int times) override;
    void ClearFaults() override;
    std::vector<DisplayCall> Journal() const override;
    void ClearJournal() override;
    int LiveContexts() const override;

    // Entry points, under the lock.
    int MainControlCreate(platform::AdlMallocCallback callback, int connectedOnly, platform::AdlContextHandle* context);
    int MainControlDestroy(platform::AdlContextHandle context);
    int NumberOfAdaptersGet(platform::AdlContextHandle context, int* count);
    int AdapterInfoGet(platform::AdlContextHandle context, platform::AdapterInfo* info, int inputSize);
    int MemoryInfoGet(platform::AdlContextHandle context, int index, platform::ADLMemoryInfo* info);
    int BiosInfoGet(platform::AdlContextHandle context, int index, platform::ADLBiosInfo* info);
    int OverdriveCaps(platform::AdlContextHandle context, int index, int* supported, int* enabled, int* version);
    int WriteAndReadI2C(platform::AdlContextHandle context, int index, platform::ADLI2C* request);
    // Every entry this library does not carry out.
    int Unsupported(const char* entry);

private:
    DisplayState();

    // A forced result for `entry`, consumed; false when none applies.
    bool TakeForced(const std::string& entry, int* code);
    bool IsContext(platform::AdlContextHandle context) const;
    int CheckAdapter(platform::AdlContextHandle context, int index) const;
    DeviceSlot* FindSlot(const std::string& card, int line, uint8_t address);
    int I2cTransfer(const DisplayAdapter& adapter, platform::ADLI2C& request, std::vector<uint8_t>* data);
    int Record(DisplayCall call);
    std::string Udid(const DisplayCard& card) const;

    mutable std::mutex lock_;
    std::vector<DisplayCard> cards_;
    std::vector<DisplayAdapter> adapters_;
    std::map<std::string, ForcedResult> forced_;
    std::map<size_t, I2cLines> lines_;         // by card
    std::map<size_t, std::set<int>> heldLines_;  // by card
    std::set<platform::AdlContextHandle> contexts_;
    std::deque<DisplayCall> journal_;
    uint32_t contextSerial_ = 0;
    uint32_t noise_ = 0x2545F491u;
};

}  // namespace sim
