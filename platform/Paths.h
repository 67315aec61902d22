#pragma once
// Where things are on this platform, and the one place where the Windows path
// and ".exe" forms the system uses become native paths.
#include <string>
#include <string_view>

namespace platform {

constexpr char kPathSeparator = '/';

// Full path of the running program file (the module file name).
std::string GetModuleFileName();
// Makes GetModuleFileName answer `path` (tests); an empty text restores the real one.
void SetModuleFileNameOverride(const std::string& path);

// "\TALVISP\TalvISP.exe" -> "/TALVISP/TalvISP": backslashes become the native
// separator and a trailing ".exe" (any case) is dropped.
std::string NativePath(std::string_view windowsPath);

// The layer's per-user persistent state (registry files, service table, the
// system and Windows folders): $TALV_STATE_DIR, else $XDG_STATE_HOME/talv,
// else ~/.local/state/talv. Created on demand.
std::string StateDir();
// Per-user state that must vanish at reboot: $TALV_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/talv, else /tmp/talv-<uid>. Created on demand, mode 0700.
// Used only when it is this user's own folder and no other user may write to
// it (in /tmp not a link either): otherwise empty, and the log says once why.
std::string RuntimeDir();
// Why the runtime folder cannot be used ("FOLDER belongs to another user (uid
// N)", ...); empty when it can.
std::string RuntimeDirProblem();
// What the user can do about it, one command that works for them ("Make it
// yours alone (chmod 700 FOLDER)", ...); empty when the folder can be used.
std::string RuntimeDirRemedy();
// RuntimeDir()/relative, or empty when there is no runtime folder to use.
std::string UnderRuntimeDir(std::string_view relative);
// Puts the temporary folder (/tmp) where the runtime folder falls back to
// elsewhere (tests); an empty text restores /tmp.
void SetTemporaryRootOverride(const std::string& path);

// Creates `path` and its parents, each folder it makes with `mode` whatever
// the umask; true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace platform
