#pragma once
// Short forms of the simulated serial lines' faults, for the tests of the port
// and of the case controller.
#include <cstdint>
#include <optional>

#include "sim/serial/Seriallines.h"

namespace testsupport {

// A fault on one kind of event: skip events first, wear off after `times` hits (0: never).
inline sim::SerialFault SerialFaultOn(sim::SerialFaultKind kind, sim::SerialEvent on = sim::SerialEvent::Answer,
                                      uint32_t skip = 0, uint32_t times = 0) {
    sim::SerialFault fault;
    fault.kind = kind;
    fault.on = on;
    fault.skip = skip;
    fault.times = times;
    return fault;
}

inline sim::SerialFault LateSerialAnswer(uint32_t ms, uint32_t times = 0) {
    sim::SerialFault fault = SerialFaultOn(sim::SerialFaultKind::Late, sim::SerialEvent::Answer, 0, times);
    fault.delayMs = ms;
    return fault;
}

inline sim::SerialFault GarbageSerialAnswer(std::optional<uint8_t> pattern, uint32_t skip = 0, uint32_t times = 0) {
    sim::SerialFault fault = SerialFaultOn(sim::SerialFaultKind::Garbage, sim::SerialEvent::Answer, skip, times);
    fault.pattern = pattern;
    return fault;
}

}  // namespace testsupport
