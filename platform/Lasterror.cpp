/*
 * Keeps a per-thread last error code and turns errno values and codes into the numbers and texts
 * callers test for. ErrorFromErrno and SystemMessage each scan a small constant table in order,
 * and the first match wins. So EACCES and EPERM both give 5, and ENODEV and ENXIO both give 1167.
 */
#include "platform/Lasterror.h"

#include <cerrno>

namespace platform {

namespace {
// thread_local, so each thread reads only what it set itself, and a new thread starts at 0.
thread_local uint32_t lastError = 0;

struct ErrnoCode {
    int err;
    uint32_t code;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {0, 0},         {ENOENT, 2},   {ENOTDIR, 3},  {EMFILE, 4},    {EACCES, 5},  {EPERM, 5},
    {EBADF, 6},     {ENOMEM, 8},   {EINVAL, 87},  {ENOSPC, 112},  {EBUSY, 170}, {EEXIST, 183},
    {ETIMEDOUT, 1460}, {ENODEV, 1167}, {ENXIO, 1167}, {EIO, 1117},
};

struct Message {
    uint32_t code;
    const char* text;
};
// Our own wording of the codes the layer reports.
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {2, "The file was not found."},
    {3, "The path was not found."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory for this operation."},
    {31, "A device attached to the system is not working."},
    {87, "A parameter is not valid."},
    {112, "There is not enough space on the disk."},
    {170, "The resource is in use."},
    {183, "The object already exists."},
    {1060, "The service does not exist."},
    {1062, "The service has not been started."},
    {1072, "The service has been marked for deletion."},
    {1073, "The service already exists."},
    {1117, "An input/output device error occurred."},
    {1167, "The device is not connected."},
    {1460, "The operation timed out."},
};
}  // namespace

uint32_t GetLastError() { return lastError; }

void SetLastError(uint32_t code) { lastError = code; }

// An errno missing from the table, ELOOP for example, falls through to 31.
uint32_t ErrorFromErrno(int err) {
    for (const ErrnoCode& entry : kErrnoCodes)
        if (entry.err == err) return entry.code;
    return 31;  // a general failure
}

// A code with no entry, such as 193, gives an empty string rather than a general text.
std::string SystemMessage(uint32_t code) {
    for (const Message& message : kMessages)
        if (message.code == code) return std::string(message.text) + "\r\n";
    return {};
}

}  // namespace platform
