#pragma once
// Files and driver devices opened by name, as CreateFile opens them, with the
// Windows results callers test (last error 2 for a missing file, 6 for an
// invalid handle). A name "\\.\NAME" opens the device of a running driver
// service; "\\.\PATH" with a path to a driver file loads a dynamic VxD from it
// (Windows 9x). Devices live in this process only: no other process can open
// them.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using Handle = intptr_t;
constexpr Handle kInvalidHandleValue = -1;  // all ones

// Access, sharing, disposition and flag values (accepted with their Windows
// meanings; sharing is not enforced).
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kFileShareRead = 0x1;
constexpr uint32_t kFileShareWrite = 0x2;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFileAttributeNormal = 0x80;
constexpr uint32_t kFileFlagDeleteOnClose = 0x04000000;

constexpr const char* kDevicePrefix = "\\\\.\\";

// Windows error numbers of files, devices and services (2, 5 and 87 are in Registry.h).
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorBadExeFormat = 193;

// A driver's side of DeviceIoControl. `input` and `output` may be the same buffer.
class DeviceObject {
public:
    virtual ~DeviceObject() = default;
    virtual bool Control(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                         uint32_t* bytesReturned) = 0;
};

// Opens a file or a device. kInvalidHandleValue on failure, with the last error set.
Handle CreateFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);
bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written);
bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read);
bool CloseHandle(Handle handle);
// Synchronous only: `overlapped` must be null.
bool DeviceIoControl(Handle device, uint32_t code, void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* bytesReturned, void* overlapped);

// A handle to `device` (tests and tools that stand in for a driver).
Handle OpenDeviceObject(std::shared_ptr<DeviceObject> device);

// Windows 9x windows: linear addresses handed out by a VxD's map request,
// backed by physical memory until the window is unmapped. One access of
// `unit` bytes (1, 2, 4); false outside every mapped window.
bool LinearRead(uint32_t linear, unsigned unit, uint32_t* value);
bool LinearWrite(uint32_t linear, unsigned unit, uint32_t value);

}  // namespace platform
