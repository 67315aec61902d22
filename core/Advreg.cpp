/*
 * Writes or removes one value under the current user's Run key and keeps an autostart entry named
 * "Run-" plus the value name in step with it. AddRunValue passes the running program's path to
 * SetRunValue, and DeleteRunValue passes an empty one.
 */
#include "core/Advreg.h"

#include <memory>

#include "core/Debugconsole.h"
#include "core/System.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"

std::string TAdvReg::EntryName(const std::string& name) { return "Run-" + name; }

bool TAdvReg::SetRunValue(const std::string& name, const std::string& path, bool add) {
    using platform::Registry;
    std::unique_ptr<platform::RegKey> key;
    if (add) {
        if (Registry::CreateKey(platform::RegHive::CurrentUser, kRunKey, platform::kRegOptionNonVolatile,
                                platform::kKeyAllAccess, &key) != platform::kErrorSuccess)
            return true;  // the key could not be opened: nothing is written, as before
        // A path containing a space is stored in double quotes, so /opt/my app/run becomes
        // "/opt/my app/run". The autostart entry gets the path unquoted.
        std::string data = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
        // Both writes must succeed. Because || short-circuits, the autostart entry is not added
        // when the registry write fails.
        if (key->SetString(name, data) != platform::kErrorSuccess ||
            !platform::AddAutostart(EntryName(name), {path, {}})) {
            TDebugConsole::GetInstance()->WriteLine("TAdvReg", "SetRunValue failed", LogColour::Red);
            return false;
        }
        return true;
    }
    // Removal goes on when the key cannot be opened, so the autostart entry is still removed and
    // decides the result.
    if (Registry::OpenKey(platform::RegHive::CurrentUser, kRunKey, platform::kKeyAllAccess, &key) ==
        platform::kErrorSuccess)
        key->DeleteValue(name);  // a missing value is no error
    // An entry left in place would still start the program: that is no success.
    if (!platform::RemoveAutostart(EntryName(name))) {
        TDebugConsole::GetInstance()->WriteLine("TAdvReg", "SetRunValue failed", LogColour::Red);
        return false;
    }
    return true;
}

bool TAdvReg::AddRunValue(const std::string& name) { return SetRunValue(name, GetExePath(), true); }

// The empty path is not used on removal; only the name matters.
bool TAdvReg::DeleteRunValue(const std::string& name) { return SetRunValue(name, std::string(), false); }
