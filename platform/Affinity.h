#pragma once
// Processor affinity of the process and of its threads over the machine's
// processors (GetHardware()->ProcessorCount()). Processor-bound driver
// requests (MSR, TSC, PMC, control registers) run on the lowest processor the
// calling thread may use.
#include <cstdint>

namespace platform {

// False when the mask is empty or names a processor the machine lacks.
bool SetProcessAffinityMask(uint64_t mask);
// The previous mask of the calling thread, 0 on failure.
uint64_t SetThreadAffinityMask(uint64_t mask);
// The thread's mask when it has one, else the process's; 0 means any processor.
uint64_t GetCurrentAffinityMask();
// The processor a processor-bound request runs on (0-based).
uint32_t CurrentProcessor();
// Back to any processor for the process and the calling thread, as a process
// starts (tests, between machines).
void ResetAffinity();

}  // namespace platform
