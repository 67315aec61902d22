// Saves the settings file of a program root the way VantorixRGB does: the
// settings store of a program at ROOT/bin/VantorixRGB, one setter, one save.
//   talv_settings_probe ROOT once VALUE   "/Root/LastMode" becomes VALUE, once
//   talv_settings_probe ROOT loop A B     A, then B, then A... until killed;
//                                         ROOT/saving appears after the first save
// Exits 2 on bad arguments, 3 when the settings file does not load.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/Config.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string root = argv[1];
    const bool once = std::strcmp(argv[2], "once") == 0 && argc == 4;
    const bool loop = std::strcmp(argv[2], "loop") == 0 && argc == 5;
    if (!once && !loop) return 2;
    platform::SetModuleFileNameOverride(root + "/bin/VantorixRGB");
    TConfig config;
    if (!config.IsLoaded()) return 3;
    const int first = std::atoi(argv[3]);
    if (once) {
        return config.SetLastMode(first) && config.GetLastMode() == first ? 0 : 1;
    }
    const int values[2] = {first, std::atoi(argv[4])};
    // A first save that surely writes (a value already stored is not written
    // again): it removes what earlier killed saves left.
    if (!config.SetLastMode(config.GetLastMode() == values[0] ? values[1] : values[0])) return 1;
    std::ofstream(root + "/saving") << "saving\n";
    // Killed while it saves: a save it did not finish is what the caller looks for.
    for (unsigned i = 1;; ++i) static_cast<void>(config.SetLastMode(values[i % 2]));
}
