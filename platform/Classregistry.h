#pragma once
// Objects created by class id, in place of the COM runtime's CoCreateInstance,
// with the per-thread initialisation count and the COM strings callers free.
//
// The registry holds a factory per class id. A host registers nothing, so
// every creation there answers "class not registered"; the simulated machine
// registers its in-process servers (sim/outside). A program run by talvsim
// (TALV_MACHINE = "sim:SOCKET") with TALV_SIM_HAL set finds the classes nobody
// registered in the stand-in server library of its program folder, loaded
// once at the first such creation. Declarations are ours and
// minimal: an object is reached through `ComObject`, whose first three
// operations keep the order and meaning callers rely on.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any letter case).
std::optional<Guid> ParseGuid(std::string_view text);
// The braced upper-case form.
std::string GuidText(const Guid& guid);

// The base of every object the registry hands out.
class ComObject {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~ComObject() = default;
};

// Makes an object of one class answering `iid`: S_OK with `*object` holding one
// reference, or a failure with `*object` null.
using ClassFactory = std::function<HRESULT(const Guid& iid, void** object)>;

// A later registration of the same class id replaces the earlier one.
void RegisterClassFactory(const Guid& clsid, ClassFactory factory);
void UnregisterClassFactory(const Guid& clsid);
void ClearClassRegistry();

// Per-thread initialisation, counted as the COM runtime counts it: the first
// call on a thread answers S_OK, later ones S_FALSE; every call needs its
// CoUninitialize. An unbalanced CoUninitialize does nothing.
HRESULT CoInitialize();
void CoUninitialize();
// How many CoInitialize calls of the calling thread are not yet undone.
int ComInitCount();

// The stand-in server library of a program under talvsim: its file in the
// program folder, the variable naming its description, and its one entry,
// which answers as a factory does or REGDB_E_CLASSNOTREG.
constexpr const char* kSimClassLibrary = "talvsimhal.so";
constexpr const char* kSimClassVariable = "TALV_SIM_HAL";
constexpr const char* kSimClassEntry = "TalvSimGetClassObject";
using SimClassEntry = HRESULT (*)(const Guid* clsid, const Guid* iid, void** object);

// `outer` must be null (no aggregation), `context` must include
// CLSCTX_INPROC_SERVER and the calling thread must be initialised.
HRESULT CoCreateInstance(const Guid& clsid, void* outer, uint32_t context, const Guid& iid, void** object);

// COM strings: UTF-16 text with its length kept in front, freed with SysFreeString.
using BSTR = char16_t*;
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

}  // namespace platform
