/*
 * Keeps one affinity mask for the process and one for each thread, each 0 while unset. A thread's
 * mask, once set, hides the process's mask, and CurrentProcessor picks the lowest processor of
 * whichever mask is in force.
 */
#include "platform/Affinity.h"

#include <unistd.h>

#include <atomic>
#include <bit>

#include "platform/Hardware.h"

namespace platform {

namespace {

std::atomic<uint64_t> processMask{0};
thread_local uint64_t threadMask = 0;

uint32_t MachineProcessors() {
    if (HardwareBackend* machine = GetHardware()) return machine->ProcessorCount();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

// A mask passes only when it is non-zero and sets no bit at or above the processor count: with 4
// processors, 0x1 to 0xF pass and 0x10 fails.
bool ValidMask(uint64_t mask) {
    const uint32_t count = MachineProcessors();
    if (mask == 0 || count == 0) return false;
    return count >= 64 || mask < (uint64_t{1} << count);
}

}  // namespace

bool SetProcessAffinityMask(uint64_t mask) {
    if (!ValidMask(mask)) return false;
    processMask.store(mask);
    return true;
}

uint64_t SetThreadAffinityMask(uint64_t mask) {
    if (!ValidMask(mask)) return 0;
    const uint64_t previous = GetCurrentAffinityMask();
    threadMask = mask;
    if (previous != 0) return previous;
    const uint32_t count = MachineProcessors();
    // With no earlier mask, this returns all processors: 4 gives 0xF.
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

uint64_t GetCurrentAffinityMask() { return threadMask != 0 ? threadMask : processMask.load(); }

void ResetAffinity() {
    processMask.store(0);
    threadMask = 0;
}

uint32_t CurrentProcessor() {
    const uint64_t mask = GetCurrentAffinityMask();
    // The lowest set bit: 0b1100 gives processor 2.
    return mask == 0 ? 0 : static_cast<uint32_t>(std::countr_zero(mask));
}

}  // namespace platform
