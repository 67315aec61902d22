#pragma once
// The way in for the machine's companion programs (the stand-ins of
// sim/companion/programs): a few I/O ports that only the simulator decodes.
// The launcher reads the exit code the profile gives it; a flash tool hands
// the board's LED microcontroller an image name and has it programmed
// (sim/smbus/Ledmcu.h). Being part of the machine, what they do is served by
// talvsim and kept in its state folder like every other change.
//
//   offset  access       meaning
//   0       read 8       the launcher's exit code
//   1       read 8       the launcher's behaviour: 0 exits, 1 never ends
//   2       write 8      command: 1 clears the image name, 2 programs the MCU
//   2       read 8       the last programming's result (ProgramResult)
//   3       write 8      appends a byte to the image name (at most kMaxImage)
//   4       write 8      the programming tool's kind (1 to 3)
//   4       read 16      the MCU's version word; 0xFFFF while it is empty or absent
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/Devices.h"

namespace sim {

class SmbusLedMcu;

constexpr uint16_t kCompanionPortBase = 0x0EC0;
constexpr uint16_t kCompanionPortCount = 8;

namespace companion {
constexpr uint16_t kLauncherExit = 0, kLauncherHangs = 1, kCommand = 2, kImageByte = 3, kToolKind = 4,
                   kVersion = 4;
constexpr uint8_t kClearImage = 1, kProgram = 2;
constexpr size_t kMaxImage = 4096;
enum ProgramResult : uint8_t { kNothingYet = 0, kProgrammed = 1, kRefused = 2, kHangs = 3, kNoMcu = 4, kBadImage = 5 };
}  // namespace companion

// The launcher as the profile sets it up (`launcher =` line).
struct LauncherSpec {
    uint8_t exitCode = 0;
    bool hangs = false;
};

// The value of a profile's `launcher =` line: "exit=N" (0 to 255) or "hang".
bool ParseLauncherStatement(std::string_view value, LauncherSpec* spec, std::string* problem);

class CompanionPorts final : public PortDevice {
public:
    // `mcu` may be null: a machine without the board's LED microcontroller.
    CompanionPorts(const LauncherSpec& launcher, std::shared_ptr<SmbusLedMcu> mcu);

    bool PortRead(uint16_t offset, unsigned width, uint32_t* value) override;
    bool PortWrite(uint16_t offset, unsigned width, uint32_t value) override;

private:
    uint8_t Program();

    const LauncherSpec launcher_;
    const std::shared_ptr<SmbusLedMcu> mcu_;
    std::mutex lock_;
    std::string image_;
    bool imageTooLong_ = false;
    uint8_t toolKind_ = 0;
    uint8_t result_ = companion::kNothingYet;
};

}  // namespace sim
