/*
 * Pins the driver interface: every control code's value and the size of its request block, the
 * round trip and corruption checks of driver images, and how the driver key is read from the state
 * directory and falls back to a default.
 */
#include "platform/Drvinterface.h"

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/Testsupport.h"

namespace {

using namespace platform;

TEST(DrvinterfaceTest, EveryCodeCarriesItsBlock) {
    struct Case {
        uint32_t code, value, size;
    };
    // Each row ties a named code to its literal value and to the block size RequestBlockSize must
    // give for it.
    const Case cases[] = {
        {IOCTL_MAP_MEMORY, 0x22E800, 4},       {IOCTL_UNMAP_MEMORY, 0x22E804, 4},
        {IOCTL_READ_MEMORY, 0x22E808, 24},     {IOCTL_WRITE_MEMORY, 0x22E80C, 24},
        {IOCTL_READ_PORT_BYTE, 0x22E810, 8},   {IOCTL_WRITE_PORT_BYTE, 0x22E814, 8},
        {IOCTL_READ_PORT_WORD, 0x22E818, 8},   {IOCTL_WRITE_PORT_WORD, 0x22E81C, 8},
        {IOCTL_READ_PORT_DWORD, 0x22E820, 8},  {IOCTL_WRITE_PORT_DWORD, 0x22E824, 8},
        {IOCTL_READ_PCI_BYTE, 0x22E830, 12},   {IOCTL_WRITE_PCI_BYTE, 0x22E834, 12},
        {IOCTL_READ_PCI_WORD, 0x22E838, 12},   {IOCTL_WRITE_PCI_WORD, 0x22E83C, 12},
        {IOCTL_READ_PCI_DWORD, 0x22E840, 12},  {IOCTL_WRITE_PCI_DWORD, 0x22E844, 12},
        {IOCTL_READ_MSR, 0x22E848, 16},        {IOCTL_WRITE_MSR, 0x22E84C, 16},
        {IOCTL_READ_TSC, 0x22E864, 8},         {IOCTL_READ_PMC, 0x22E868, 16},
        {IOCTL_READ_CR, 0x22E86C, 16},         {IOCTL_WRITE_CR, 0x22E870, 16},
        {IOCTL_ENVELOPE, 0x22EC00, 104},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, c.value);
        EXPECT_EQ(RequestBlockSize(c.code), c.size) << std::hex << c.value;
    }
    // A value absent from the table, and zero, have no block and give 0.
    EXPECT_EQ(RequestBlockSize(0x22E828), 0u);
    EXPECT_EQ(RequestBlockSize(0), 0u);
}

TEST(DrvinterfaceTest, ImagesNameTheirBuildAndTarget) {
    constexpr auto image = MakeDriverImage("TalvDrv104n", DriverTarget::IA64, false);
    auto info = ParseDriverImage(image.data(), image.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->build, "TalvDrv104n");
    EXPECT_EQ(info->target, DriverTarget::IA64);
    EXPECT_FALSE(info->sealed);
}

TEST(DrvinterfaceTest, AnyDamageToAnImageIsSeen) {
    constexpr auto image = MakeDriverImage("TalvDrv104", DriverTarget::X64, true);
    // Flipping the lowest and the highest bit of each byte in turn shows that the parser's checks
    // cover every byte of the image.
    for (size_t i = 0; i < image.size(); ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            auto damaged = image;
            damaged[i] ^= flip;
            EXPECT_FALSE(ParseDriverImage(damaged.data(), damaged.size())) << "byte " << i;
        }
    }
    // The length must match exactly: one byte fewer or one byte more is rejected.
    EXPECT_FALSE(ParseDriverImage(image.data(), image.size() - 1));
    std::vector<uint8_t> longer(image.begin(), image.end());
    longer.push_back(0);
    EXPECT_FALSE(ParseDriverImage(longer.data(), longer.size()));
    EXPECT_FALSE(ParseDriverImage(nullptr, 0));
}

TEST(DrvinterfaceTest, TheDriverKeyIsASettingWithADefault) {
    testsupport::ScopedStateDirs dirs;
    const auto fallback = DriverKey();
    // The default is itself a key that IsValidDriverKey accepts.
    EXPECT_TRUE(IsValidDriverKey(std::string(fallback.begin(), fallback.end())));

    const std::string chosen = "00112233445566778899AABBCCDDEEFF";
    // Thirty-two uppercase hex digits followed by a newline are taken as the setting.
    ASSERT_TRUE(testsupport::WriteFile(StateDir() + "/driver.key", chosen + "\n"));
    const auto key = DriverKey();
    EXPECT_EQ(std::string(key.begin(), key.end()), chosen);

    // Unusable settings fall back to the default on every side alike.
    for (const char* bad : {"00112233445566778899aabbccddeeff", "0011", "00112233445566778899AABBCCDDEEFF00", ""}) {
        ASSERT_TRUE(testsupport::WriteFile(StateDir() + "/driver.key", bad));
        EXPECT_EQ(DriverKey(), fallback) << bad;
    }
}

}  // namespace
