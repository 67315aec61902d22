// A flash tool's stand-in: "TOOL /file=NAME" programs the board's LED
// microcontroller with the image NAME. How the real tools program the MCU is
// outside the system; here the simplest reading holds: the image is not read
// (it need not exist), and the MCU answers afterwards with the version its
// profile line sets (`flash=VERSION`, default its `version=`), or programming
// fails (`flash=fail`) or never ends (`flash=hang`). The image name and the
// tool's kind are kept by the MCU.
//
// Exit codes: 0 programmed, 1 programming failed or no MCU, 2 usage (exactly
// one "/file=NAME" argument, NAME not empty), 3 no simulated machine.
#include <cstdio>
#include <string>
#include <strings.h>

#include "platform/Programconsole.h"
#include "sim/companion/Companionports.h"
#include "sim/companion/programs/Machinelink.h"

namespace {

constexpr char kFileSwitch[] = "/file=";
constexpr size_t kFileSwitchLength = sizeof kFileSwitch - 1;

// Its lines go through the program console, as a tool of its own console
// writes them: should its caller be gone, they still reach the caller's log.
void Say(const std::string& line) { platform::GetProgramConsole().Write(line + "\n"); }

bool Out(platform::HardwareBackend& machine, uint16_t offset, uint8_t value) {
    return machine.PortWrite(static_cast<uint16_t>(sim::kCompanionPortBase + offset), 1, value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string argument = argc == 2 ? argv[1] : "";
    if (argument.size() <= kFileSwitchLength || strncasecmp(argument.c_str(), kFileSwitch, kFileSwitchLength) != 0 ||
        argument.size() - kFileSwitchLength > sim::companion::kMaxImage) {
        std::fprintf(stderr, "usage: %s /file=FIRMWARE\n", TALV_FLASH_NAME);
        return 2;
    }
    const std::string image = argument.substr(kFileSwitchLength);

    bool simulated = false;
    auto machine = companion::ConnectMachine(TALV_FLASH_NAME, &simulated);
    if (!simulated) std::fprintf(stderr, "%s: no simulated machine (TALV_MACHINE)\n", TALV_FLASH_NAME);
    if (!machine) return 3;

    using namespace sim::companion;
    bool sent = Out(*machine, kCommand, kClearImage);
    for (char c : image) sent = sent && Out(*machine, kImageByte, static_cast<uint8_t>(c));
    sent = sent && Out(*machine, kToolKind, TALV_FLASH_KIND) && Out(*machine, kCommand, kProgram);
    uint32_t result = 0, version = 0;
    if (!sent || !machine->PortRead(sim::kCompanionPortBase + kCommand, 1, &result)) {
        Say(std::string(TALV_FLASH_NAME) + ": the machine refused the programmer");
        return 1;
    }
    switch (result) {
    case kProgrammed: {
        machine->PortRead(sim::kCompanionPortBase + kVersion, 2, &version);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(version & 0xFFFF));
        Say(std::string(TALV_FLASH_NAME) + ": programmed " + image + ", firmware version 0x" + hex);
        return 0;
    }
    case kHangs: companion::NeverEnd();
    case kNoMcu: Say(std::string(TALV_FLASH_NAME) + ": no LED microcontroller"); return 1;
    default: Say(std::string(TALV_FLASH_NAME) + ": programming " + image + " failed"); return 1;
    }
}
