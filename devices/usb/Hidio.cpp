/*
 * Puts a set of HID devices, matched by vendor and up to three product ids, behind one transport
 * with a current device. Open fills three parallel lists of read handles, write handles and device
 * paths under m_ListLock and selects device 0. Read and Write copy the current device's handle out
 * under the lock and then transfer without holding it. SelectDevice also reopens a shared record
 * named after the selected device's path, and Close empties the lists and cancels each handle so
 * waiting transfers end.
 */
#include "devices/usb/Hidio.h"

#include <exception>

CHidIO::CHidIO() = default;

CHidIO::~CHidIO() { Close(); }

bool CHidIO::Open(bool separateHandles, uint16_t vendorId, uint16_t productId) {
    // The one product id fills all three slots of the enumeration filter.
    return Open(separateHandles, vendorId, productId, productId, productId);
}

bool CHidIO::Open(bool separateHandles, uint16_t vendorId, uint16_t productId1, uint16_t productId2,
                  uint16_t productId3) {
    // Earlier handles are closed first; the new lists are built off-lock and swapped in together.
    Close();
    bool matched = false;
    std::vector<Handle> reads, writes;
    std::vector<std::string> paths;
    if (platform::HidService* hid = platform::GetHid()) {
        for (const platform::HidDeviceInfo& device :
             platform::EnumerateHid(*hid, vendorId, {productId1, productId2, productId3})) {
            // True once any device enumerates, even if none of its handles opened.
            matched = true;
            // A handle that does not open stays in its list as an empty entry.
            Handle read, write;
            if (separateHandles) {
                read = hid->Open(device.path, platform::HidAccess::Read);
                write = hid->Open(device.path, platform::HidAccess::Write);
            } else {
                read = hid->Open(device.path, platform::HidAccess::ReadWrite);
                write = read;
            }
            reads.push_back(std::move(read));
            writes.push_back(std::move(write));
            paths.push_back(device.path);
        }
    }
    {
        std::lock_guard guard(m_ListLock);
        m_SeparateHandles = separateHandles;
        m_ReadHandles = std::move(reads);
        m_WriteHandles = std::move(writes);
        m_DevicePaths = std::move(paths);
    }
    SelectDevice(0);
    return matched;
}

// The index is stored even when out of range; Transfer then refuses and the shared record stays
// closed. Returns the previously selected index.
int CHidIO::SelectDevice(unsigned index) {
    std::string path;
    bool valid = false;
    {
        std::lock_guard guard(m_ListLock);
        valid = index < m_DevicePaths.size();
        if (valid) path = m_DevicePaths[index];
    }
    const int previous = m_CurrentDevice.exchange(static_cast<int>(index));
    // The record's lock throws only when a release is refused; nothing of the
    // kind may leave the transport.
    try {
        m_Share.Close();
        if (valid) {
            m_Share.SetName(HidShareBaseName(path));
            m_Share.Open();
        }
    } catch (const std::exception&) {
    }
    return previous;
}

int CHidIO::GetDeviceCount() const {
    std::lock_guard guard(m_ListLock);
    return static_cast<int>(m_ReadHandles.size());
}

int CHidIO::GetCurrentDevice() const { return m_CurrentDevice.load(); }

// The current index is kept; with empty lists Transfer refuses everything until the next Open.
void CHidIO::Close() {
    std::vector<Handle> reads, writes;
    {
        std::lock_guard guard(m_ListLock);
        reads = std::move(m_ReadHandles);
        writes = std::move(m_WriteHandles);
        // A moved-from vector is only valid, not surely empty, so each list is cleared explicitly.
        m_ReadHandles.clear();
        m_WriteHandles.clear();
        m_DevicePaths.clear();
    }
    // A transfer waiting on one of them gives up now; each handle closes when
    // the last user lets it go (in shared mode both lists hold the same one).
    for (const Handle& h : reads)
        if (h) h->Cancel();
    for (const Handle& h : writes)
        if (h) h->Cancel();
}

bool CHidIO::Read(void* buffer, int length, int* count, int timeoutMs) {
    return Transfer(true, buffer, length, count, timeoutMs);
}

bool CHidIO::Write(const void* buffer, int length, int* count, int timeoutMs) {
    return Transfer(false, const_cast<void*>(buffer), length, count, timeoutMs);
}

bool CHidIO::Transfer(bool read, void* buffer, int length, int* count, int timeoutMs) {
    Handle handle;
    {
        std::lock_guard guard(m_ListLock);
        const auto& list = read ? m_ReadHandles : m_WriteHandles;
        const int current = m_CurrentDevice.load();
        if (current < 0 || static_cast<size_t>(current) >= list.size()) return false;
        // The handle is copied under the lock so a concurrent Close cannot release it during the
        // transfer.
        handle = list[static_cast<size_t>(current)];
    }
    // Past the list check, a refused or failed transfer reports a count of 0; the count is set
    // only after success.
    if (count) *count = 0;
    if (!handle || !buffer || length <= 0) return false;
    // A negative timeout waits without limit; m_Abort lets AbortTransfer end the wait early.
    const uint32_t timeout = timeoutMs < 0 ? platform::kInfiniteHid : static_cast<uint32_t>(timeoutMs);
    size_t moved = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const platform::HidStatus status =
        read ? handle->Read(bytes, static_cast<size_t>(length), &moved, timeout, &m_Abort)
             : handle->Write(bytes, static_cast<size_t>(length), &moved, timeout, &m_Abort);
    if (status != platform::HidStatus::Ok) return false;
    if (count) *count = static_cast<int>(moved);
    return true;
}

// Gives the first device's path, not the current one's; empty when no device is open.
std::string CHidIO::GetDevicePath() const { return GetDevicePath(0); }

std::string CHidIO::GetDevicePath(unsigned index) const {
    std::lock_guard guard(m_ListLock);
    return index < m_DevicePaths.size() ? m_DevicePaths[index] : std::string();
}

void CHidIO::AbortTransfer() { m_Abort.Set(); }
