// The machine-wide semaphore the SMBus transactions hold: one that cannot be
// had is said in the log, once, and asked for again later, so the bus works
// once the folder is mended, without a restart. The path and why are said
// once a process: by the layer's notice, which the log line names, or by the
// log line where no notice gave them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "Simboard.h"
#include "platform/Notice.h"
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

TEST(SmbusSemaphore, OneThatCannotBeHadIsLoggedWithWhyOnceAndAskedForAgain) {
    for (const bool noticed : {true, false}) {
        SCOPED_TRACE(noticed ? "the layer's notice gave why" : "an earlier notice of the source");
        testsupport::TempDir machine;
        const std::string folder = machine / "objects";
        const std::string why =
            folder + " is not a folder: remove it (rm " + folder + "), and the program makes it again as it must be";
        // A plain file where the machine's folder of objects belongs.
        ASSERT_TRUE(testsupport::WriteFile(folder, "not a folder"));
        testsupport::LogCapture().Clear();
        testsupport::NoticeCapture notices;
        // The source spoke of something else before: this cause is not passed on.
        if (!noticed) {
            ASSERT_TRUE(platform::NoticeOnce("Machine-wide objects", "an earlier cause"));
        }
        SimBoard board(ShippedBoardWithRegisterFile("gen1-intel.profile"), folder);
        TSMBus smbus;
        ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
        uint8_t value = 0x5A;
        EXPECT_FALSE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
        EXPECT_FALSE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
        const std::vector<std::string> lines = SemaphoreLines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string given = noticed ? "see \"Machine-wide objects\" above" : why;
        EXPECT_EQ(lines[0], std::string("The semaphore ") + TSMBus::kSemaphoreName + " cannot be had (" + given +
                                "): no transaction runs without it; it is asked for again");
        EXPECT_EQ(notices.bySource.back(),
                  (std::pair<std::string, std::string>{"Machine-wide objects", noticed ? why : "an earlier cause"}));
    }
}

// Mended: a later transaction asks again and goes through.
TEST(SmbusSemaphore, OneThatCannotBeHadIsAskedForAgainOnceMended) {
    testsupport::TempDir machine;
    const std::string folder = machine / "objects";
    ASSERT_TRUE(testsupport::WriteFile(folder, "not a folder"));
    SimBoard board(ShippedBoardWithRegisterFile("gen1-intel.profile"), folder);
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    uint8_t value = 0x5A;
    EXPECT_FALSE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
    std::vector<std::string> lines = SemaphoreLines();
    ASSERT_EQ(lines.size(), 1u);

    ASSERT_EQ(::unlink(folder.c_str()), 0);
    board.Clock().Advance(TSMBus::kLookAgainMs);
    EXPECT_TRUE(smbus.WriteBytes(0xD4, &value, 0x30, 1));
    EXPECT_EQ(board.Registers(0xD4)->Get(0x30), 0x5A);
    lines = SemaphoreLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("can be had again"), std::string::npos) << lines[1];
}
