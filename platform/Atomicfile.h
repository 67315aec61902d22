#pragma once
// Replaces a file's content as one step: the new content goes to a temporary
// file beside the target, is flushed to the disk and renamed over the target.
// A crash or a failed write leaves either the old file or the new one, never a
// truncated mix. A save killed before its rename leaves its temporary behind;
// the next save of the same target removes it.
#include <string>
#include <string_view>

namespace platform {

// False when the content could not be written in full or the target cannot be
// replaced (the target is then unchanged and no temporary file is left).
// An existing target keeps its permission bits and, where allowed, its owner;
// a symbolic link is followed, so the file it names is replaced. A target that
// exists but may not be written by this process is refused. A new file gets
// `newFileMode`. On failure errno tells why.
// After a successful save, temporaries of the same target that no live save
// holds are removed (see RemoveStaleTemporaries).
bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned newFileMode = 0644);

// Removes what saves of `target` that were cut off left beside it: files named
// exactly "NAME.XXXXXX" (NAME the target's own name, six letters or digits),
// each a plain file with one name, not a link, owned by this process's user or
// the target's owner, that no save holds locked (a save locks its temporary
// from creation to rename). Answers how many were removed.
int RemoveStaleTemporaries(const std::string& target);

}  // namespace platform
