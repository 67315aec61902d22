/*
 * Emulates the Windows handle calls on POSIX. CreateFile, ReadFile, WriteFile, CloseHandle and
 * DeviceIoControl work on opaque handles that a process-wide table maps either to a file
 * descriptor or to a shared DeviceObject. Paths starting with kDevicePrefix open a driver device
 * through OpenDriverDevice; any other path goes to open(2) after its access mask and disposition
 * are translated. Failures set the thread's last error and return false or kInvalidHandleValue;
 * the file calls refuse device handles, and DeviceIoControl refuses file handles.
 */
#include "platform/Fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/Lasterror.h"
#include "platform/Registry.h"

namespace platform {

// The driver side (Talvdriver.cpp): a device by name, or a VxD loaded from a file.
std::shared_ptr<DeviceObject> OpenDriverDevice(const std::string& name);

namespace {

// Each entry made here uses exactly one side: fd is -1 for a device, and device is null for a
// file.
struct Entry {
    int fd = -1;
    std::shared_ptr<DeviceObject> device;
};

class HandleTable {
public:
    // Handles start at 0x100 and step by 4 (0x100, 0x104, 0x108, …); Remove never gives a number
    // back to later calls.
    Handle Add(Entry entry) {
        std::lock_guard<std::mutex> guard(lock_);
        const Handle handle = next_;
        next_ += 4;
        entries_.emplace(handle, std::move(entry));
        return handle;
    }

    // The entry is copied out, so the caller holds its own reference to the device after the lock
    // is released and a concurrent CloseHandle cannot destroy it mid-call.
    bool Find(Handle handle, Entry* entry) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        *entry = it->second;
        return true;
    }

    // The entry is moved out before erasing, so CloseHandle closes the descriptor outside the
    // lock.
    bool Remove(Handle handle, Entry* entry) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        *entry = std::move(it->second);
        entries_.erase(it);
        return true;
    }

private:
    std::mutex lock_;
    std::map<Handle, Entry> entries_;
    Handle next_ = 0x100;  // never 0 or all ones
};

HandleTable& Table() {
    // The table is allocated once and never destroyed, so calls made while other statics are being
    // torn down still find it.
    static auto* table = new HandleTable();
    return *table;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Maps the access mask and creation disposition to open(2) flags, and sets *ok false for
// dispositions outside 1–5. For example, read and write with kCreateAlways give
// O_RDWR|O_CREAT|O_TRUNC|O_CLOEXEC. With neither access bit set, the file opens O_RDONLY.
int OpenFlags(uint32_t access, uint32_t disposition, bool* ok) {
    *ok = true;
    int flags = O_CLOEXEC;
    const bool read = (access & kGenericRead) != 0, write = (access & kGenericWrite) != 0;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case 1:  // CREATE_NEW
        return flags | O_CREAT | O_EXCL;
    case kCreateAlways:
        return flags | O_CREAT | O_TRUNC;
    case kOpenExisting:
        return flags;
    case 4:  // OPEN_ALWAYS
        return flags | O_CREAT;
    case 5:  // TRUNCATE_EXISTING
        return flags | O_TRUNC;
    default:
        *ok = false;
        return 0;
    }
}

}  // namespace

Handle CreateFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
    (void)share;
    if (StartsWith(path, kDevicePrefix)) {
        // The text after the prefix names the device.
        auto device = OpenDriverDevice(path.substr(std::string_view(kDevicePrefix).size()));
        if (!device) return kInvalidHandleValue;  // last error set by the driver side
        return Table().Add(Entry{-1, std::move(device)});
    }
    bool ok = false;
    const int openFlags = OpenFlags(access, disposition, &ok);
    if (!ok || path.empty()) {
        SetLastError(static_cast<uint32_t>(kErrorInvalidParameter));
        return kInvalidHandleValue;
    }
    // New files get mode 0644, before the process umask is applied.
    const int fd = ::open(path.c_str(), openFlags, 0644);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return kInvalidHandleValue;
    }
    struct stat info {};
    // A directory can be opened read-only under POSIX, but here it is closed again and refused
    // with access denied.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(static_cast<uint32_t>(kErrorAccessDenied));
        return kInvalidHandleValue;
    }
    // Unlinking right after open removes the name while the descriptor stays usable until
    // CloseHandle, which gives delete-on-close.
    if ((flags & kFileFlagDeleteOnClose) != 0) ::unlink(path.c_str());
    return Table().Add(Entry{fd, nullptr});
}

bool WriteFile(Handle file, const void* data, uint32_t size, uint32_t* written) {
    if (written) *written = 0;
    Entry entry;
    if (!Table().Find(file, &entry) || entry.fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    // Loops over short writes until every byte is written; a zero-byte write would loop forever,
    // so it is reported as a write fault together with the partial count.
    while (done < size) {
        const ssize_t n = ::write(entry.fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(n < 0 ? ErrorFromErrno(errno) : kErrorWriteFault);
            if (written) *written = done;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (written) *written = done;
    return true;
}

bool ReadFile(Handle file, void* data, uint32_t size, uint32_t* read) {
    if (read) *read = 0;
    Entry entry;
    if (!Table().Find(file, &entry) || entry.fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A single read: it may return fewer bytes than asked for, and end of file (0 bytes) still
    // counts as success.
    ssize_t n;
    do n = ::read(entry.fd, data, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    if (read) *read = static_cast<uint32_t>(n);
    return true;
}

bool CloseHandle(Handle handle) {
    Entry entry;
    if (!Table().Remove(handle, &entry)) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A device entry only drops the table's reference here.
    if (entry.fd >= 0) ::close(entry.fd);
    return true;
}

bool DeviceIoControl(Handle device, uint32_t code, void* input, uint32_t inputSize, void* output,
                     uint32_t outputSize, uint32_t* bytesReturned, void* overlapped) {
    if (bytesReturned) *bytesReturned = 0;
    Entry entry;
    if (!Table().Find(device, &entry) || !entry.device) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Only synchronous calls are supported; any overlapped structure is rejected.
    if (overlapped != nullptr) {
        SetLastError(static_cast<uint32_t>(kErrorInvalidParameter));
        return false;
    }
    uint32_t returned = 0;
    const bool ok = entry.device->Control(code, input, inputSize, output, outputSize, &returned);
    // The byte count is passed back even when Control fails.
    if (bytesReturned) *bytesReturned = returned;
    return ok;
}

// Registers a DeviceObject the caller built, so that DeviceIoControl can drive it like an opened
// driver device.
Handle OpenDeviceObject(std::shared_ptr<DeviceObject> device) {
    if (!device) {
        SetLastError(static_cast<uint32_t>(kErrorInvalidParameter));
        return kInvalidHandleValue;
    }
    return Table().Add(Entry{-1, std::move(device)});
}

}  // namespace platform
