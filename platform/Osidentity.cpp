/*
 * Keeps one OsIdentity under a mutex. Reads take a copy and fill a zero processorCount from the
 * host's online count (1 when that fails), leaving the stored zero so the host is asked each time.
 */
#include "platform/Osidentity.h"

#include <unistd.h>

#include <mutex>

namespace platform {

namespace {
std::mutex lock;
OsIdentity identity;
}  // namespace

OsIdentity GetOsIdentity() {
    OsIdentity copy;
    {
        std::lock_guard<std::mutex> guard(lock);
        copy = identity;
    }
    if (copy.processorCount == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        copy.processorCount = online > 0 ? static_cast<uint32_t>(online) : 1;
    }
    return copy;
}

void SetOsIdentity(const OsIdentity& value) {
    std::lock_guard<std::mutex> guard(lock);
    identity = value;
}

void ResetOsIdentity() { SetOsIdentity(OsIdentity{}); }

}  // namespace platform
