#pragma once
// The state behind one stand-in vendor library: its answers, devices and
// journal. One instance per loaded library, guarded by one lock: the drivers'
// callers come from the UI thread and the worker threads at once.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/vendorlibs/Vendorcontrol.h"

namespace sim {

class VendorState final : public VendorControl {
public:
    static VendorState& Instance();

    bool Load(const std::string& description, std::string* error) override;
    std::string Name() const override;
    std::vector<VendorCall> Journal() const override;
    void ClearJournal() override;
    std::map<int, VendorDevice> Devices() const override;
    bool Open() const override;

    // For the entry points.
    int64_t Answer(const std::string& entry) const;
    void Record(const char* entry, std::vector<int64_t> args);
    // Device `index` shows an effect; ignored for an index the library has no device at.
    void Show(int index, const std::string& effect, uint32_t colour, std::vector<int64_t> values);
    void Modify(int index, const std::function<void(VendorDevice&)>& change);
    void Save(int index);
    void SetOpen(bool open);
    bool HasDevice(int index) const;

private:
    VendorState();
    using Answers = std::map<std::string, int64_t>;
    static Answers Defaults();

    mutable std::mutex lock_;
    Answers answers_;
    std::map<int, VendorDevice> devices_;
    std::deque<VendorCall> journal_;
    bool open_ = false;
};

// Colour layouts of the libraries, decoded to 0x00RRGGBB.
inline uint32_t FromBgr(uint32_t bgr) {
    return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}
inline uint32_t FromArgb(uint32_t argb) { return argb & 0xFFFFFF; }
inline uint32_t FromBytes(uint32_t red, uint32_t green, uint32_t blue) {
    return (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF);
}

}  // namespace sim
