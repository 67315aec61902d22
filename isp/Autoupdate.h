#pragma once
// The automatic update ("/AUTO"): decides from the update table whether a
// graphics card's or the board controller's microcontroller runs out-of-date
// firmware and rewrites the boot loader (through the updater image), the
// application, the data flash and the configuration words as needed.
//
// Before the chip is switched to its boot loader for a write, every image the
// flow is going to write is checked: its name must stay inside the program
// folder, its size must fit its area (sized without reading the file), and a
// non-zero checksum key of the table must equal the file's byte sum; the data
// flash must be on (CONFIG0) and start inside the flash (CONFIG1). On the
// generic boot loader's identity only a chip whose device id the program
// knows is programmed.
//
// Every step that expects the chip back (a run command, a write's closing
// reset, a drop) looks for it again within its tries; a full search that
// finds nothing ends the flow, saying so. An update keeps the machine's mark
// of an update under way (isp/Updatemark) from before its first erase until
// the chip is found running its application at the end, so a run cut off
// anywhere in between is finished by the next one, its configuration words
// included; a run that cannot make the mark (without root rights on a real
// host, say) writes nothing.
#include <cstdint>
#include <string>

// Which image the chip runs, as the flows ask it: Unknown when no valid
// answer came (never a raw reply).
enum class FlashMode : uint8_t { Unknown = 0, Ldrom = 1, Aprom = 2 };
constexpr uint32_t kUpdaterFeature = 0x80000004;

// Configuration words the flows write.
constexpr uint32_t kConfig0BeforeLdrom = 0xF7FFFBFE;
constexpr uint32_t kConfig0AfterLdrom = 0xF7FFFB7E;
constexpr uint32_t kConfig1Default = 0x7A00;
// CONFIG0: set, a reset starts the boot loader.
constexpr uint32_t kConfig0BootsLoader = 0x80;

// Whether the chip behind the generic boot loader is one the program updates.
bool IsKnownDeviceId(uint32_t deviceId);

// "Can't Init ADL" / "Can't find adapter" and an empty text when there is no card.
std::string GetCardKey();
std::string GetBoardKey(const std::string& modelName);

// The table file, resolved inside the program folder; false (and a console
// line) when the name leaves it.
bool ResolveTableFile(const std::string& name, std::string* path);

FlashMode QueryFlashMode();
uint32_t QueryFeature();
bool NeedUpdate(FlashMode mode);

bool AutoUpdateVga();
bool AutoUpdateUsb();

// The "/AUTO" step of the program entry: the exit code.
int RunAutoUpdate();
