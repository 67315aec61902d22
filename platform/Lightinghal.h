#pragma once
// The interfaces of the outside makers' lighting-HAL servers, as the system
// calls them, and the class ids they are registered under. Our own minimal
// declarations: the operation order after the three base operations is the
// order callers rely on.
#include <cstdint>

#include "platform/Classregistry.h"

namespace platform {

class IHalDevice : public ComObject {
public:
    // The device's XML description; the caller frees it with SysFreeString.
    virtual HRESULT GetDescription(BSTR* description) = 0;
    // Shows `code` with one colour (0x00BBGGRR) per LED.
    virtual HRESULT ApplyColors(uint32_t code, const uint32_t* colours, uint32_t count) = 0;
    // Moves a running effect to `step`.
    virtual HRESULT AdvanceEffect(uint32_t code, uint64_t step) = 0;
    // Starts an effect with the given colours; the system always passes 0 and 1 last.
    virtual HRESULT ApplyEffect(uint32_t code, const uint32_t* colours, uint32_t count, uint32_t arg1,
                                uint32_t arg2) = 0;

protected:
    ~IHalDevice() = default;
};

class IHalServer : public ComObject {
public:
    // `devices` null: `*count` receives the number of devices. Otherwise up to
    // `*count` devices are stored, each with a reference the caller releases,
    // and `*count` receives how many.
    virtual HRESULT EnumerateDevices(IHalDevice** devices, uint32_t* count) = 0;

protected:
    ~IHalServer() = default;
};

// Every lighting-HAL server answers this interface id.
constexpr const char* kHalServerInterface = "{F2C8D5B4-3854-4325-8A4F-FD7C5072E3B9}";

// The class ids of the servers the drivers create.
constexpr const char* kHalMemoryV2Class = "{84D8717B-4E1F-4607-9C1A-14E1BDB7B675}";
constexpr const char* kHalSsdClass = "{DF392B70-BBFC-4A99-A269-C0B56CDA7757}";
constexpr const char* kHalSsdAltClass = "{2FDB11F0-F1B9-47FE-A96F-1620D200F834}";
constexpr const char* kHalSsdV1Class = "{D1545328-2417-4E4A-801A-A7CED274AAE5}";
constexpr const char* kHalExtHddClass = "{2B8E611F-0B51-4FAC-87BB-AF50D82E7DDA}";
constexpr const char* kHalMousePadClass = "{3E259E0F-64D8-4B96-A486-E964EAFA621A}";

}  // namespace platform
