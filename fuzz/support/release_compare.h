// Field-by-field comparison of two release records, for the properties of the targets.
#pragma once

#include <string>

#include "formats/manifest.h"

namespace valmorine::fuzz {

// Every field but the text; empty when they agree, else the first field that differs.
inline std::string release_difference(const Release& a, const Release& b) {
    if (a.sequence != b.sequence) return "sequence";
    if (a.min_patcher_version != b.min_patcher_version) return "min_patcher_version";
    if (a.release_id != b.release_id) return "release_id";
    if (a.label != b.label) return "label";
    if (a.files.size() != b.files.size()) return "number of files";
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        const FileEntry& x = a.files[i];
        const FileEntry& y = b.files[i];
        if (x.path != y.path || x.sha256 != y.sha256 || x.size != y.size) {
            return "file " + std::to_string(i);
        }
    }
    if (a.deletes.size() != b.deletes.size()) return "number of deletes";
    for (std::size_t i = 0; i < a.deletes.size(); ++i) {
        if (a.deletes[i].path != b.deletes[i].path || a.deletes[i].sha256 != b.deletes[i].sha256) {
            return "delete " + std::to_string(i);
        }
    }
    return {};
}

}  // namespace valmorine::fuzz
