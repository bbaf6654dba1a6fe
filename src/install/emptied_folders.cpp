/*
 * Deletes empty folders from the deepest up, one level per slash in the relative path, since
 * removing a child may be what empties its parent.
 */
#include "install/emptied_folders.h"

#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/journal.h"

namespace valmorine {
namespace fs = std::filesystem;

void remove_emptied_folders(const fs::path& root, std::string_view relative_path) {
    fs::path folder = join_under(root, relative_path).parent_path();
    for (std::size_t levels = parent_folder_count(relative_path); levels > 0; --levels) {
        if (file_status(folder) != FileType::folder || !folder_is_empty(folder)) return;
        remove_file(folder);
        folder = folder.parent_path();
    }
}

}  // namespace valmorine
