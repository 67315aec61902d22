#pragma once
// COneInstance2: the named mutex that guards a HID device's shared record
// (devices/usb/Sharearea.h), shared by every process of the user that selects
// the same device. It counts its own successful waits, so each is released
// once.
//
// Waits answer with the Windows wait results. A wait whose holder died
// without releasing counts as acquired (WAIT_OBJECT_0). A lock that could not
// be created holds nothing and says so: its waits answer WAIT_FAILED.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Namedobjects.h"

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

class COneInstance2 {
public:
    COneInstance2();
    // Unlock; never throws.
    virtual ~COneInstance2();
    COneInstance2(const COneInstance2&) = delete;
    COneInstance2& operator=(const COneInstance2&) = delete;

    // The base name plus the mutex suffix (devices/usb/Hidnames.h).
    virtual void SetName(std::string_view base);
    // Creates (or opens) the named mutex when no handle is held and nothing
    // is held; an unnamed lock creates nothing.
    virtual void Create();
    // False when there was no handle.
    virtual bool CloseMutex();
    // `timeoutMs` -1: no limit. A wait that acquires adds 1 to the hold count.
    virtual uint32_t Wait(int timeoutMs);
    // Releases one hold; throws std::runtime_error("ReleaseMutex(m_hMutexOneInstance)")
    // when the mutex refuses (a hold taken on another thread).
    virtual void Release();
    // Create, then Wait; a wait that acquires nothing closes the handle again.
    virtual uint32_t Lock(int timeoutMs);
    virtual void Unlock();
    virtual bool IsLocked() const;

    const std::string& GetName() const { return m_Name; }
    bool HasHandle() const { return m_hMutexOneInstance != nullptr; }

private:
    std::unique_ptr<platform::NamedMutex> m_hMutexOneInstance;
    int m_HoldCount = 0;
    std::string m_Name;
};
