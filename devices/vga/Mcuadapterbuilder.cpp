/*
 * Probes each physical graphics adapter for an LED microcontroller, trying the register-map kind
 * first and then the packet kind, and keeps one adapter object per card that answers. The
 * process-wide builder is created and built under instanceLock on the first GetInstance.
 * GetAdapters returns an aliasing shared_ptr, so holding the list keeps the builder alive. Accept
 * pins the kind and subsystem id of the first card accepted, and cards that differ in either are
 * dropped.
 */
#include "devices/vga/Mcuadapterbuilder.h"

#include <cstdio>
#include <mutex>

#include "core/Debugconsole.h"
#include "core/System.h"
#include "devices/vga/Nu121adapter.h"
#include "devices/vga/Nu51adapter.h"
#include "gpu/Vgaconfig.h"
#include "gpu/Videoadapterbuilder.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kTag = "TMCUAdapterBuilder";

std::mutex instanceLock;
// Cleared only by FreeInstance; the next GetInstance then probes again.
std::shared_ptr<TMCUAdapterBuilder> instance;

void Log(const char* tag, const std::string& message, uint16_t colour) {
    TDebugConsole::GetInstance()->WriteLine(tag, message, colour);
}

std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

int32_t McuI2CLine(const IVideoAdapter& adapter) { return adapter.GetOverdriveVersion() == 8 ? 1 : 4; }

// Build runs inside the lock, so a concurrent caller waits until probing ends. A builder whose
// Build stopped early stays cached, with no adapters, until FreeInstance.
std::shared_ptr<TMCUAdapterBuilder> TMCUAdapterBuilder::GetInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance) {
        instance.reset(new TMCUAdapterBuilder());
        instance->Build();
    }
    return instance;
}

// The builder is destroyed when `released` goes out of scope after the lock is released, so file
// removal and adapter teardown never run while instanceLock is held.
void TMCUAdapterBuilder::FreeInstance() {
    std::shared_ptr<TMCUAdapterBuilder> released;
    {
        std::lock_guard<std::mutex> guard(instanceLock);
        released.swap(instance);
    }
    // Destroyed here unless a page or a thread still holds it.
}

TMCUAdapterBuilder::TMCUAdapterBuilder() = default;

TMCUAdapterBuilder::~TMCUAdapterBuilder() {
    if (!m_IniPath.empty()) std::remove(m_IniPath.c_str());
    m_Adapters.clear();
}

std::shared_ptr<const McuAdapterList> TMCUAdapterBuilder::GetAdapters() {
    // Aliasing constructor: shares ownership of the builder while pointing at m_Adapters.
    // shared_from_this works because the private constructor is reached only through GetInstance,
    // which stores the builder in a shared_ptr.
    return std::shared_ptr<const McuAdapterList>(shared_from_this(), &m_Adapters);
}

bool TMCUAdapterBuilder::CheckMcuNu51(IVideoAdapter* adapter) {
    // Byte 0 is the count the microcontroller reports and bytes 1 and 2 are the version, low byte
    // first; for example {width, 2, 1} gives 0x0102, logged as "2.1". After a failed read the
    // version stays 0xFFFF and the probe fails.
    uint8_t answer[1 + nu51::kVersionWidth]{};
    uint16_t version = 0xFFFF;
    bool read = adapter->I2CRead(nu51::kSlaveAddress, mcu::kVersion, answer, sizeof answer, McuI2CLine(*adapter));
    if (read) version = static_cast<uint16_t>(answer[1] | answer[2] << 8);
    // All ones is a line nobody drives; a count other than the register's
    // width (all zeros among them) is no answer of the version register.
    if (version == 0xFFFF || answer[0] != nu51::kVersionWidth) {
        Log("CheckMcuNu51", "NU51 Not Support!", LogColour::Red);
        return false;
    }
    Log("CheckMcuNu51", "NU51 Version: " + std::to_string(answer[1]) + "." + std::to_string(answer[2]),
        LogColour::Green);
    return true;
}

bool TMCUAdapterBuilder::CheckMcuNu121(IVideoAdapter* adapter) {
    uint8_t packet[nu121::kPacketSize]{};
    uint8_t reply[nu121::kPacketSize]{};
    if (!adapter->I2CWriteRead(nu121::kSlaveAddress, nu121::Identify, packet, nu121::kPacketSize,
                               nu121::kReplyRegister, reply, nu121::kPacketSize, McuI2CLine(*adapter)))
        return false;
    // Little-endian from reply bytes 4 to 7: 78 56 34 12 gives 0x12345678, logged as "12345678".
    uint32_t id = static_cast<uint32_t>(reply[4]) | static_cast<uint32_t>(reply[5]) << 8 |
                  static_cast<uint32_t>(reply[6]) << 16 | static_cast<uint32_t>(reply[7]) << 24;
    // All ones is a line nobody drives.
    if (id == 0 || id == 0xFFFFFFFFu) {
        Log("CheckMcuNu121", "NU121 Not Support!", LogColour::Red);
        return false;
    }
    Log("CheckMcuNu121", "NU121 DeviceId: " + Hex8(id), LogColour::Green);
    return true;
}

// 0xFFFFFFFF means no id is fixed yet. The type is fixed before the id is compared, so a card
// rejected only for its id still fixes the type.
bool TMCUAdapterBuilder::Accept(uint8_t type, IVideoAdapter* adapter) {
    if (m_McuType != McuTypeNone && m_McuType != type) return false;
    m_McuType = type;
    uint32_t subsystem = adapter->GetPciInfo()->Subsystem;
    if (m_SubDeviceId != 0xFFFFFFFFu && m_SubDeviceId != subsystem) return false;
    m_SubDeviceId = subsystem;
    return true;
}

void TMCUAdapterBuilder::Build() {
    // Set before any early return, so the destructor always has the path to remove.
    m_ExeDir = GetExeDir();
    m_IniPath = m_ExeDir + platform::kPathSeparator + "TalvISP.ini";
    // Fixes the video-card settings file before the adapter layer asks for it.
    TVgaConfig::GetInstance(m_IniPath);

    // Both the outer and the inner pointer are checked before the list is asked for.
    m_ppAdapterBuilder = TVideoAdapterBuilder::GetInstance();
    if (m_ppAdapterBuilder == nullptr || *m_ppAdapterBuilder == nullptr) {
        Log(kTag, "m_ppAdapterBuilder is NULL", LogColour::Red);
        return;
    }
    VideoAdapters* physical = (*m_ppAdapterBuilder)->GetPhysicalAdapters();
    if (physical == nullptr || physical->empty()) {
        Log(kTag, "pAdapters size is 0", LogColour::Red);
        return;
    }
    for (size_t i = 0; i < physical->size(); ++i) {
        Log(kTag, "PhysicalAdapter index: " + std::to_string(i), LogColour::Green);
        IVideoAdapter* adapter = (*physical)[i];
        if (adapter == nullptr) continue;
        // A card whose register-map probe answered gets no packet probe, even when it is left out.
        if (CheckMcuNu51(adapter)) {
            if (Accept(McuTypeNu51, adapter)) m_Adapters.push_back(std::make_unique<TNU51Adapter>(adapter));
        } else if (CheckMcuNu121(adapter)) {
            if (Accept(McuTypeNu121, adapter)) {
                Log("CheckMcuNu121", "Check NU121 SubDeviceId: " + Hex8(m_SubDeviceId), LogColour::Green);
                m_Adapters.push_back(std::make_unique<TNU121Adapter>(adapter));
            }
        }
    }
    // Both early returns leave this at its default of false.
    m_McuExist = !m_Adapters.empty();
}
