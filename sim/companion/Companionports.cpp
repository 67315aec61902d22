/*
 * Serves the companion programs' I/O ports. ParseLauncherStatement turns a profile value into a
 * LauncherSpec. PortRead answers the launcher settings, the last programming result and the MCU
 * version. PortWrite collects the image name and the tool kind, and on the program command calls
 * Program, which asks the MCU and maps its answer to a ProgramResult. All mutable port state is
 * guarded by lock_.
 */
#include "sim/companion/Companionports.h"

#include <charconv>

#include "sim/smbus/Ledmcu.h"

namespace sim {

using namespace companion;

bool ParseLauncherStatement(std::string_view value, LauncherSpec* spec, std::string* problem) {
    LauncherSpec parsed;
    // Only the exact word "hang" matches.
    if (value == "hang") {
        parsed.hangs = true;
    } else if (value.starts_with("exit=")) {
        std::string_view number = value.substr(5);
        unsigned code = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
        // from_chars must use the whole text: "exit=3x" stops at 'x', "exit=256" is over 255 and
        // "exit=" is empty, so all three are rejected.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || code > 255) {
            *problem = "bad launcher exit code '" + std::string(number) + "' (0 to 255)";
            return false;
        }
        parsed.exitCode = static_cast<uint8_t>(code);
    } else {
        *problem = "expected 'launcher = exit=N' or 'launcher = hang'";
        return false;
    }
    *spec = parsed;
    return true;
}

CompanionPorts::CompanionPorts(const LauncherSpec& launcher, std::shared_ptr<SmbusLedMcu> mcu)
    : launcher_(launcher), mcu_(std::move(mcu)) {}

bool CompanionPorts::PortRead(uint16_t offset, unsigned width, uint32_t* value) {
    std::lock_guard guard(lock_);
    // A port matches only at its exact width. Offset 4 reads as the 16-bit version word but is
    // written as the tool-kind byte.
    if (width == 1 && offset == kLauncherExit) {
        *value = launcher_.exitCode;
    } else if (width == 1 && offset == kLauncherHangs) {
        *value = launcher_.hangs ? 1 : 0;
    } else if (width == 1 && offset == kCommand) {
        *value = result_;
    } else if (width == 2 && offset == kVersion) {
        *value = !mcu_ || mcu_->Empty() ? 0xFFFF : mcu_->Version();
    } else {
        *value = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;  // nothing there
    }
    return true;
}

bool CompanionPorts::PortWrite(uint16_t offset, unsigned width, uint32_t value) {
    if (width != 1) return true;  // ignored, as by a port nobody decodes
    std::lock_guard guard(lock_);
    const auto byte = static_cast<uint8_t>(value);
    if (offset == kImageByte) {
        // Past kMaxImage bytes the extra bytes are dropped, and the flag makes Program answer
        // kBadImage until the image is cleared.
        if (image_.size() < kMaxImage)
            image_.push_back(static_cast<char>(byte));
        else
            imageTooLong_ = true;
    } else if (offset == kToolKind) {
        toolKind_ = byte;
    } else if (offset == kCommand && byte == kClearImage) {
        image_.clear();
        imageTooLong_ = false;
    } else if (offset == kCommand && byte == kProgram) {
        // The result stays readable at offset 2 until the next program command.
        result_ = Program();
    }
    return true;
}

// Called from PortWrite with lock_ held.
uint8_t CompanionPorts::Program() {
    if (!mcu_) return kNoMcu;
    if (image_.empty() || imageTooLong_) return kBadImage;
    switch (mcu_->Program(image_, toolKind_)) {
    case LedMcuFlash::Programs: return kProgrammed;
    case LedMcuFlash::Fails: return kRefused;
    case LedMcuFlash::Hangs: return kHangs;
    }
    // Reached only for a flash answer outside the three cases handled above.
    return kRefused;
}

}  // namespace sim
