/*
 * Wraps a named mutex with a count of this object's own holds. Lock creates the handle when needed
 * and drops it again when nothing was acquired. Unlock releases one hold and then lets the handle
 * go.
 */
#include "devices/usb/Oneinstance.h"

#include <stdexcept>

#include "devices/usb/Hidnames.h"

COneInstance2::COneInstance2() = default;

COneInstance2::~COneInstance2() {
    try {
        Unlock();
    } catch (...) {
        // A hold of another thread cannot be released from here; the mutex
        // goes with its handle.
        CloseMutex();
    }
}

void COneInstance2::SetName(std::string_view base) { m_Name = HidShareObjectName(base, kHidMutexSuffix); }

void COneInstance2::Create() {
    // Nothing is created while holds remain, so the handle those holds belong to is never
    // replaced.
    if (m_hMutexOneInstance || m_HoldCount != 0 || m_Name.empty()) return;
    m_hMutexOneInstance = platform::NamedMutex::Create(m_Name);
}

bool COneInstance2::CloseMutex() {
    if (!m_hMutexOneInstance) return false;
    m_hMutexOneInstance.reset();
    return true;
}

uint32_t COneInstance2::Wait(int timeoutMs) {
    if (!m_hMutexOneInstance) {
        // Without a handle nothing can be held, so any count left from before is cleared.
        m_HoldCount = 0;
        return WAIT_FAILED;
    }
    const uint32_t timeout = timeoutMs < 0 ? platform::kInfinite : static_cast<uint32_t>(timeoutMs);
    switch (m_hMutexOneInstance->Wait(timeout)) {
    case platform::WaitResult::Signaled:
        // Also when the holder died without releasing: the hold is ours to release.
        ++m_HoldCount;
        return WAIT_OBJECT_0;
    case platform::WaitResult::Timeout: return WAIT_TIMEOUT;
    case platform::WaitResult::Failed: break;
    }
    return WAIT_FAILED;
}

void COneInstance2::Release() {
    if (m_HoldCount <= 0) return;
    // The count drops before the release is tried, so a refused release still counts as given up.
    --m_HoldCount;
    if (!m_hMutexOneInstance || !m_hMutexOneInstance->Release())
        throw std::runtime_error("ReleaseMutex(m_hMutexOneInstance)");
}

uint32_t COneInstance2::Lock(int timeoutMs) {
    Create();
    const uint32_t result = Wait(timeoutMs);
    // A time-out with no earlier hold closes the handle; with holds from before, the handle stays
    // open.
    if (m_HoldCount == 0) CloseMutex();
    return result;
}

void COneInstance2::Unlock() {
    Release();
    CloseMutex();
}

bool COneInstance2::IsLocked() const { return m_HoldCount > 0; }
