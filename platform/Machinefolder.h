#pragma once
// The machine's own folders: where the named objects every program shares
// live (what guards the hardware), and the machine's lasting state (what every
// run must find, the mark of a firmware update under way). Nobody but the
// machine's owner may write them: on a real host root, whose folder the program
// makes with mode 0755; under talvsim (and in tests) the folder the variable
// names, checked the same way against the user who runs the simulated machine.
// Anything else found there is refused, never used, mended or followed:
// another owner, a folder others may write, a link, something that is not a
// folder; inside, anything but a regular file of the owner's with one name that
// nobody else may write. Files are opened relative to the opened folder, so the
// checks hold for what is used. Each refusal says which path, why and what to do.
#include <sys/types.h>

#include <string>

#include "platform/Uniquefd.h"

namespace platform {

class MachineFolder {
public:
    // Named objects: $TALV_OBJECT_DIR, else /run/lock/talv.
    static MachineFolder Objects();
    // Lasting machine state: $TALV_MACHINE_STATE_DIR, else /var/lib/talv.
    static MachineFolder State();

    const std::string& Path() const { return path_; }

    // The folder, opened; `make` creates it first when it is missing, which
    // needs the owner's rights. Invalid, with *why, when it cannot be used.
    UniqueFd Open(bool make, std::string* why) const;
    // `name` in the folder `dir` (from Open), never through a link; with
    // O_CREAT in `flags` made with `mode` when missing. Invalid, with *why
    // (ENOENT in errno when it is only missing), when it cannot be used.
    UniqueFd OpenFile(int dir, const std::string& name, int flags, unsigned mode, std::string* why) const;
    // Removes `name` from `dir`; true when it is gone (or was not there).
    bool Remove(int dir, const std::string& name, std::string* why) const;

private:
    MachineFolder(std::string path, uid_t owner, bool hostFolder);
    // Whether this process may make and change things in the folder.
    bool MayWrite(std::string* why) const;

    std::string path_;
    uid_t owner_;
    bool hostFolder_;
};

// Puts the host folders (/run/lock/talv, /var/lib/talv) under `root` (tests);
// an empty text restores them.
void SetMachineRootOverride(const std::string& root);

}  // namespace platform
