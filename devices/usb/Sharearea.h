#pragma once
// ShareArea<T>: a record in named shared memory that belongs to one HID
// device, guarded by that device's lock (COneInstance2), so every process of
// the user that selects the device maps the same bytes. The process that
// creates the mapping zeroes it; later openers find it as it is.
//
// The lock is held only inside Open and Close (and between Lock and Unlock
// for a user of the record). A lock that cannot be created leaves Open and
// Close unguarded; a mapping that cannot be made leaves the record unmapped.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "devices/usb/Hidnames.h"
#include "devices/usb/Oneinstance.h"
#include "platform/Namedobjects.h"

// The HID transport's record: four bytes, zero when created, with no
// meaning of their own.
struct CHidShare {
    uint8_t bytes[4];
};

template <class T>
class ShareArea {
public:
    ShareArea() = default;
    // Close, then the lock's handle; never throws.
    virtual ~ShareArea() {
        try {
            Close();
        } catch (...) {
        }
        m_Lock.CloseMutex();
    }
    ShareArea(const ShareArea&) = delete;
    ShareArea& operator=(const ShareArea&) = delete;

    // The base name plus the memory suffix; the lock takes the same base.
    virtual void SetName(std::string_view base) {
        m_Name = HidShareObjectName(base, kHidMemorySuffix);
        m_Lock.SetName(base);
    }

    // Unmaps the record under the lock, then lets the lock's handle go. A
    // record never opened takes no lock.
    virtual void Close() {
        m_Lock.Wait(-1);
        m_View = nullptr;
        m_Mapping.reset();
        m_Lock.Release();
        m_Lock.CloseMutex();
    }

    // Maps the record under the lock; the first process to create it zeroes
    // it. The lock's handle stays open while the record is. True when mapped.
    virtual bool Open() {
        m_Lock.Create();
        m_Lock.Wait(-1);
        bool created = false;
        if (!m_Mapping && !m_Name.empty()) {
            bool existed = false;
            m_Mapping = platform::SharedMemory::Create(m_Name, sizeof(T), &existed);
            created = m_Mapping && !existed;
        }
        if (!m_View && m_Mapping) {
            m_View = static_cast<T*>(m_Mapping->Data());
            if (created) std::memset(static_cast<void*>(m_View), 0, sizeof(T));
        }
        m_Lock.Release();
        return m_View != nullptr;
    }

    // The mapped record while the lock is held; throws otherwise.
    virtual T* Get() {
        if (!m_Lock.IsLocked()) throw std::runtime_error("share area not locked");
        return m_View;
    }

    // Waits for the lock without a time-out and gives the mapped record. Null
    // when the lock could not be taken or nothing is mapped; then nothing is
    // held, so a caller that tests for null has nothing to unlock.
    virtual T* Lock() {
        m_Lock.Create();
        if (m_Lock.Wait(-1) != WAIT_OBJECT_0) return nullptr;
        if (!m_View) {
            m_Lock.Release();
            return nullptr;
        }
        return m_View;
    }

    // Flushes the record to the mapping and releases the lock once.
    virtual void Unlock() {
        // A shared mapping is the memory itself: nothing to flush.
        m_Lock.Release();
    }

    bool IsOpen() const { return m_View != nullptr; }
    const std::string& GetName() const { return m_Name; }
    COneInstance2& GetLock() { return m_Lock; }

private:
    std::unique_ptr<platform::SharedMemory> m_Mapping;
    T* m_View = nullptr;
    std::string m_Name;
    COneInstance2 m_Lock;
};
