// The DELETE lines of a new release: computed against the live release, or read from the
// operator's list.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "client_walk.h"
#include "formats/manifest.h"

namespace valmorine::builder {

// What the live release had (its files and its own deletions) that `files` no longer has.
// A carried-on deletion that would clash with a new folder is left out, with a note.
std::vector<DeleteEntry> computed_deletes(const std::vector<SourceFile>& files, const std::optional<Release>& previous,
                                          std::ostream& notes);

// Lines "path" or "path<TAB>sha256"; a path without digest takes the live release's.
std::vector<DeleteEntry> listed_deletes(const std::filesystem::path& list, const std::optional<Release>& previous);

}  // namespace valmorine::builder
