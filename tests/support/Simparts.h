#pragma once
// Small pieces for tests that run the driver path over the simulated machine:
// scoped installs of the machine and of a dialog recorder, and two plain port
// devices. Header-only: a test program using it links talv_sim and talv_core.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Acpibase.h"
#include "core/Mbplatform.h"
#include "core/Readwrite.h"
#include "core/Smbiosbase.h"
#include "platform/Affinity.h"
#include "platform/Dialogs.h"
#include "platform/Hardware.h"
#include "sim/Devices.h"
#include "sim/Machine.h"
#include "sim/Trace.h"

namespace testsupport {

// Makes `machine` the process's machine for the life of the object. The
// process-wide objects that read a machine (the hardware object with its driver
// and settings record, the firmware table readers, the board platform probe)
// are released and the processor affinity set free at both ends, so nothing
// made for one machine and state folder serves the next.
class ScopedHardware {
public:
    explicit ScopedHardware(platform::HardwareBackend* machine) {
        ReleaseMachineReaders();
        platform::SetHardware(machine);
    }
    ~ScopedHardware() {
        ReleaseMachineReaders();
        platform::SetHardware(nullptr);
    }
    ScopedHardware(const ScopedHardware&) = delete;
    ScopedHardware& operator=(const ScopedHardware&) = delete;

private:
    static void ReleaseMachineReaders() {
        TAcpiBase::FreeInstance();
        TSmbiosBase::FreeInstance();
        TMBPlatform::FreeInstance();
        TReadWrite::FreeInstance();
        platform::ResetAffinity();
    }
};

// Records every dialog shown while it lives.
class ScopedDialogs {
public:
    ScopedDialogs() { platform::SetDialogService(&recorder_); }
    ~ScopedDialogs() { platform::SetDialogService(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
    std::vector<platform::DialogRequest> Shown() const { return recorder_.Shown(); }

private:
    platform::DialogRecorder recorder_;
};

// Byte registers on a range of ports; a wider access covers the following
// ports, little-endian. Unset registers read 0xFF.
class PortBytes final : public sim::PortDevice {
public:
    explicit PortBytes(uint32_t count) : bytes_(count, 0xFF) {}
    void Set(uint16_t offset, uint8_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_.at(offset) = value;
    }
    uint8_t Get(uint16_t offset) const {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes_.at(offset);
    }
    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset + width > bytes_.size()) return false;
        uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint32_t{bytes_[offset + i]} << (8 * i);
        *value = v;
        return true;
    }
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset + width > bytes_.size()) return false;
        for (unsigned i = 0; i < width; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return true;
    }

private:
    mutable std::mutex lock_;
    std::vector<uint8_t> bytes_;
};

// An index/data pair on two ports: a byte written to the first selects one
// of 256 registers, the second reaches it. Byte accesses only.
class IndexedPair final : public sim::PortDevice {
public:
    void Set(uint8_t index, uint8_t value) {
        std::lock_guard<std::mutex> guard(lock_);
        registers_[index] = value;
    }
    uint8_t Get(uint8_t index) const {
        std::lock_guard<std::mutex> guard(lock_);
        return registers_[index];
    }
    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (width != 1) return false;
        *value = offset == 0 ? selected_ : registers_[selected_];
        return true;
    }
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (width != 1) return false;
        if (offset == 0)
            selected_ = static_cast<uint8_t>(value);
        else
            registers_[selected_] = static_cast<uint8_t>(value);
        return true;
    }

private:
    mutable std::mutex lock_;
    uint8_t registers_[256] = {};
    uint8_t selected_ = 0;
};

// The machine's trace as readable lines ("port read 0x0080/1 = 0x5c").
inline std::vector<std::string> TraceLines(sim::Machine& machine) {
    std::vector<std::string> lines;
    for (const sim::Access& access : machine.TakeTrace()) lines.push_back(sim::Describe(access));
    return lines;
}

}  // namespace testsupport
