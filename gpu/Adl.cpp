/*
 * Loads the display library, binds its entry points and creates an ADL2 context in the singleton's
 * constructor, each stage run only if the one before succeeded. It then fetches the adapter info
 * array once the adapter count is known. The library allocates through AdlMemoryAlloc, which the
 * context was created with. The destructor undoes the stages in reverse, leaving the shared entry
 * table and context empty so nothing later calls into the unloaded library.
 */
#include "gpu/Adl.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/Debugconsole.h"
#include "core/System.h"
#include "gpu/Adlfunctions.h"
#include "platform/Paths.h"

platform::AdlContextHandle AdlContext = nullptr;

// A negative size gives null instead of becoming a huge size_t.
void* AdlMemoryAlloc(int size) { return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size)); }

// Nulls the caller's pointer, so freeing the same buffer twice does nothing.
void AdlMemoryFree(void** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    std::free(*buffer);
    *buffer = nullptr;
}

namespace {

TADL* instance = nullptr;

// Goes through a void* so the typed pointer is freed and cleared like any library buffer.
void FreeAdapterInfo(AdapterInfo** info) {
    void* buffer = *info;
    AdlMemoryFree(&buffer);
    *info = static_cast<AdapterInfo*>(buffer);
}

std::u16string Ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// Hands out the address of the shared pointer, so a holder sees null after FreeInstance instead of
// a deleted object.
TADL** TADL::GetInstance() {
    if (instance == nullptr) instance = new TADL();
    return &instance;
}

void TADL::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TADL::TADL() {
    m_bLibraryLoaded = LoadAdlLibrary();
    if (m_bLibraryLoaded) m_bFunctionsLoaded = AdlLoadFunction();
    if (m_bFunctionsLoaded) m_bInitialized = AdlInitialize();
}

TADL::~TADL() {
    if (m_bInitialized) AdlDestroy();
    // Also held when the start-up stopped after fetching it.
    FreeAdapterInfo(&m_pAdapterInfo);
    if (m_hModule != nullptr) {
        platform::FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    m_ExportedFunctions.clear();
    // They pointed into the library just unloaded: a later binding that
    // finds no library must see no entries, not call into freed code.
    AdlEntryPoints.fill(nullptr);
    AdlContext = nullptr;
}

// Overwrites m_hModule even on failure, so after a miss it is null and the next name can be tried.
bool TADL::TryLoadLibrary(const char* name) {
    if (name == nullptr) return false;
    m_hModule = platform::LoadLibrary(name);
    return m_hModule != nullptr;
}

bool TADL::LoadAdlLibrary() {
    // The program folder first, silently; then the platform's search for the bare names.
    std::string exe = GetExePath();
    if (!exe.empty()) {
        size_t cut = exe.find_last_of("\\/");
        std::string folder = cut == std::string::npos ? exe : exe.substr(0, cut);
        if (!TryLoadLibrary((folder + platform::kPathSeparator + platform::kDisplayLibraryName).c_str()))
            TryLoadLibrary((folder + platform::kPathSeparator + platform::kDisplayLibraryAltName).c_str());
    }
    if (m_hModule == nullptr) {
        TDebugConsole* console = TDebugConsole::GetInstance(false);
        if (TryLoadLibrary(platform::kDisplayLibraryName))
            console->WriteLine("Load Library (x64)", platform::kDisplayLibraryName, LogColour::Green);
        else if (TryLoadLibrary(platform::kDisplayLibraryAltName))
            console->WriteLine("Load Library (x32)", platform::kDisplayLibraryAltName, LogColour::Green);
    }
    return m_hModule != nullptr;
}

bool TADL::AdlInitialize() {
    if (!m_bFunctionsLoaded) return false;
    auto create = AdlEntry<AdlFn::ADL2_Main_Control_Create>();
    if (create == nullptr) return false;
    // 1: connected adapters only.
    if (create(AdlMemoryAlloc, 1, &AdlContext) != platform::ADL_OK) return false;
    m_iAdlVersion = 2;

    // Without the count entry the count keeps its prior value, and fewer than one adapter fails
    // initialization.
    if (auto count = AdlEntry<AdlFn::ADL2_Adapter_NumberOfAdapters_Get>()) count(AdlContext, &m_iNumberOfAdapters);
    if (m_iNumberOfAdapters < 1) return false;
    TDebugConsole::GetInstance(false)->WriteLineStr(
        u"AdlInitialize", u"Number of Adapters = " + Ascii16(std::to_string(m_iNumberOfAdapters)), LogColour::Green);

    auto getInfo = AdlEntry<AdlFn::ADL2_Adapter_AdapterInfo_Get>();
    // Initialization still succeeds without the info array; m_pAdapterInfo then stays as it was.
    if (getInfo == nullptr) return true;
    FreeAdapterInfo(&m_pAdapterInfo);
    // A count whose array size does not fit the library's size argument is no count a card gives.
    if (static_cast<size_t>(m_iNumberOfAdapters) > std::numeric_limits<int>::max() / platform::kAdapterInfoSize)
        return false;
    size_t bytes = static_cast<size_t>(m_iNumberOfAdapters) * platform::kAdapterInfoSize;
    m_pAdapterInfo = static_cast<AdapterInfo*>(std::malloc(bytes));
    if (m_pAdapterInfo == nullptr) return false;
    // Zeroed before the library fills it; the size passed is in bytes, not adapters.
    std::memset(static_cast<void*>(m_pAdapterInfo), 0, bytes);
    return getInfo(AdlContext, m_pAdapterInfo, static_cast<int>(bytes)) == platform::ADL_OK;
}

bool TADL::AdlDestroy() {
    if (!m_bFunctionsLoaded) return false;
    // The info array is freed even when no context was made; m_bInitialized stays set if
    // destroying the context fails.
    FreeAdapterInfo(&m_pAdapterInfo);
    if (!m_bInitialized) return false;
    auto destroy = AdlEntry<AdlFn::ADL2_Main_Control_Destroy>();
    if (m_iAdlVersion == 2 && destroy != nullptr && destroy(AdlContext) == platform::ADL_OK) {
        m_bInitialized = false;
        return true;
    }
    return false;
}
