/*
 * Most calls take one mutex, so threads under test may share the fake. State is kept in maps keyed
 * by page number, descriptor, mapping address and path. Open hands out descriptors from 100 upward
 * and never reuses them; Pread, Pwrite and Mmap act according to the path a descriptor was opened
 * on: a file registered by AddPciFunction, /dev/port or /dev/mem. Mmap copies the pages into a
 * private buffer, and Munmap copies it back only for writable mappings, so writes through a
 * mapping reach Get only after unmapping. Failures set errno and return -1 or MAP_FAILED, as the
 * system calls do.
 */
#pragma once
// A kernel for the host backend that answers what a test tells it: physical
// memory behind /dev/mem with the ranges it already maps write-back (which it
// refuses to map uncached, as x86 kernels do), an I/O port space behind iopl
// and /dev/port, PCI functions behind their sysfs "config" files and
// "driver" links, and the refusals of a host without rights or of a
// locked-down kernel. It counts what it was asked.
#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Hostsyscalls.h"

namespace hosttest {

// Records one Mmap call on a /dev/mem descriptor, logged before the alignment, access and
// memory-type checks, so requests that are refused also appear in Maps().
struct MapRequest {
    uint64_t offset;
    size_t length;
    bool writable;
    bool uncached;
};

class FakeHostSyscalls final : public platform::HostSyscalls {
public:
    // Also the answer of PageSize and the granularity in which pages_ holds memory.
    static constexpr uint64_t kPage = 4096;

    // --- what the kernel answers (set before use)
    // errno of iopl(3); 0 grants it.
    int ioplError = EPERM;
    // errno of opening a path; paths not named open only when they are
    // "/dev/mem" or "/dev/port" and their flag below is set.
    std::map<std::string, int> openErrors;
    bool hasDevMem = true;
    bool hasDevPort = true;
    // The effective user id; a user without rights unless a test says root.
    uid_t euid = 1000;

    // Physical memory, all ones where nothing was put.
    void Put(uint64_t address, const std::vector<uint8_t>& bytes) {
        std::lock_guard guard(lock_);
        // A range may cross pages; each byte goes through PageOf, which creates untouched pages
        // filled with 0xFF.
        for (size_t i = 0; i < bytes.size(); ++i) PageOf(address + i)[(address + i) % kPage] = bytes[i];
    }
    std::vector<uint8_t> Get(uint64_t address, size_t count) {
        std::lock_guard guard(lock_);
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = PageOf(address + i)[(address + i) % kPage];
        return bytes;
    }
    // Pages the kernel maps write-back: an uncached mapping of them is refused.
    void MapWriteBack(uint64_t start, uint64_t length) {
        std::lock_guard guard(lock_);
        // Kept as the half-open range [start, start + length).
        writeBack_.emplace_back(start, start + length);
    }

    // A port missing from the map reads as 0xFF.
    std::map<uint16_t, uint8_t> ports;  // what IN and /dev/port read; OUT and writes land here

    // The function's sysfs "driver" link from now on: `driver` bound (as a
    // module loaded later binds), or none when empty (unbound).
    void BindDriver(uint8_t bus, uint8_t device, uint8_t function, const std::string& driver) {
        std::lock_guard guard(lock_);
        LinkDriver(bus, device, function, driver);
    }

    // A PCI function of domain 0: its configuration space (256 bytes) behind
    // its sysfs "config" file, and the driver its "driver" link names (none
    // when empty).
    void AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, uint32_t id, uint32_t classCode,
                        const std::string& driver = {}) {
        std::lock_guard guard(lock_);
        // Bytes 0 to 3 hold id least significant byte first, and bytes 9 to 11 the low three bytes
        // of classCode; with id 0x12345678, config[0] is 0x78 and config[3] is 0x12.
        auto& config = files_[PciPath(bus, device, function, "config")];
        config.assign(256, 0);
        for (int i = 0; i < 4; ++i) config[i] = static_cast<uint8_t>(id >> (8 * i));
        for (int i = 0; i < 3; ++i) config[9 + i] = static_cast<uint8_t>(classCode >> (8 * i));
        LinkDriver(bus, device, function, driver);
    }
    void SetPciConfig(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, uint32_t value, unsigned width) {
        std::lock_guard guard(lock_);
        // Both at() calls throw if the function was never added or if offset + width goes past
        // 256.
        auto& config = files_.at(PciPath(bus, device, function, "config"));
        for (unsigned i = 0; i < width; ++i) config.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
    std::vector<uint8_t> PciConfig(uint8_t bus, uint8_t device, uint8_t function) {
        std::lock_guard guard(lock_);
        return files_.at(PciPath(bus, device, function, "config"));
    }
    static std::string PciPath(uint8_t bus, uint8_t device, uint8_t function, const char* entry) {
        char path[80];
        // Bus 0x1a, device 3, function 1 and "config" give
        // "/sys/bus/pci/devices/0000:1a:03.1/config".
        std::snprintf(path, sizeof path, "/sys/bus/pci/devices/0000:%02x:%02x.%x/%s", bus, device, function, entry);
        return path;
    }

    // --- what it was asked
    int Opens(const std::string& path) {
        std::lock_guard guard(lock_);
        // A path never opened reads as 0; operator[] inserts that entry.
        return opens_[path];
    }
    int Readlinks() {
        std::lock_guard guard(lock_);
        return readlinks_;
    }
    int IoplCalls() {
        std::lock_guard guard(lock_);
        return ioplCalls_;
    }
    int PortInstructions() {
        std::lock_guard guard(lock_);
        return portInstructions_;
    }
    // Writes to the files behind AddPciFunction, of every function.
    int FileWrites() {
        std::lock_guard guard(lock_);
        return fileWrites_;
    }
    std::vector<MapRequest> Maps() {
        std::lock_guard guard(lock_);
        return maps_;
    }
    size_t OpenDescriptors() {
        std::lock_guard guard(lock_);
        return fds_.size();
    }
    size_t LiveMappings() {
        std::lock_guard guard(lock_);
        return mappings_.size();
    }

    // --- the calls
    int Open(const char* path, int flags) override {
        std::lock_guard guard(lock_);
        const std::string name = path;
        // Counted before any refusal, so failed opens are included.
        ++opens_[name];
        auto refused = openErrors.find(name);
        // An error set in openErrors wins over every other rule, including existing files.
        if (refused != openErrors.end()) return Fail(refused->second);
        if ((name == "/dev/mem" && !hasDevMem) || (name == "/dev/port" && !hasDevPort) ||
            (name != "/dev/mem" && name != "/dev/port" && !files_.count(name)))
            return Fail(ENOENT);
        const int fd = next_++;
        // The open flags are kept for later access-mode and O_SYNC checks.
        fds_[fd] = File{name, flags};
        return fd;
    }

    int Close(int fd) override {
        std::lock_guard guard(lock_);
        // Closing a descriptor twice gives EBADF the second time.
        return fds_.erase(fd) == 1 ? 0 : Fail(EBADF);
    }

    ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) override {
        std::lock_guard guard(lock_);
        auto it = fds_.find(fd);
        if (it != fds_.end() && files_.count(it->second.path)) {
            const auto& bytes = files_[it->second.path];
            // Like a regular file: a read past the end returns 0 and a read near the end returns
            // fewer bytes.
            if (static_cast<size_t>(offset) >= bytes.size()) return 0;
            const size_t n = std::min(size, bytes.size() - static_cast<size_t>(offset));
            std::memcpy(buffer, bytes.data() + offset, n);
            return static_cast<ssize_t>(n);
        }
        // On /dev/port the offset is the port number, and the cast wraps it at 16 bits.
        if (it == fds_.end() || it->second.path != "/dev/port") return Fail(EBADF);
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < size; ++i) {
            auto port = ports.find(static_cast<uint16_t>(offset + static_cast<off_t>(i)));
            bytes[i] = port == ports.end() ? 0xFF : port->second;
        }
        return static_cast<ssize_t>(size);
    }

    ssize_t Pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
        std::lock_guard guard(lock_);
        auto it = fds_.find(fd);
        if (it != fds_.end() && files_.count(it->second.path)) {
            if ((it->second.flags & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
            auto& bytes = files_[it->second.path];
            // The file never grows: a write past its 256 bytes is refused with EINVAL.
            if (static_cast<size_t>(offset) + size > bytes.size()) return Fail(EINVAL);
            std::memcpy(bytes.data() + offset, buffer, size);
            ++fileWrites_;
            return static_cast<ssize_t>(size);
        }
        if (it == fds_.end() || it->second.path != "/dev/port" || (it->second.flags & O_ACCMODE) == O_RDONLY)
            return Fail(EBADF);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (size_t i = 0; i < size; ++i) ports[static_cast<uint16_t>(offset + static_cast<off_t>(i))] = bytes[i];
        return static_cast<ssize_t>(size);
    }

    void* Mmap(size_t length, int prot, int fd, off_t offset) override {
        std::lock_guard guard(lock_);
        auto it = fds_.find(fd);
        if (it == fds_.end() || it->second.path != "/dev/mem") return FailMap(EBADF);
        const bool writable = (prot & PROT_WRITE) != 0;
        // Opening /dev/mem with O_SYNC is what makes a mapping uncached.
        const bool uncached = (it->second.flags & O_SYNC) == O_SYNC;
        const auto start = static_cast<uint64_t>(offset);
        maps_.push_back({start, length, writable, uncached});
        // The offset must be page-aligned.
        if (start % kPage != 0 || length == 0) return FailMap(EINVAL);
        // A writable mapping needs the descriptor opened O_RDWR.
        if (writable && (it->second.flags & O_ACCMODE) != O_RDWR) return FailMap(EACCES);
        if (uncached)
            for (const auto& [from, to] : writeBack_)
                if (start < to && from < start + length) return FailMap(EINVAL);  // conflicting memory types
        auto copy = std::make_unique<uint8_t[]>(length);
        // A snapshot: a later Put is not seen through an existing mapping.
        for (size_t i = 0; i < length; ++i) copy[i] = PageOf(start + i)[(start + i) % kPage];
        void* at = copy.get();
        // The buffer's address is the key Munmap looks up, and the map takes ownership of the
        // buffer.
        mappings_[at] = Mapping{start, length, writable, std::move(copy)};
        return at;
    }

    int Munmap(void* address, size_t length) override {
        std::lock_guard guard(lock_);
        auto it = mappings_.find(address);
        // The length must equal the one mapped; a partial unmap is refused.
        if (it == mappings_.end() || it->second.length != length) return Fail(EINVAL);
        if (it->second.writable)
            for (size_t i = 0; i < length; ++i)
                PageOf(it->second.start + i)[(it->second.start + i) % kPage] = it->second.bytes[i];
        mappings_.erase(it);
        return 0;
    }

    long PageSize() override { return static_cast<long>(kPage); }

    ssize_t Readlink(const char* path, char* buffer, size_t size) override {
        std::lock_guard guard(lock_);
        ++readlinks_;
        auto it = links_.find(path);
        if (it == links_.end()) return Fail(ENOENT);
        // Truncates to the buffer and adds no terminating NUL, as readlink does.
        const size_t n = std::min(size, it->second.size());
        std::memcpy(buffer, it->second.data(), n);
        return static_cast<ssize_t>(n);
    }

    uid_t Geteuid() override { return euid; }

    int Iopl(int level) override {
        std::lock_guard guard(lock_);
        ++ioplCalls_;
        // A refusal leaves the privilege level unchanged, so later port instructions fail their
        // check.
        if (ioplError != 0) return Fail(ioplError);
        ioplLevel_ = level;
        return 0;
    }

    uint32_t PortIn(uint16_t port, unsigned width) override {
        std::lock_guard guard(lock_);
        ++portInstructions_;
        // A missing privilege is recorded as a test failure, but the read still answers.
        EXPECT_EQ(ioplLevel_, 3) << "IN without I/O privilege";
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            auto it = ports.find(static_cast<uint16_t>(port + i));
            // Bytes are assembled least significant first: width 2 at port 0x60, with 0x60 holding
            // 0x12 and 0x61 unset, gives 0xFF12.
            value |= uint32_t{it == ports.end() ? uint8_t{0xFF} : it->second} << (8 * i);
        }
        return value;
    }

    void PortOut(uint16_t port, unsigned width, uint32_t value) override {
        std::lock_guard guard(lock_);
        ++portInstructions_;
        EXPECT_EQ(ioplLevel_, 3) << "OUT without I/O privilege";
        for (unsigned i = 0; i < width; ++i) ports[static_cast<uint16_t>(port + i)] = static_cast<uint8_t>(value >> (8 * i));
    }

private:
    struct File {
        std::string path;
        int flags;
    };
    struct Mapping {
        uint64_t start;
        size_t length;
        bool writable;
        std::unique_ptr<uint8_t[]> bytes;
    };

    static int Fail(int error) {
        errno = error;
        return -1;
    }
    static void* FailMap(int error) {
        errno = error;
        return MAP_FAILED;
    }

    void LinkDriver(uint8_t bus, uint8_t device, uint8_t function, const std::string& driver) {
        // The caller holds lock_; the link target is a relative path ending in the driver's name.
        if (driver.empty())
            links_.erase(PciPath(bus, device, function, "driver"));
        else
            links_[PciPath(bus, device, function, "driver")] = "../../../bus/pci/drivers/" + driver;
    }

    // The caller must hold lock_; a page is created on first touch, filled with 0xFF.
    std::vector<uint8_t>& PageOf(uint64_t address) {
        auto& page = pages_[address / kPage];
        if (page.empty()) page.assign(kPage, 0xFF);
        return page;
    }

    std::mutex lock_;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
    std::vector<std::pair<uint64_t, uint64_t>> writeBack_;
    std::map<int, File> fds_;
    std::map<void*, Mapping> mappings_;
    std::map<std::string, int> opens_;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::map<std::string, std::string> links_;
    int fileWrites_ = 0;
    std::vector<MapRequest> maps_;
    int next_ = 100;
    int ioplCalls_ = 0;
    int readlinks_ = 0;
    // Stays 0 until an Iopl call succeeds.
    int ioplLevel_ = 0;
    int portInstructions_ = 0;
};

}  // namespace hosttest
