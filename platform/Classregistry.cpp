/*
 * Provides COM-style class activation. Factories registered by class id live in one map under a
 * mutex. CoCreateInstance, once the calling thread has called CoInitialize, asks that map first
 * and then, on the simulated machine, the entry point of a server library that is loaded once. The
 * file also parses and prints GUID text and keeps length-prefixed UTF-16 strings in COM's BSTR
 * layout.
 */
#include "platform/Classregistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Library.h"
#include "platform/Notice.h"

namespace platform {

namespace {

// Compares the struct's bytes and serves only to order the map; the result need not match the
// order of the GUID text.
bool GuidLess(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) < 0; }

struct GuidOrder {
    bool operator()(const Guid& a, const Guid& b) const { return GuidLess(a, b); }
};

std::mutex registryLock;
std::map<Guid, ClassFactory, GuidOrder>& Factories() {
    static std::map<Guid, ClassFactory, GuidOrder> factories;
    return factories;
}

// Kept per thread: each thread must call CoInitialize itself before CoCreateInstance succeeds on
// it.
thread_local int comInitCount = 0;

// The stand-in server library's entry under talvsim; null on a host, or when
// the library cannot be had (said once).
SimClassEntry SimClassSource() {
    const char* machine = std::getenv("TALV_MACHINE");
    const char* description = std::getenv(kSimClassVariable);
    if (machine == nullptr || std::strncmp(machine, "sim:", 4) != 0 || description == nullptr || *description == '\0')
        return nullptr;
    static std::once_flag once;
    static SimClassEntry entry = nullptr;
    // The environment is read on every call, but the load happens once: a library that failed to
    // load is not tried again.
    std::call_once(once, [] {
        // Never freed: the objects it hands out live in it.
        ModuleHandle module = LoadProgramLibrary(kSimClassLibrary);
        if (module != nullptr) entry = reinterpret_cast<SimClassEntry>(GetProcAddress(module, kSimClassEntry));
        if (entry == nullptr)
            NoticeOnce("classes", std::string("the simulated machine's server library ") + kSimClassLibrary +
                                      " cannot be loaded from the program folder: every class is unregistered");
    });
    return entry;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Guid> ParseGuid(std::string_view text) {
    // The braces are optional; without them the text must be the bare 36 characters.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    uint8_t bytes[16] = {};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Dashes must sit at offsets 8, 13, 18 and 23; the other characters are read as hex pairs.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int high = HexDigit(text[i]);
        int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        bytes[n++] = static_cast<uint8_t>(high << 4 | low);
        ++i;
    }
    Guid guid;
    // The fields are read big-endian from the text: "00112233-4455-6677-8899-AABBCCDDEEFF" gives
    // data1 0x00112233, data2 0x4455, data3 0x6677 and data4 88 99 AA BB CC DD EE FF.
    guid.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.data4, bytes + 8, 8);
    return guid;
}

std::string GuidText(const Guid& g) {
    char text[40];
    // Upper-case hex in braces, a form ParseGuid reads back.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

void RegisterClassFactory(const Guid& clsid, ClassFactory factory) {
    std::lock_guard<std::mutex> guard(registryLock);
    Factories()[clsid] = std::move(factory);
}

void UnregisterClassFactory(const Guid& clsid) {
    std::lock_guard<std::mutex> guard(registryLock);
    Factories().erase(clsid);
}

void ClearClassRegistry() {
    std::lock_guard<std::mutex> guard(registryLock);
    Factories().clear();
}

// Counts per thread: the first call gives S_OK and later ones give S_FALSE; CoUninitialize never
// takes the count below 0.
HRESULT CoInitialize() { return comInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (comInitCount > 0) --comInitCount;
}

int ComInitCount() { return comInitCount; }

HRESULT CoCreateInstance(const Guid& clsid, void* outer, uint32_t context, const Guid& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (comInitCount == 0) return CO_E_NOTINITIALIZED;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    // A registered factory wins over the simulated library, which is asked only for ids the map
    // lacks.
    ClassFactory factory;
    {
        std::lock_guard<std::mutex> guard(registryLock);
        auto found = Factories().find(clsid);
        if (found != Factories().end()) factory = found->second;
    }
    if (!factory) {
        SimClassEntry source = SimClassSource();
        if (source == nullptr) return REGDB_E_CLASSNOTREG;
        HRESULT result = source(&clsid, &iid, object);
        // A failure always leaves *object null, and a success that gives no object becomes
        // E_NOINTERFACE.
        if (result < 0) *object = nullptr;
        else if (*object == nullptr) result = E_NOINTERFACE;
        return result;
    }
    // The factory runs outside the lock: a server may register classes itself.
    HRESULT result = factory(iid, object);
    if (result < 0) *object = nullptr;
    else if (*object == nullptr) result = E_NOINTERFACE;
    return result;
}

namespace {
// The length in bytes sits in the 32 bits before the text, as COM strings keep it.
constexpr size_t kPrefix = sizeof(uint32_t);
}  // namespace

BSTR SysAllocString(std::u16string_view text) {
    size_t bytes = text.size() * sizeof(char16_t);
    // Refused when the byte length plus the prefix and the terminator would not fit in 32 bits.
    if (bytes > UINT32_MAX - kPrefix - sizeof(char16_t)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    uint32_t length = static_cast<uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
    if (!text.empty()) std::memcpy(chars, text.data(), bytes);
    // The block holds a 4-byte byte length, then the characters, then a 0 terminator: "hi" takes
    // 10 bytes and stores 4, and the caller gets the address of 'h'.
    chars[text.size()] = u'\0';
    return chars;
}

void SysFreeString(BSTR text) {
    // Only for pointers from SysAllocString: it steps back over the prefix to the start of the
    // malloc block.
    if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

uint32_t SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
    // Converts bytes to characters: a stored 4 gives 2, and null gives 0.
    return length / sizeof(char16_t);
}

}  // namespace platform
