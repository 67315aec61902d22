#pragma once
// The one binding of the process to the display library: loads it, resolves
// its entry points into AdlEntryPoints, creates the process's ADL2 context and
// fetches the adapter count and the adapter information records. All of it
// happens in the constructor of the one instance; nothing is retried later.
#include <cstdint>
#include <map>
#include <string>

#include "platform/Displaylib.h"
#include "platform/Library.h"

using platform::AdapterInfo;

// Entry name -> entry, in byte order of the names; only the start-up report reads it.
using ADL_ExportedFunctions = std::map<std::string, platform::ProcAddress>;

// The process's ADL2 context: the first argument of every ADL2 call. Null until
// the binding created it.
extern platform::AdlContextHandle AdlContext;

// The allocation callback handed to the library, and its release: frees the
// buffer a pointer holds and leaves the pointer null. Both use the C heap.
void* AdlMemoryAlloc(int size);
void AdlMemoryFree(void** buffer);

class TADL {
public:
    // The address of the instance slot; the first call builds the binding.
    // Not guarded: the first call must complete before another thread calls.
    static TADL** GetInstance();
    // Ends the binding (the library context destroyed, the library unloaded,
    // its entry points forgotten); the next GetInstance builds it again.
    static void FreeInstance();

    TADL();
    virtual ~TADL();
    TADL(const TADL&) = delete;
    TADL& operator=(const TADL&) = delete;

    bool IsReady() const { return m_bLibraryLoaded && m_bFunctionsLoaded && m_bInitialized; }
    // -1 when the library never gave a count.
    int GetNumberOfAdapters() const { return m_iNumberOfAdapters; }
    // The first of GetNumberOfAdapters records; null without adapter information
    // (also while ready, for a library without ADL2_Adapter_AdapterInfo_Get).
    AdapterInfo* GetAdapterInfo() const { return m_pAdapterInfo; }

private:
    bool LoadAdlLibrary();
    bool TryLoadLibrary(const char* name);
    bool AdlLoadFunction();
    bool AdlInitialize();
    bool AdlDestroy();

    platform::ModuleHandle m_hModule = nullptr;
    bool m_bLibraryLoaded = false;
    bool m_bFunctionsLoaded = false;
    bool m_bInitialized = false;
    ADL_ExportedFunctions m_ExportedFunctions;
    int32_t m_iAdlVersion = -1;
    int32_t m_iNumberOfAdapters = -1;
    AdapterInfo* m_pAdapterInfo = nullptr;
};
