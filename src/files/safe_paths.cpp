#include "files/safe_paths.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "core/error.h"
#include "core/platform_path.h"
#include "core/text.h"
#include "files/file_system.h"
#include "formats/path_rules.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

bool is_reparse_point(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Every folder below the volume root, then the last name unless `with_last` is false. The
// root itself is left out: a bare "C:" names that drive's current folder, and a volume root
// is never a link on Windows (Wine reports its symlinked drive mappings, such as Z: to /, as
// reparse points). `checked` says whether a prefix may be passed over as already known plain;
// `plain` hears of each prefix found to exist and not to be a reparse point.
template <typename Checked, typename Plain>
void refuse_prefixes(const fs::path& absolute, bool with_last, Checked checked, Plain plain) {
    const fs::path relative = absolute.relative_path();
    fs::path prefix = absolute.root_path();
    for (auto element = relative.begin(); element != relative.end(); ++element) {
        if (element->empty()) continue;  // trailing separator
        if (!with_last && std::next(element) == relative.end()) break;
        prefix /= *element;
        if (checked(prefix.native())) continue;
        const DWORD attributes = GetFileAttributesW(extended_length(prefix.native()).c_str());
        // Parts that do not exist yet are passed over: the path may be about to be created.
        if (is_reparse_point(attributes)) throw Error("Reparse point interdit");
        if (attributes != INVALID_FILE_ATTRIBUTES) plain(prefix.native());
    }
}

}  // namespace

void refuse_reparse_points(const fs::path& path) {
    refuse_prefixes(
        absolute_path(path), true, [](const std::wstring&) { return false; }, [](const std::wstring&) {});
}

void PlainFolders::refuse_in_folders(const fs::path& absolute) {
    refuse_prefixes(
        absolute, false, [&](const std::wstring& folder) { return plain_.contains(folder); },
        [&](const std::wstring& folder) { plain_.insert(folder); });
}

FoundFile find_under(const fs::path& base, std::string_view relative, PlainFolders& folders) {
    check_manifest_path(relative);
    FoundFile found{absolute_path(base) / widen_ascii(relative)};
    folders.refuse_in_folders(found.path);
    const FileFacts facts = file_facts(found.path);
    if (facts.reparse_point) throw Error("Reparse point interdit");
    found.type = facts.type;
    found.size = facts.size;
    return found;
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
