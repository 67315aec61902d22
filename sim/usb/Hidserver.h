#pragma once
// The HID requests of one `talvsim` connection (platform/Simprotocol.h, ops
// from HidEnumerate on): the handles it opened belong to it and close when it
// goes away.
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class HidBus;

class HidSession {
public:
    explicit HidSession(std::shared_ptr<HidBus> bus);
    ~HidSession();
    HidSession(const HidSession&) = delete;
    HidSession& operator=(const HidSession&) = delete;

    static bool IsHidRequest(const std::vector<uint8_t>& request);
    // The reply body; any byte string is a safe input.
    std::vector<uint8_t> Handle(const std::vector<uint8_t>& request);

private:
    std::shared_ptr<HidBus> bus_;
    uint64_t owner_;
};

}  // namespace sim
