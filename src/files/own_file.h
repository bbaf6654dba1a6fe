// Files the patcher writes in place or appends to (state and result files, the log, partial
// downloads) must be its own: a regular file with one link. Through a second name (a hard
// link to a file outside the installation) the patcher's bytes would land in that file.
#pragma once

#include <windows.h>

#include <filesystem>

#include "core/handles.h"

namespace valmorine {

enum class OwnFile {
    truncate,  // the content goes; a file with other names is unlinked and created anew
    keep,      // the content stays (appending); a file with other names is unlinked and created anew
    resume,    // the content stays and the file must exist; one with other names is refused
};

// Opens `path` with `access` (write access, plus what the check needs) and `share`; invalid
// when it cannot be opened, or when `resume` finds a file that is not the patcher's alone.
UniqueFile open_own_file(const std::filesystem::path& path, DWORD access, DWORD share, OwnFile mode);

// True when something at `path` has other names than this one (a hard link); false when
// nothing is there.
bool has_other_links(const std::filesystem::path& path);

}  // namespace valmorine
