#pragma once

#include <filesystem>
#include <string>

#include "settings/Registry.h"

namespace settings {

// POSIX file helpers shared by the Linux backends. Errors carry errno's text.

// mkdir -p; folders it creates are private to the user (0700), as config folders should be.
RegStatus makeFolders(const std::filesystem::path& folder);

// What replaceFile() does when `file` is a symbolic link.
enum class AtLink {
  kReplaceTarget,  // the link stays and its final target is replaced
  kReplaceLink,    // the link itself is replaced by the new file; its target is not touched
};

// Replaces `file` with `bytes` so that a crash leaves the old or the new contents, never a mix: a new
// "<file>.tmp-<pid>-<unique>" (O_EXCL | O_NOFOLLOW) is written, fsynced and renamed over `file`, then
// the folder is fsynced. With several writers the last rename wins; a read-modify-write needs a lock
// around it as well.
RegStatus replaceFile(const std::filesystem::path& file, const std::string& bytes, unsigned mode = 0600,
                      AtLink atLink = AtLink::kReplaceTarget);

// Maps errno to kAccessDenied or kFailed with a readable detail.
RegStatus systemError(const std::string& what, const std::filesystem::path& path, int error);

}  // namespace settings
