// The machine-wide semaphore the SMBus transactions hold: one that cannot be
// had is said in the log, once, with the path and why, and asked for again
// later, so the bus works once the folder is mended, without a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Simboard.h"
#include "smbus/Smbus.h"
#include "support/Testsupport.h"

namespace {

std::vector<std::string> SemaphoreLines() {
    std::vector<std::string> lines;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == "SMBus" && line.text.find("TALVIK_SMBUS_CONTROLLER") != std::string::npos)
            lines.push_back(line.text);
    return lines;
}

}  // namespace

TEST(SmbusSemaphore, OneThatCannotBeHadIsLoggedWithWhyAndAskedForAgain) {
    testsupport::TempDir machine;
    const std::string folder = machine / "objects";
    // A plain file where the machine's folder of objects belongs.
    ASSERT_TRUE(testsupport::WriteFile(folder, "not a folder"));
    SimBoard board(ShippedBoardWithRegisterFile("gen1-intel.profile"), folder);
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    uint8_t value = 0x5A;
    EXPECT_FALSE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
    EXPECT_FALSE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
    std::vector<std::string> lines = SemaphoreLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot be had (" + folder + " is not a folder: remove it (rm " + folder +
                            "), and the program makes it again as it must be)"),
              std::string::npos)
        << lines[0];

    // Mended: a later transaction asks again and goes through.
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    board.Clock().Advance(TSMBus::kLookAgainMs);
    EXPECT_TRUE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(board.Registers(0xD4)->Get(0x30), 0x5A);
    lines = SemaphoreLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("can be had again"), std::string::npos) << lines[1];
}
