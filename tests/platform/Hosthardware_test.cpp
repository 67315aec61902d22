// The host machine against this machine's own files (reads only), and
// against a kernel that answers what the test says, refusals included.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/Hardware.h"
#include "tests/platform/Fakehostsyscalls.h"

namespace {

// A domain-0 PCI function found in sysfs, with the bytes its config file gave this process.
struct Function {
    unsigned bus, device, function;
    std::vector<uint8_t> config;
};

std::vector<Function> Domain0Functions() {
    std::vector<Function> out;
    const std::filesystem::path root = "/sys/bus/pci/devices";
    std::error_code ec;
    // With the error code, a missing folder gives no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        unsigned domain, bus, device, function;
        // Entry names are domain:bus:device.function in hex; other domains are skipped, as PciRead
        // takes no domain.
        if (std::sscanf(entry.path().filename().c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 ||
            domain != 0)
            continue;
        std::ifstream in(entry.path() / "config", std::ios::binary);
        std::vector<uint8_t> config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Functions whose config file yields fewer than 64 bytes are left out.
        if (config.size() >= 64) out.push_back({bus, device, function, std::move(config)});
    }
    return out;
}

TEST(HostHardwareTest, PciConfigurationAgreesWithSysfs) {
    const auto functions = Domain0Functions();
    if (functions.empty()) GTEST_SKIP() << "no PCI functions in sysfs";
    auto host = platform::CreateHostHardware();
    for (const Function& f : functions) {
        const auto bus = static_cast<uint8_t>(f.bus), dev = static_cast<uint8_t>(f.device),
                   fn = static_cast<uint8_t>(f.function);
        // What this process may read of the file (64 bytes without privileges).
        const size_t size = std::min<size_t>(f.config.size(), 256);
        // Each four-byte step checks a dword at the offset, a word at offset + 2 and a byte at
        // offset + 3, all little-endian: config bytes 11 22 33 44 must read as 0x44332211, 0x4433
        // and 0x44.
        for (size_t offset = 0; offset + 4 <= size; offset += 4) {
            uint32_t dword = 0, word = 0, byte = 0;
            ASSERT_TRUE(host->PciRead(bus, dev, fn, static_cast<uint16_t>(offset), 4, &dword));
            ASSERT_TRUE(host->PciRead(bus, dev, fn, static_cast<uint16_t>(offset + 2), 2, &word));
            ASSERT_TRUE(host->PciRead(bus, dev, fn, static_cast<uint16_t>(offset + 3), 1, &byte));
            const uint8_t* c = f.config.data() + offset;
            EXPECT_EQ(dword, uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24)
                << f.bus << ":" << f.device << "." << f.function << " +" << offset;
            EXPECT_EQ(word, uint32_t{c[2]} | uint32_t{c[3]} << 8);
            EXPECT_EQ(byte, uint32_t{c[3]});
        }
    }
}

TEST(HostHardwareTest, AnAbsentFunctionReadsAllOnes) {
    if (!std::filesystem::exists("/sys/bus/pci/devices")) GTEST_SKIP() << "no PCI in sysfs";
    auto host = platform::CreateHostHardware();
    // Find a free slot on bus 0.
    for (uint8_t device = 0; device < 32; ++device) {
        char path[64];
        std::snprintf(path, sizeof(path), "/sys/bus/pci/devices/0000:00:%02x.7", device);
        if (std::filesystem::exists(path)) continue;
        uint32_t value = 0;
        ASSERT_TRUE(host->PciRead(0, device, 7, 0, 4, &value));
        // An absent function reads as all ones in the width asked for, and the read itself
        // succeeds.
        EXPECT_EQ(value, 0xFFFFFFFFu);
        ASSERT_TRUE(host->PciRead(0, device, 7, 0, 2, &value));
        EXPECT_EQ(value, 0xFFFFu);
        return;
    }
    GTEST_SKIP() << "no free slot";
}

TEST(HostHardwareTest, WhatUserSpaceCannotReachFails) {
    auto host = platform::CreateHostHardware();
    uint64_t value = 0;
    // Control registers and performance counters must be out of reach from this process.
    EXPECT_FALSE(host->ReadCr(0, 0, &value));
    EXPECT_FALSE(host->WriteCr(0, 4, 0));
    EXPECT_FALSE(host->ReadPmc(0, 0, &value));
    uint32_t v = 0;
    // Device 32 lies past the 0 to 31 range used above, and a four-byte read at 4094 would run to
    // byte 4098, so both reads fail.
    EXPECT_FALSE(host->PciRead(0, 32, 0, 0, 4, &v));
    EXPECT_FALSE(host->PciRead(0, 0, 0, 4094, 4, &v));
    EXPECT_GE(host->ProcessorCount(), 1u);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(HostHardwareTest, TheTimeStampCounterAdvances) {
    auto host = platform::CreateHostHardware();
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(host->ReadTsc(0, &first));
    ASSERT_TRUE(host->ReadTsc(0, &second));
    // Two reads in a row must strictly increase.
    EXPECT_GT(second, first);
    uint32_t regs[4] = {};
    ASSERT_TRUE(host->Cpuid(0, 0, 0, regs));
    EXPECT_GT(regs[0], 0u);  // the highest standard leaf
}
#endif

// --- physical memory through /dev/mem

struct MemCase {
    // what names the case; kernel prepares the fake before the backend is made; mappings lists,
    // for each map request, whether it asked for an uncached mapping.
    const char* what;
    std::function<void(hosttest::FakeHostSyscalls&)> kernel;
    uint64_t address;
    bool write;
    bool ok;
    std::vector<bool> mappings;  // uncached or not, in the order asked for
};

TEST(HostHardwareSeam, MemoryRequestsTakeTheMappingTheKernelAllows) {
    const uint64_t kTables = 0x7FFE0000;  // reserved memory the kernel maps write-back
    // Marks 64 KiB from kTables as memory the fake kernel maps only write-back.
    auto writeBack = [&](hosttest::FakeHostSyscalls& k) { k.MapWriteBack(kTables, 0x10000); };
    // Reads try an uncached mapping first and fall back to a cached one only when refused; writes
    // never fall back. 0xF0FFC + 8 crosses into the next page. kTables - 4 leaves the last four
    // bytes in the write-back range, so that read is refused uncached and retried cached.
    const MemCase cases[] = {
        {"an ordinary page maps uncached", writeBack, 0xF0FFC, false, true, {true}},
        {"a write-back page refused uncached is read cached", writeBack, kTables + 0x40, false, true, {true, false}},
        {"a range running into a write-back page is read cached", writeBack, kTables - 4, false, true, {true, false}},
        {"a write stays uncached", writeBack, 0xF0FFC, true, true, {true}},
        {"a write to a write-back page is refused, never cached", writeBack, kTables + 0x40, true, false, {true}},
        {"no /dev/mem: nothing to retry", [](hosttest::FakeHostSyscalls& k) { k.hasDevMem = false; }, 0xF0FFC, false,
         false, {}},
        {"a locked-down kernel refuses the device",
         [](hosttest::FakeHostSyscalls& k) { k.openErrors["/dev/mem"] = EPERM; }, 0xF0FFC, false, false, {}},
    };
    const std::vector<uint8_t> stored = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<uint8_t> written = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    for (const MemCase& c : cases) {
        SCOPED_TRACE(c.what);
        hosttest::FakeHostSyscalls kernel;
        c.kernel(kernel);
        // The eight stored bytes sit at the case's address whatever the outcome, so a failed write
        // leaves them as they were.
        kernel.Put(c.address, stored);
        {
            auto host = platform::CreateHostHardware(kernel);
            std::vector<uint8_t> buffer = c.write ? written : std::vector<uint8_t>(8, 0);
            const bool ok = c.write ? host->MemWrite(c.address, buffer.data(), 8, 4)
                                    : host->MemRead(c.address, buffer.data(), 8, 4);
            EXPECT_EQ(ok, c.ok);
            if (c.write) {
                // A successful write replaces the stored bytes; a refused one leaves them.
                EXPECT_EQ(kernel.Get(c.address, 8), c.ok ? written : stored);
            } else {
                EXPECT_EQ(buffer, c.ok ? stored : std::vector<uint8_t>(8, 0));
            }
            std::vector<bool> uncached;
            // Every mapping has the request's writability and covers all eight bytes in one piece,
            // even across a page boundary.
            for (const hosttest::MapRequest& m : kernel.Maps()) {
                uncached.push_back(m.uncached);
                EXPECT_EQ(m.writable, c.write);
                EXPECT_LE(m.offset, c.address);
                EXPECT_GE(m.offset + m.length, c.address + 8);
            }
            EXPECT_EQ(uncached, c.mappings);
        }
        // Once the backend is destroyed, no descriptor or mapping of the fake kernel is left.
        EXPECT_EQ(kernel.OpenDescriptors(), 0u);
        EXPECT_EQ(kernel.LiveMappings(), 0u);
    }
}

// --- I/O ports: iopl, else /dev/port, else none

struct PortCase {
    const char* what;
    // ioplError is what the fake iopl fails with, 0 meaning granted. bytes and words say which
    // access widths then succeed, and devPortOpens how often /dev/port must be opened.
    int ioplError;
    int devPortError;  // 0: /dev/port opens
    bool bytes, words;  // what the host can serve
    int devPortOpens;
};

TEST(HostHardwareSeam, PortAccessIsDecidedOnceAndRefusedRequestsFail) {
    const PortCase cases[] = {
        {"iopl granted", 0, 0, true, true, 0},
        {"iopl refused, /dev/port open: bytes only", EPERM, 0, true, false, 1},
        {"no rights for either", EPERM, EACCES, false, false, 1},
        {"a locked-down kernel", EPERM, EPERM, false, false, 1},
        {"no /dev/port", EPERM, ENOENT, false, false, 1},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        hosttest::FakeHostSyscalls kernel;
        kernel.ioplError = c.ioplError;
        if (c.devPortError != 0) kernel.openErrors["/dev/port"] = c.devPortError;
        // Port 0x80 holds 0x5C and 0x81 holds 0x5D, so a two-byte read at 0x80 gives 0x5D5C.
        kernel.ports = {{0x80, 0x5C}, {0x81, 0x5D}};
        {
            auto host = platform::CreateHostHardware(kernel);
            // A hundred passes over the same requests show that the access decision is not asked
            // for again.
            for (int pass = 0; pass < 100; ++pass) {
                uint32_t value = 0xDEADBEEF;
                EXPECT_EQ(host->PortRead(0x80, 1, &value), c.bytes);
                EXPECT_EQ(value, c.bytes ? 0x5Cu : 0xDEADBEEFu);
                value = 0xDEADBEEF;
                EXPECT_EQ(host->PortRead(0x80, 2, &value), c.words);
                EXPECT_EQ(value, c.words ? 0x5D5Cu : 0xDEADBEEFu);
                // A byte write of 0x1A7 stores only its low byte, 0xA7.
                EXPECT_EQ(host->PortWrite(0x90, 1, 0x1A7), c.bytes);
                EXPECT_EQ(host->PortWrite(0x92, 2, 0xBEEF), c.words);
            }
            // Wide accesses are never split into bytes.
            EXPECT_EQ(kernel.ports.count(0x90), c.bytes ? 1u : 0u);
            if (c.bytes) {
                EXPECT_EQ(kernel.ports[0x90], 0xA7);
            }
            // A word write at 0x92 fills 0x92 and 0x93 when served, and nothing when refused.
            EXPECT_EQ(kernel.ports.count(0x92) + kernel.ports.count(0x93), c.words ? 2u : 0u);
            // Port instructions run only when iopl was granted; otherwise /dev/port serves byte
            // accesses.
            EXPECT_EQ(kernel.PortInstructions() > 0, c.ioplError == 0);
            // Asked once for the whole run, not once per request.
            EXPECT_EQ(kernel.IoplCalls(), 1);
            // /dev/port is opened only after iopl is refused, and then once.
            EXPECT_EQ(kernel.Opens("/dev/port"), c.devPortOpens);
        }
        EXPECT_EQ(kernel.OpenDescriptors(), 0u);  // /dev/port closed with the backend
    }
}

TEST(HostHardwareSeamThreads, PortAccessIsAskedForOnceAcrossThreads) {
    hosttest::FakeHostSyscalls kernel;
    // No request is served here; across four threads of 500 reads and writes each, iopl is still
    // asked once and /dev/port opened once.
    kernel.hasDevPort = false;
    auto host = platform::CreateHostHardware(kernel);
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                uint32_t value = 0;
                if (host->PortRead(0xCF9, 1, &value)) ++served;
                if (host->PortWrite(0xCF9, 1, 0)) ++served;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(served.load(), 0);
    EXPECT_EQ(kernel.IoplCalls(), 1);
    EXPECT_EQ(kernel.Opens("/dev/port"), 1);
}

// --- this host's own answers, without touching a port or a byte of memory

// Passes iopl and opens to the real kernel; never moves a port or memory byte.
class RealRefusals final : public platform::HostSyscalls {
public:
    // Counts each open and passes it to the real kernel; a descriptor for /dev/port or /dev/mem
    // means this host would grant access.
    int Open(const char* path, int flags) override {
        const std::string name = path;
        ++opens[name];
        const int fd = platform::SystemHostSyscalls().Open(path, flags);
        if (fd >= 0 && (name == "/dev/port" || name == "/dev/mem")) granted = true;
        return fd;
    }
    int Close(int fd) override { return platform::SystemHostSyscalls().Close(fd); }
    // Reads and writes through a descriptor fail with EIO, and Mmap fails with EINVAL, so no byte
    // of real memory or port is touched.
    ssize_t Pread(int, void*, size_t, off_t) override { return Refuse(); }
    ssize_t Pwrite(int, const void*, size_t, off_t) override { return Refuse(); }
    void* Mmap(size_t, int, int, off_t) override {
        errno = EINVAL;
        return MAP_FAILED;
    }
    int Munmap(void*, size_t) override { return 0; }
    long PageSize() override { return platform::SystemHostSyscalls().PageSize(); }
    ssize_t Readlink(const char* path, char* buffer, size_t size) override {
        return platform::SystemHostSyscalls().Readlink(path, buffer, size);
    }
    uid_t Geteuid() override { return platform::SystemHostSyscalls().Geteuid(); }
    int Iopl(int level) override {
        ++ioplCalls;
        const int result = platform::SystemHostSyscalls().Iopl(level);
        if (result == 0) {
            granted = true;
            // Drops straight back to level 0, so the test process keeps no port rights after a
            // granted iopl.
            platform::SystemHostSyscalls().Iopl(0);
        }
        return result;
    }
    // Port reads return all ones, and port writes do nothing.
    uint32_t PortIn(uint16_t, unsigned) override { return 0xFFFFFFFFu; }
    void PortOut(uint16_t, unsigned, uint32_t) override {}

    std::map<std::string, int> opens;
    int ioplCalls = 0;
    bool granted = false;  // this host allows what the test needs refused

private:
    static ssize_t Refuse() {
        errno = EIO;
        return -1;
    }
};

TEST(HostHardwareTest, WithoutPortOrMemoryAccessRequestsFailAtOnce) {
    RealRefusals kernel;
    auto host = platform::CreateHostHardware(kernel);
    uint32_t value = 0;
    const bool read = host->PortRead(0x80, 1, &value);
    const bool written = host->PortWrite(0x80, 1, 0);
    uint8_t bytes[16];
    const bool memory = host->MemRead(0xF0000, bytes, sizeof bytes, 1);
    // granted is known only after the requests ran, so the skip comes after them.
    if (kernel.granted) GTEST_SKIP() << "this host grants port or memory access";
    EXPECT_FALSE(read);
    EXPECT_FALSE(written);
    EXPECT_FALSE(memory);
    // Further reads add no iopl call and no open, as the counts below show.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(host->PortRead(0x80, 1, &value));
    EXPECT_EQ(kernel.ioplCalls, 1);
    EXPECT_EQ(kernel.opens["/dev/port"], 1);
    EXPECT_EQ(kernel.opens["/dev/mem"], 1);  // no cached retry of a device that cannot be opened
}

}  // namespace
