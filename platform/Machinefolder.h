#pragma once
// The machine's own folders: where the named objects every program shares
// live (what guards the hardware), and the machine's lasting state (what every
// run must find, the mark of a firmware update under way). Nobody but the
// machine's owner may write them: on a real host root, whose folders live only
// in a parent only root can write (/run/talv, /var/lib/talv), so no other user
// can make one first; under talvsim (and in tests) the folder the variable
// names, whose parent must be the owner's (or root's) and closed to others,
// checked against the user who runs the simulated machine. The folder is made
// 0755 and its files with their modes, whatever the umask. An entry of the
// owner's found there with another mode (made under a umask, or left so by an
// earlier version) is set right by the owner's run; anything else is refused,
// never used or followed: a parent others may write, another owner, a link,
// something that is not a folder; inside, anything but a regular file of the
// owner's with one name, and a file that gave others more than its mode (they
// may have it open still). Everything is opened relative to the opened parent
// and folder and checked on what was opened. Each refusal says which path, why
// once, and what its reader can do.
#include <sys/types.h>

#include <string>

#include "platform/Uniquefd.h"

namespace platform {

class MachineFolder {
public:
    // Named objects: $TALV_OBJECT_DIR, else /run/talv.
    static MachineFolder Objects();
    // Lasting machine state: $TALV_MACHINE_STATE_DIR, else /var/lib/talv.
    static MachineFolder State();

    const std::string& Path() const { return path_; }

    // The folder, opened; `make` creates it first when it is missing, which
    // needs the owner's rights. Invalid, with *why (ENOENT in errno when it is
    // only missing), when it cannot be used.
    UniqueFd Open(bool make, std::string* why) const;
    // `name` in the folder `dir` (from Open), never through a link, which must
    // have `mode`; with O_CREAT in `flags` made when missing. Invalid, with
    // *why (ENOENT in errno when it is only missing), when it cannot be used.
    UniqueFd OpenFile(int dir, const std::string& name, int flags, mode_t mode, std::string* why) const;
    // Removes `name` from `dir`; true when it is gone (or was not there).
    bool Remove(int dir, const std::string& name, std::string* why) const;

private:
    MachineFolder(std::string path, uid_t owner, const char* variable);
    // Whether this process may make and change things in the folder.
    bool MayWrite(std::string* why) const;
    UniqueFd Checked(UniqueFd fd, int dir, const std::string& name, const std::string& path, bool folder, mode_t mode,
                     bool mayRemove, std::string* why) const;
    std::string Refusal(int dir, const std::string& name, const std::string& path, bool folder, int err,
                        bool mayRemove) const;
    std::string RemoveRemedy(const std::string& path, bool isFolder, bool mayRemove) const;
    std::string OwnerSetsItRight() const;
    std::string ParentRemedy(const std::string& parent, bool othersWrite) const;

    std::string path_;
    uid_t owner_;
    const char* variable_;  // null for a host folder
};

// Puts the host folders (/run/talv, /var/lib/talv) under `root` (tests); an
// empty text restores them.
void SetMachineRootOverride(const std::string& root);

}  // namespace platform
