#include "release/installed_state.h"

#include <limits>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

bool file_matches(const fs::path& root, const FileEntry& entry) {
    const fs::path path = join_under(root, entry.path);
    if (file_status(path) != FileType::regular) return false;
    // A changed size never costs a read.
    if (file_size_of(path) != entry.size) return false;
    return sha256_file_hex(path) == entry.sha256;
}

bool installation_matches(const fs::path& root, const Release& release) {
    for (const FileEntry& entry : release.files) {
        if (!file_matches(root, entry)) return false;
    }
    for (const DeleteEntry& entry : release.deletes) {
        if (path_exists(join_under(root, entry.path))) return false;
    }
    return true;
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release) {
    DownloadPlan plan;
    for (const FileEntry& entry : release.files) {
        if (file_matches(root, entry)) continue;
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - plan.total) {
            throw Error("Taille totale trop grande");
        }
        plan.total += entry.size;
        plan.entries.push_back(entry);
    }
    return plan;
}

}  // namespace valmorine
