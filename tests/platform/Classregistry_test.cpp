// The class registry in place of the COM runtime: class ids, creation results,
// per-thread initialisation counts and COM strings.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Classregistry.h"

using namespace platform;

namespace {

// ParseGuid returns an optional. Dereferencing relies on both of these texts parsing.
const Guid kClass = *ParseGuid("{84D8717B-4E1F-4607-9C1A-14E1BDB7B675}");
const Guid kInterface = *ParseGuid("{F2C8D5B4-3854-4325-8A4F-FD7C5072E3B9}");

// QueryInterface refuses every interface. AddRef and Release only count and never free, so a test
// can read how many references the factory took.
class Counted final : public ComObject {
public:
    HRESULT QueryInterface(const Guid&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    uint32_t references = 0;
};

// Initialises COM on the test's thread for its life.
class ScopedCom {
public:
    // Each instance adds one initialisation on the current thread and its destructor removes one.
    ScopedCom() { CoInitialize(); }
    ~ScopedCom() { CoUninitialize(); }
};

}  // namespace

TEST(ClassRegistryGuid, ParseAndText) {
    // Mixed-case hex is accepted. GuidText gives uppercase hex in braces, and braces are optional
    // when parsing.
    std::optional<Guid> guid = ParseGuid("{df392b70-BBFC-4A99-a269-C0B56CDA7757}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->data1, 0xDF392B70u);
    EXPECT_EQ(guid->data2, 0xBBFC);
    EXPECT_EQ(guid->data3, 0x4A99);
    EXPECT_EQ(guid->data4[0], 0xA2);
    EXPECT_EQ(guid->data4[7], 0x57);
    EXPECT_EQ(GuidText(*guid), "{DF392B70-BBFC-4A99-A269-C0B56CDA7757}");
    EXPECT_EQ(ParseGuid("DF392B70-BBFC-4A99-A269-C0B56CDA7757"), guid);
    // The bad texts are: empty, empty braces, a last group one digit short, one digit long, a
    // wrong separator, a non-hex digit, and a missing closing brace.
    const char* bad[] = {"", "{}", "{DF392B70-BBFC-4A99-A269-C0B56CDA775}", "{DF392B70-BBFC-4A99-A269-C0B56CDA77577}",
                         "{DF392B70+BBFC-4A99-A269-C0B56CDA7757}", "{DF392B70-BBFC-4A99-A269-C0B56CDA775G}",
                         "{DF392B70-BBFC-4A99-A269-C0B56CDA7757"};
    for (const char* text : bad) EXPECT_FALSE(ParseGuid(text)) << text;
}

TEST(ClassRegistry, EmptyOnAHost) {
    ScopedCom com;
    // Starts non-null so the test sees a failed creation clear the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST(ClassRegistry, CreatesThroughTheFactory) {
    ScopedCom com;
    Counted counted;
    Guid asked{};
    // The factory takes the one reference itself. references being 1 afterwards shows that
    // CoCreateInstance adds none of its own.
    RegisterClassFactory(kClass, [&](const Guid& iid, void** object) {
        asked = iid;
        counted.AddRef();
        *object = &counted;
        return S_OK;
    });
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), S_OK);
    EXPECT_EQ(object, &counted);
    EXPECT_EQ(asked, kInterface);
    EXPECT_EQ(counted.references, 1u);
    UnregisterClassFactory(kClass);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), REGDB_E_CLASSNOTREG);
}

TEST(ClassRegistry, Refusals) {
    Counted counted;
    RegisterClassFactory(kClass, [&](const Guid&, void** object) {
        *object = &counted;
        return S_OK;
    });
    void* object = nullptr;
    // Not initialised on this thread.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), CO_E_NOTINITIALIZED);
    ScopedCom com;
    int outer = 0;
    // Any non-null outer object is refused, and the out pointer is still cleared.
    EXPECT_EQ(CoCreateInstance(kClass, &outer, CLSCTX_INPROC_SERVER, kInterface, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // Any context other than CLSCTX_INPROC_SERVER finds no class.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, 0x4, kInterface, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, nullptr), E_POINTER);
    // A factory that fails, or claims success without an object.
    RegisterClassFactory(kClass, [](const Guid&, void** object) {
        *object = reinterpret_cast<void*>(8);
        return E_NOINTERFACE;
    });
    object = nullptr;
    // The factory's error is passed through, and the pointer the factory wrote is reset to null.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    RegisterClassFactory(kClass, [](const Guid&, void**) { return S_OK; });
    // A success without an object is turned into E_NOINTERFACE.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), E_NOINTERFACE);
    // Removes every registered factory.
    ClearClassRegistry();
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, kInterface, &object), REGDB_E_CLASSNOTREG);
}

TEST(ClassRegistry, InitialisationIsCountedPerThread) {
    EXPECT_EQ(ComInitCount(), 0);
    // The first initialisation on a thread returns S_OK and each nested one returns S_FALSE. The
    // count is kept per thread, so a new thread reads 0.
    EXPECT_EQ(CoInitialize(), S_OK);
    EXPECT_EQ(CoInitialize(), S_FALSE);
    EXPECT_EQ(ComInitCount(), 2);
    int other = -1;
    std::thread([&] { other = ComInitCount(); }).join();
    EXPECT_EQ(other, 0);
    CoUninitialize();
    CoUninitialize();
    // The count stops at zero and does not go negative, so a later CoInitialize is a first one
    // again.
    CoUninitialize();  // one too many: nothing to undo
    EXPECT_EQ(ComInitCount(), 0);
    EXPECT_EQ(CoInitialize(), S_OK);
    CoUninitialize();
}

TEST(ClassRegistry, ComStrings) {
    BSTR text = SysAllocString(u"<hal/>");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"<hal/>");
    // The length counts UTF-16 characters, not bytes: 6 for the six-character text.
    EXPECT_EQ(SysStringLen(text), 6u);
    SysFreeString(text);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    // An empty string still gets a buffer that holds its terminator.
    EXPECT_EQ(empty[0], u'\0');
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    // Freeing null does nothing, and its length reads as 0.
    SysFreeString(nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}
