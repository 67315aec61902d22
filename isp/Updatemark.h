#pragma once
// The mark of a firmware update under way: made before the first erase or
// write of an update and cleared after its last, so a run cut off anywhere in
// between is finished by the next one (the data flash written again even when
// every version is current). It belongs to the chip, not to the user who
// started the run, so it has one place, the machine's state folder
// (platform::MachineFolder::State(): /var/lib/talv on a real host, root's,
// mode 0755, the mark 0644, whatever the umask; under talvsim the simulated
// machine's). A folder or mark of the owner's left with a narrower mode is
// set right by the owner's next run. Anyone may read it; only
// the folder's owner (root on a real host) may make or clear it, so a run
// without those rights is told so before it writes anything. It is made, read
// and cleared in place, never through a link and never by renaming over a
// file; anything but a regular file of the owner's at its name (a link, a
// folder, a pipe, another user's file, a file with other names) is refused,
// and so is a folder that is not as it must be, saying which path and why.
#include <string>
#include <string_view>

class TUpdateMark {
public:
    // Written: every write of the update ended; only the chip's running its
    // application is not yet seen.
    enum class State { Absent, Present, Written, Unusable };

    // `name`: the mark's file name in the folder.
    explicit TUpdateMark(std::string name);

    std::string Path() const;
    // Whether an update is under way; Unusable (with Problem()) when that
    // cannot be told.
    State Read();
    // Makes the mark (kept when it is there); false with Problem().
    bool Make();
    // Notes in the mark that every write ended.
    [[nodiscard]] bool MakeWritten();
    // Removes the mark; false with Problem().
    bool Clear();
    // Why the last call failed: which path, why, and what to do.
    const std::string& Problem() const { return problem_; }

private:
    bool Write(std::string_view content);

    std::string name_;
    std::string problem_;
};
