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
    int vramMb = 512;
    Od7State od7;
    Od8State od8;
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
    std::vector<std::string> Overlaps() const override;
    void ClearOverlaps() override;
    int CallsInFlight() const override;
    bool Overdrive7(const std::string& card, Od7State* state) const override;
    bool Overdrive8(const std::string& card, Od8State* state) const override;

    // Entry points, under the lock.
    int MainControlCreate(platform::AdlMallocCallback callback, int connectedOnly, platform::AdlContextHandle* context);
    int MainControlDestroy(platform::AdlContextHandle context);
    int NumberOfAdaptersGet(platform::AdlContextHandle context, int* count);
    int AdapterInfoGet(platform::AdlContextHandle context, platform::AdapterInfo* info, int inputSize);
    int MemoryInfoGet(platform::AdlContextHandle context, int index, platform::ADLMemoryInfo* info);
    int BiosInfoGet(platform::AdlContextHandle context, int index, platform::ADLBiosInfo* info);
    int OverdriveCaps(platform::AdlContextHandle context, int index, int* supported, int* enabled, int* version);
    int WriteAndReadI2C(platform::AdlContextHandle context, int index, platform::ADLI2C* request);
    int VramUsageGet(platform::AdlContextHandle context, int index, int* megabytes);
    int OdnCapabilitiesGet(platform::AdlContextHandle context, int index, platform::ADLODNCapabilitiesX2* caps);
    int OdnLevelsGet(const char* entry, platform::AdlContextHandle context, int index,
                     platform::ADLODNPerformanceLevelsX2* levels, bool memory);
    int OdnLevelsSet(const char* entry, platform::AdlContextHandle context, int index,
                     platform::ADLODNPerformanceLevelsX2* levels, bool memory);
    int OdnPerformanceStatusGet(platform::AdlContextHandle context, int index, platform::ADLODNPerformanceStatus* status);
    int OdnFanControlGet(platform::AdlContextHandle context, int index, platform::ADLODNFanControl* fan);
    int OdnFanControlSet(platform::AdlContextHandle context, int index, platform::ADLODNFanControl* fan);
    int OdnPowerLimitGet(platform::AdlContextHandle context, int index, platform::ADLODNPowerLimitSetting* limit);
    int OdnPowerLimitSet(platform::AdlContextHandle context, int index, platform::ADLODNPowerLimitSetting* limit);
    int OdnTemperatureGet(platform::AdlContextHandle context, int index, int type, int* temperature);
    int Od5ThermalDevicesEnum(platform::AdlContextHandle context, int index, int controller,
                              platform::ADLThermalControllerInfo* info);
    int Od5FanSpeedGet(platform::AdlContextHandle context, int index, int controller, platform::ADLFanSpeedValue* value);
    int Od5FanSpeedSet(platform::AdlContextHandle context, int index, int controller, platform::ADLFanSpeedValue* value);
    int Od5FanSpeedToDefaultSet(platform::AdlContextHandle context, int index, int controller);
    int Od6FanSpeedGet(platform::AdlContextHandle context, int index, platform::ADLOD6FanSpeedInfo* info);
    int Od8InitSettingX2Get(platform::AdlContextHandle context, int index, int* capabilities, int* features,
                            platform::ADLOD8SingleInitSetting** list);
    int Od8InitSettingGet(platform::AdlContextHandle context, int index, platform::ADLOD8InitSetting* settings);
    int Od8CurrentSettingX2Get(platform::AdlContextHandle context, int index, int* features, int** list);
    int Od8CurrentSettingGet(platform::AdlContextHandle context, int index, platform::ADLOD8CurrentSetting* settings);
    int Od8SettingSet(platform::AdlContextHandle context, int index, platform::ADLOD8SetSetting* request,
                      platform::ADLOD8CurrentSetting* current);
    int PmLogDataGet(platform::AdlContextHandle context, int index, platform::ADLPMLogDataOutput* log);
    // Every entry this library does not carry out.
    int Unsupported(const char* entry);

private:
    DisplayState();

    // One call on a context, counted from its entry to its return outside the
    // state lock, so a second call that enters meanwhile is seen although the
    // lock then makes it wait.
    class Flight {
    public:
        Flight(DisplayState& state, platform::AdlContextHandle context, const char* entry);
        ~Flight();
        Flight(const Flight&) = delete;
        Flight& operator=(const Flight&) = delete;

    private:
        DisplayState& state_;
        platform::AdlContextHandle context_;
        const char* entry_;
    };

    // A forced result for `entry`, consumed; false when none applies.
    bool TakeForced(const std::string& entry, int* code);
    bool IsContext(platform::AdlContextHandle context) const;
    int CheckAdapter(platform::AdlContextHandle context, int index) const;
    // ADL_ERR_NOT_SUPPORTED for an entry of the other Overdrive generation than the adapter's.
    static int CheckOverdrive(const char* entry, const DisplayAdapter& adapter);
    DeviceSlot* FindSlot(const std::string& card, int line, uint8_t address);
    int I2cTransfer(const DisplayAdapter& adapter, platform::ADLI2C& request, std::vector<uint8_t>* data);
    int Record(DisplayCall call);
    // One call of a per-adapter entry: journaled, a forced result taken first,
    // then the context and index checked before `body` (card, call) runs.
    template <class Body>
    int AdapterCall(const char* entry, platform::AdlContextHandle context, int index, std::vector<int64_t> args,
                    Body body);
    const DisplayCard* FindCard(const std::string& id) const;
    // The controller that answers at an index, null for none.
    static Od7Controller* Controller(DisplayCard& card, int controller);
    std::string Udid(const DisplayCard& card) const;

    mutable std::mutex lock_;
    std::vector<DisplayCard> cards_;
    std::vector<DisplayAdapter> adapters_;
    std::map<std::string, ForcedResult> forced_;
    std::map<size_t, I2cLines> lines_;         // by card
    std::map<size_t, std::set<int>> heldLines_;  // by card
    // Each context with the allocation callback it was created with.
    std::map<platform::AdlContextHandle, platform::AdlMallocCallback> contexts_;
    std::deque<DisplayCall> journal_;
    uint32_t contextSerial_ = 0;
    // Guards only the calls in flight and the overlaps; never held during a call.
    mutable std::mutex flightLock_;
    std::map<platform::AdlContextHandle, std::multiset<std::string>> inFlight_;
    int callsInFlight_ = 0;
    std::vector<std::string> overlaps_;
    uint32_t noise_ = 0x2545F491u;
};

}  // namespace sim
