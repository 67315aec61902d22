#pragma once
// The calling interface of the display library (AMD's, "atiadlxx.dll"): the
// records, codes and entry-point signatures the system and the simulated
// library share. Records keep their Windows layout and size; the declarations
// are our own and cover only what is used.
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr const char* kDisplayLibraryName = "atiadlxx.dll";
// The older name the driver installs on some systems.
constexpr const char* kDisplayLibraryAltName = "atiadlxy.dll";

// Results. Every call succeeds with ADL_OK.
constexpr int ADL_OK = 0;
constexpr int ADL_ERR = -1;
constexpr int ADL_ERR_NOT_INIT = -2;
constexpr int ADL_ERR_INVALID_PARAM = -3;
constexpr int ADL_ERR_INVALID_PARAM_SIZE = -4;
constexpr int ADL_ERR_INVALID_ADL_IDX = -5;
constexpr int ADL_ERR_NOT_SUPPORTED = -8;
constexpr int ADL_ERR_NULL_POINTER = -9;
constexpr int ADL_ERR_INVALID_CALLBACK = -11;

// Display I2C transfers.
constexpr int ADL_DL_I2C_ACTIONREAD = 1;
constexpr int ADL_DL_I2C_ACTIONWRITE = 2;
// The display I2C lines the library knows: 1 (first OEM line) to 8 (GPIO).
constexpr int ADL_DL_I2C_LINE_FIRST = 1;
constexpr int ADL_DL_I2C_LINE_LAST = 8;

constexpr size_t kAdlTextSize = 256;

struct AdapterInfo {
    int32_t iSize;
    int32_t iAdapterIndex;
    char strUDID[kAdlTextSize];
    int32_t iBusNumber;
    int32_t iDeviceNumber;
    int32_t iFunctionNumber;
    int32_t iVendorID;
    char strAdapterName[kAdlTextSize];
    char strDisplayName[kAdlTextSize];
    int32_t iPresent;
    int32_t iExist;
    char strDriverPath[kAdlTextSize];
    char strDriverPathExt[kAdlTextSize];
    char strPNPString[kAdlTextSize];
    int32_t iOSDisplayIndex;
};
constexpr size_t kAdapterInfoSize = 1572;
static_assert(sizeof(AdapterInfo) == kAdapterInfoSize);
static_assert(offsetof(AdapterInfo, strUDID) == 8 && offsetof(AdapterInfo, iBusNumber) == 264 &&
              offsetof(AdapterInfo, iVendorID) == 276 && offsetof(AdapterInfo, strAdapterName) == 280 &&
              offsetof(AdapterInfo, iPresent) == 792 && offsetof(AdapterInfo, strDriverPath) == 800 &&
              offsetof(AdapterInfo, iOSDisplayIndex) == 1568);

struct ADLMemoryInfo {
    int64_t iMemorySize;  // bytes
    char strMemoryType[kAdlTextSize];
    int64_t iMemoryBandwidth;  // MB/s
};
static_assert(sizeof(ADLMemoryInfo) == 272 && offsetof(ADLMemoryInfo, iMemoryBandwidth) == 264);

struct ADLBiosInfo {
    char strPartNumber[kAdlTextSize];
    char strVersion[kAdlTextSize];
    char strDate[kAdlTextSize];
};
static_assert(sizeof(ADLBiosInfo) == 768);

struct ADLI2C {
    int32_t iSize;
    int32_t iLine;
    int32_t iAddress;  // 8-bit form: the 7-bit address shifted left by one
    int32_t iOffset;
    int32_t iAction;
    int32_t iSpeed;  // kHz
    int32_t iDataSize;
    char* pcData;
};
static_assert(offsetof(ADLI2C, iDataSize) == 24);
// What iSize says: the record's size in the library's 32-bit layout, whatever
// the pointer size of this build.
constexpr int32_t kAdlI2cRecordSize = 32;

using AdlContextHandle = void*;
// The library allocates every buffer it hands out through this callback.
using AdlMallocCallback = void* (*)(int size);

// Signatures of the entry points the system calls.
using Adl2MainControlCreate = int (*)(AdlMallocCallback callback, int connectedOnly, AdlContextHandle* context);
using Adl2MainControlDestroy = int (*)(AdlContextHandle context);
using Adl2AdapterNumberOfAdaptersGet = int (*)(AdlContextHandle context, int* count);
using Adl2AdapterAdapterInfoGet = int (*)(AdlContextHandle context, AdapterInfo* info, int inputSize);
using Adl2AdapterMemoryInfoGet = int (*)(AdlContextHandle context, int adapterIndex, ADLMemoryInfo* info);
using Adl2AdapterVideoBiosInfoGet = int (*)(AdlContextHandle context, int adapterIndex, ADLBiosInfo* info);
using Adl2OverdriveCaps = int (*)(AdlContextHandle context, int adapterIndex, int* supported, int* enabled,
                                  int* version);
using Adl2DisplayWriteAndReadI2C = int (*)(AdlContextHandle context, int adapterIndex, ADLI2C* request);

}  // namespace platform
