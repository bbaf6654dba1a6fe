#include "files/safe_paths.h"

#include <windows.h>

#include <string>

#include "core/error.h"
#include "core/platform_path.h"
#include "core/text.h"
#include "files/file_system.h"
#include "formats/path_rules.h"

namespace valmorine {
namespace fs = std::filesystem;

void refuse_reparse_points(const fs::path& path) {
    const fs::path absolute = absolute_path(path);
    // Every folder below the volume root, then the last name. The root itself is left out:
    // a bare "C:" names that drive's current folder, and a volume root is never a link on
    // Windows (Wine reports its symlinked drive mappings, such as Z: to /, as reparse points).
    fs::path prefix = absolute.root_path();
    for (const fs::path& element : absolute.relative_path()) {
        if (element.empty()) continue;  // trailing separator
        prefix /= element;
        const DWORD attributes = GetFileAttributesW(extended_length(prefix.native()).c_str());
        // Parts that do not exist yet are passed over: the path may be about to be created.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            throw Error("Reparse point interdit");
        }
    }
}

fs::path join_under(const fs::path& base, std::string_view relative) {
    // The rules are the whole containment: nothing that passes can climb out of the base.
    check_manifest_path(relative);
    fs::path joined = absolute_path(base) / widen_ascii(relative);
    refuse_reparse_points(joined);
    return joined;
}

fs::path join_fixed(const fs::path& base, std::string_view fixed_name) {
    fs::path joined = base / widen_ascii(fixed_name);
    refuse_reparse_points(joined);
    return joined;
}

}  // namespace valmorine
