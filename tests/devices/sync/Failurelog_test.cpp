// Refusals are logged once per run of failures, for each write on its own:
// writes and devices refusing together do not make each other's refusals
// look new on every pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Syncrig.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "devices/sync/Failurelog.h"
#include "support/Testsupport.h"

namespace {

std::vector<std::string> Logged(const char* tag) {
    std::vector<std::string> lines;
    for (const auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag && line.colour == LogColour::Red) lines.push_back(line.text);
    return lines;
}

struct Write {
    const char* key;
    bool ok;
};

TEST(FailureLog, EachWriteIsLoggedOncePerRunOfRefusals) {
    struct Case {
        const char* name;
        std::vector<std::vector<Write>> passes;  // repeated three times
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"one write refusing", {{{"Board mode", false}}}, {"Board mode not taken"}},
        {"two writes refusing in one pass",
         {{{"Board mode", false}, {"Board colour", false}}},
         {"Board mode not taken", "Board colour not taken"}},
        {"one card of two refusing",
         {{{"Card 1 colour", true}, {"Card 2 colour", false}}},
         {"Card 2 colour not taken"}},
        {"a write taken between refusals starts a new run",
         {{{"Board mode", false}}, {{"Board mode", true}}},
         {"Board mode not taken", "Board mode not taken", "Board mode not taken"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture().Clear();
        FailureLog log("Writer");
        for (int round = 0; round < 3; ++round)
            for (const auto& pass : c.passes)
                for (const Write& write : pass) log.Check(write.ok, write.key);
        EXPECT_EQ(Logged("Writer"), c.logged);
    }
}

TEST(FailureLog, KeyNamesTheDevice) {
    EXPECT_EQ(FailureLog::Key("Graphics card", 0, "colour"), "Graphics card 1 colour");
    EXPECT_EQ(FailureLog::Key("USB header channel", 3, "rainbow"), "USB header channel 4 rainbow");
}

// Two cards on the Chroma thread, the second refusing every colour: its
// refusal is logged once, naming it, however many passes follow.
TEST(FailureLogChroma, ACardOfTwoRefusingIsLoggedOnce) {
    testsupport::LogCapture();  // before the cards' adapter layer first logs
    synctest::Nu51Cards cards(2, 1);  // the second refuses
    synctest::SyncRig rig;
    TCOMPLedCtrl& hub = rig.Hub();
    static_cast<void>(hub.Init());  // the cards are driven whether or not the hub found a part
    synctest::ScopedBoardController board(rig.Board().Smbus());
    ChromaSetColorThread thread(true, &hub);
    thread.VgaType = comptype::TalvMcu;
    thread.SetMcuAdapters(cards.Adapters());
    testsupport::LogCapture().Clear();
    for (uint32_t red = 1; red <= 10; ++red) {
        const std::array<uint32_t, 5> values = {0, 1, 2, 3, red};
        thread.StoreColors(values.data());
        thread.Pass();
    }
    EXPECT_EQ(cards.Device(0).State().leds[0], 10u << 16);
    EXPECT_EQ(Logged("ChromaSetColorThread"), std::vector<std::string>{"Graphics card 2 colour not taken"});
}

}  // namespace
