#pragma once
// CHidIO: the system's one way to USB HID devices. It opens every HID
// interface of one vendor id and product id (or, in the programmer's form, any
// of three product ids), keeps them in enumeration order, makes one current
// and moves whole reports to and from it with a time-out. It knows nothing of
// report contents: byte 0 of every buffer is the report number.
//
// Each transport carries the current device's shared record and lock
// (ShareArea<CHidShare>), named from the device's path by the rule both
// programs use (devices/usb/Hidnames.h).
//
// What the transport guarantees beyond plain reads and writes:
// - A transfer that ends by time-out or abort leaves nothing outstanding, and
//   writing a request drops the input reports already queued on the device's
//   handles, so a late report never answers the next request.
// - Open closes what an earlier Open opened.
// - Close may come from another thread while a transfer waits: the transfer
//   is cancelled and fails, and the handles go when it has returned.
// - AbortTransfer() sets the abort event from any thread.
//
// One transfer at a time per transport: callers keep their select-and-transfer
// sequences on one thread (or under their own lock).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/usb/Sharearea.h"
#include "platform/Hid.h"

class CHidIO {
public:
    CHidIO();
    virtual ~CHidIO();
    CHidIO(const CHidIO&) = delete;
    CHidIO& operator=(const CHidIO&) = delete;

    // The main program's form: one product id.
    [[nodiscard]] bool Open(bool separateHandles, uint16_t vendorId, uint16_t productId);
    // The programmer's form: a device matches when its product id equals any
    // of the three (an id given as 0 also matches product id 0).
    [[nodiscard]] bool Open(bool separateHandles, uint16_t vendorId, uint16_t productId1, uint16_t productId2,
              uint16_t productId3);
    // Makes `index` current (also past the end, which leaves no device
    // current) and rebinds the shared record; the index current before.
    int SelectDevice(unsigned index);
    int GetDeviceCount() const;
    int GetCurrentDevice() const;
    void Close();
    // One input report of the current device.
    [[nodiscard]] bool Read(void* buffer, int length, int* count, int timeoutMs);
    // One output report to the current device.
    [[nodiscard]] bool Write(const void* buffer, int length, int* count, int timeoutMs);
    // The path of the first opened device, or empty.
    std::string GetDevicePath() const;
    // The path of opened device `index`, or empty.
    std::string GetDevicePath(unsigned index) const;

    // Sets the abort event: the transfer waiting now (or the next one) fails.
    void AbortTransfer();
    [[nodiscard]] bool UsesSeparateHandles() const { return m_SeparateHandles; }
    ShareArea<CHidShare>& GetShareArea() { return m_Share; }

private:
    using Handle = std::shared_ptr<platform::HidHandle>;
    [[nodiscard]] bool Transfer(bool read, void* buffer, int length, int* count, int timeoutMs);

    bool m_SeparateHandles = true;
    platform::HidAbort m_Abort;
    std::atomic<int> m_CurrentDevice{0};
    // Guards the three lists, never held during a transfer.
    mutable std::mutex m_ListLock;
    std::vector<Handle> m_ReadHandles;
    std::vector<Handle> m_WriteHandles;
    std::vector<std::string> m_DevicePaths;
    ShareArea<CHidShare> m_Share;
};
