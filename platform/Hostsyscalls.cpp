/*
 * Implements the HostSyscalls interface by passing each call straight to the matching POSIX or
 * Linux call, so results and errno come from the kernel as they are. Port access uses the IN and
 * OUT instructions only on x86 builds. Elsewhere Iopl fails with ENOSYS, port reads give all ones
 * and port writes are dropped. SystemHostSyscalls hands out one shared instance, created on first
 * use.
 */
#include "platform/Hostsyscalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TALV_HOST_X86 1
#endif

namespace platform {

namespace {

class SystemCalls final : public HostSyscalls {
public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) override {
        return ::pread(fd, buffer, size, offset);
    }
    ssize_t Pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
        return ::pwrite(fd, buffer, size, offset);
    }
    void* Mmap(size_t length, int prot, int fd, off_t offset) override {
        // The mapping is always MAP_SHARED and the kernel picks the address, so stores through it
        // reach the file or device behind fd.
        return ::mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
    long PageSize() override { return ::sysconf(_SC_PAGESIZE); }
    ssize_t Readlink(const char* path, char* buffer, size_t size) override { return ::readlink(path, buffer, size); }
    uid_t Geteuid() override { return ::geteuid(); }

#ifdef TALV_HOST_X86
    int Iopl(int level) override { return ::iopl(level); }
    uint32_t PortIn(uint16_t port, unsigned width) override {
        // Any width other than 1 or 2 is taken as 4 bytes; PortOut below does the same.
        return width == 1 ? inb(port) : width == 2 ? inw(port) : inl(port);
    }
    void PortOut(uint16_t port, unsigned width, uint32_t value) override {
        if (width == 1)
            outb(static_cast<uint8_t>(value), port);
        else if (width == 2)
            outw(static_cast<uint16_t>(value), port);
        else
            outl(value, port);
    }
#else
    // No port instructions on this processor.
    int Iopl(int) override {
        errno = ENOSYS;
        return -1;
    }
    uint32_t PortIn(uint16_t, unsigned) override { return 0xFFFFFFFFu; }
    void PortOut(uint16_t, unsigned, uint32_t) override {}
#endif
};

}  // namespace

HostSyscalls& SystemHostSyscalls() {
    // A function-local static is built once, on the first call, even when several threads make
    // that call together; every caller then gets the same object.
    static SystemCalls calls;
    return calls;
}

}  // namespace platform
