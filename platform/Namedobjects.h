#pragma once
// Named mutexes, semaphores and shared memory shared between processes, by
// Windows object name. Mutexes and semaphores are a kernel lock on their file,
// so a holder that dies releases what it held at once, and nobody can take or
// break it by writing the file. Taking a free one and giving it back are the
// kernel lock's two calls and nothing else. A waiting thread sleeps, without
// signals, until a release or its time-out: a thread of its process sleeps in
// the kernel's lock for the process's waiters. Timed waits end on the process
// clock (virtual time in tests). A forked child shares nothing of its
// parent's objects: no lock, no descriptor, no state of its threads.
// Machine-wide ("Global\") objects live in the machine's folder
// (platform/Machinefolder): only the machine's owner (root on a host) may make
// or open their files; a process that may not, or a folder or file found in a
// state anyone else could have changed, gets no object, and the log says once
// which path and why.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

enum class WaitResult { Signaled, Timeout, Failed };

// Turns a Windows object name ("Global\TALVIK_SMBUS_CONTROLLER") into a safe
// file name of bounded length, the same in every program: no separators, no
// leading dot, only [A-Za-z0-9._-]. A "Global\" or "Local\" prefix is dropped
// (the folder tells them apart); a name that had to change, or is too long,
// keeps a readable prefix plus a hash of the whole name, so distinct names
// stay distinct.
std::string ObjectFileName(std::string_view windowsName);
// The hash such shortened names carry: kNameHashDigits lower-case hexadecimal
// digits, the same in every program and build.
constexpr size_t kNameHashDigits = 16;
std::string NameHashText(std::string_view name);
// Full path of the file for `windowsName` with `suffix` appended. "Global\"
// names live in the machine's folder (MachineFolder::Objects(): never a
// per-user one), others in RuntimeDir()/objects, created on demand. Names are
// case-sensitive, as Windows object names are.
std::string ObjectPath(std::string_view windowsName, std::string_view suffix = ".lock");
// The file a named mutex of `windowsName` is held on, as NamedMutex makes it.
std::string NamedMutexPath(std::string_view windowsName);
// Why the last Create of this thread got no object, in words (which path, why,
// what to do); empty when it was not refused.
std::string ObjectProblem();

// Recursive for its owning thread, as on Windows. All handles of one name in a
// process share one mutex; a thread that ends holding it releases it (an
// abandoned mutex), and so does a process that dies.
class NamedMutex {
public:
    // `alreadyExisted` tells whether another handle to the name was open
    // (the ERROR_ALREADY_EXISTS answer). Null on failure.
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool initialOwner = false,
                                              bool* alreadyExisted = nullptr);
    virtual ~NamedMutex() = default;
    virtual WaitResult Wait(uint32_t timeoutMs) = 0;
    virtual bool Release() = 0;
};

// A count-1 semaphore (the only kind the system uses). Not owned by a thread:
// any thread of the holding process may release it; a holder that dies
// releases it too. It keeps no record of who has it open.
class NamedSemaphore {
public:
    static std::unique_ptr<NamedSemaphore> Create(std::string_view name);
    virtual ~NamedSemaphore() = default;
    virtual WaitResult Wait(uint32_t timeoutMs) = 0;
    virtual bool Release() = 0;
};

// A named block of shared memory, zero-filled when first created (when no
// other handle has it open). The file is readable by its owner only; a
// machine-wide one anyone else could write is refused (5), never mapped.
class SharedMemory {
public:
    static std::unique_ptr<SharedMemory> Create(std::string_view name, size_t size, bool* alreadyExisted = nullptr);
    virtual ~SharedMemory() = default;
    virtual void* Data() = 0;
    virtual size_t Size() const = 0;
};

}  // namespace platform
