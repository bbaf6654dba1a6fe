// The temporary helper copy ".valmorine/self-helper.exe" that swaps the executables.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/handles.h"

namespace valmorine {

// The executable's path in the folder; the folder must pass the safe join, and an
// existing executable must not be a reparse point ("Executable reparse interdit").
std::filesystem::path executable_in_folder(const std::filesystem::path& folder, std::wstring_view file_name);

// Writes a byte copy of `source` at `copy` as a file of its own (a hard link found there is
// replaced, never written through), then holds it open for reading, sharing reading only:
// until the returned handle closes nothing can write, rename or delete it, so the file
// checked here is the file that is started. "Copie auxiliaire temporaire impossible" when it
// cannot be written or opened again; "Copie auxiliaire alteree" when what is held has another
// name too, is a reparse point, or is not the source's bytes.
UniqueFile write_held_copy(const std::filesystem::path& source, const std::filesystem::path& copy);

// True when the executable's file name, lower-cased in ASCII, is "self-helper.exe".
bool named_as_helper(const std::filesystem::path& executable);

// The installation of a helper copy: its file name, lower-cased, must be "self-helper.exe" and
// its folder exactly ".valmorine", whose parent is the installation. Otherwise `misplaced`.
std::filesystem::path helper_installation(const std::filesystem::path& own_executable, std::string_view misplaced);

// Removes a helper copy left by an earlier self-update, unless a swap is still pending or
// a backup still waits for recovery (the recovery mode runs from that copy).
void clean_self_helper(const std::filesystem::path& installation);

}  // namespace valmorine
