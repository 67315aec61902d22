#pragma once
// Replaces a file's content as one step: the new content goes to a temporary
// file beside the target, is flushed to the disk and renamed over the target.
// A crash or a failed write leaves either the old file or the new one, never a
// truncated mix.
#include <string>
#include <string_view>

namespace platform {

// False when the content could not be written in full or the target cannot be
// replaced (the target is then unchanged and no temporary file is left).
// An existing target keeps its permission bits and, where allowed, its owner;
// a symbolic link is followed, so the file it names is replaced. A target that
// exists but may not be written by this process is refused. A new file gets
// `newFileMode`. On failure errno tells why.
bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned newFileMode = 0644);

}  // namespace platform
