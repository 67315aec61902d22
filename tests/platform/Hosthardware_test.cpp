// The host machine against this machine's own files. Reads only.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Hardware.h"

namespace {

struct Function {
    unsigned bus, device, function;
    std::vector<uint8_t> config;
};

std::vector<Function> Domain0Functions() {
    std::vector<Function> out;
    const std::filesystem::path root = "/sys/bus/pci/devices";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        unsigned domain, bus, device, function;
        if (std::sscanf(entry.path().filename().c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 ||
            domain != 0)
            continue;
        std::ifstream in(entry.path() / "config", std::ios::binary);
        std::vector<uint8_t> config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    EXPECT_FALSE(host->ReadCr(0, 0, &value));
    EXPECT_FALSE(host->WriteCr(0, 4, 0));
    EXPECT_FALSE(host->ReadPmc(0, 0, &value));
    uint32_t v = 0;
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
    EXPECT_GT(second, first);
    uint32_t regs[4] = {};
    ASSERT_TRUE(host->Cpuid(0, 0, 0, regs));
    EXPECT_GT(regs[0], 0u);  // the highest standard leaf
}
#endif

}  // namespace
