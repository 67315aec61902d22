/*
 * Keeps the update mark as a small file in the machine's state folder, whose content tells its
 * state: "under way\n" from Make, "written\n" from MakeWritten. Read, Write and Clear each open
 * the folder and then the mark through MachineFolder, and every failure leaves its reason in
 * problem_, which each call clears first.
 */
#include "isp/Updatemark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/Machinefolder.h"

namespace {

constexpr std::string_view kUnderWay = "under way\n";
constexpr std::string_view kWritten = "written\n";
// Anyone may read it.
constexpr mode_t kMode = 0644;

}  // namespace

TUpdateMark::TUpdateMark(std::string name) : name_(std::move(name)) {}

std::string TUpdateMark::Path() const { return platform::MachineFolder::State().Path() + "/" + name_; }

TUpdateMark::State TUpdateMark::Read() {
    problem_.clear();
    const platform::MachineFolder folder = platform::MachineFolder::State();
    platform::UniqueFd dir = folder.Open(false, &problem_);
    // The state comes from errno after the failed open: a missing folder means no update, and
    // anything else cannot be told.
    if (!dir) return errno == ENOENT ? State::Absent : State::Unusable;
    platform::UniqueFd mark = folder.OpenFile(dir.Get(), name_, O_RDONLY, kMode, &problem_);
    if (mark) {
        // Anything but the note that every write ended leaves the update under way.
        char content[16] = {};
        // Up to 16 bytes are read, and a read error counts as empty; only exactly "written\n"
        // gives Written, so empty or partial content is Present.
        const ssize_t got = ::pread(mark.Get(), content, sizeof content, 0);
        return std::string_view(content, got > 0 ? static_cast<size_t>(got) : 0) == kWritten ? State::Written
                                                                                             : State::Present;
    }
    if (errno != ENOENT) return State::Unusable;
    problem_.clear();
    return State::Absent;
}

bool TUpdateMark::Make() { return Write(kUnderWay); }

bool TUpdateMark::MakeWritten() { return Write(kWritten); }

bool TUpdateMark::Write(std::string_view content) {
    problem_.clear();
    const platform::MachineFolder folder = platform::MachineFolder::State();
    platform::UniqueFd dir = folder.Open(true, &problem_);
    if (!dir) return false;
    // Without O_TRUNC the old content is overwritten in place and then cut to length; the cut
    // matters when "written\n" (8 bytes) replaces "under way\n" (10), where "y\n" would otherwise
    // stay and Read would see Present.
    platform::UniqueFd mark = folder.OpenFile(dir.Get(), name_, O_WRONLY | O_CREAT, kMode, &problem_);
    if (!mark) return false;
    // Kept on the disk before the first write to the chip, name and content.
    if (::pwrite(mark.Get(), content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()) ||
        ::ftruncate(mark.Get(), static_cast<off_t>(content.size())) != 0 || ::fsync(mark.Get()) != 0 ||
        ::fsync(dir.Get()) != 0) {
        // errno from whichever step failed first gives the reason.
        problem_ = Path() + " cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool TUpdateMark::Clear() {
    problem_.clear();
    const platform::MachineFolder folder = platform::MachineFolder::State();
    platform::UniqueFd dir = folder.Open(false, &problem_);
    if (!dir) {
        // A missing folder means there is no mark, and that counts as cleared.
        if (errno != ENOENT) return false;
        problem_.clear();
        return true;
    }
    if (!folder.Remove(dir.Get(), name_, &problem_)) return false;
    ::fsync(dir.Get());
    return true;
}
