/*
 * Decides which key vouches for the self.rpm of a publication folder and returns its descriptor.
 * The current key is tried first; when only the previous one verifies, the patcher object named by
 * the descriptor is opened, and the result is accepted only if that image carries the current key.
 */
#include "live_patcher.h"

#include "core/error.h"
#include "formats/limits.h"
#include "patcher_image.h"
#include "publication_check.h"
#include "publication_files.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

bool published_patcher_trusts(const fs::path& publication, const SelfDescriptor& descriptor,
                              std::string_view public_key) {
    const fs::path object = publication / "objects" / descriptor.file.sha256;
    try {
        // symlink_status does not follow links, so a link under the digest counts as no object,
        // and a missing file gives false without an exception.
        if (!fs::is_regular_file(fs::symlink_status(object))) return false;
        return read_patcher_image(read_file(object, descriptor.file.size), "self.rpm").trusted_key == public_key;
    } catch (const std::exception&) {
        return false;  // no readable patcher image: it trusts nothing the tool could check
    }
}

std::string key_change_not_published(std::string_view key_option) {
    return "--previous-public-key : le patcher publie (self.rpm) ne fait pas confiance a la cle de " +
           std::string(key_option) +
           " ; publier d'abord ce patcher avec valmorine-builder self --private-key <ancienne cle> "
           "--new-trusted-key <nouvelle cle>";
}

std::optional<LivePatcher> read_live_patcher(const fs::path& publication, std::string_view public_key,
                                             const std::optional<std::string>& previous_key,
                                             std::string_view key_option) {
    if (!fs::exists(publication / "self.rpm")) return std::nullopt;
    const std::string text = read_file(publication / "self.rpm", self_descriptor_limit + 1);
    const std::string signature = read_file(publication / "self.sig", signature_bytes + 1);
    // A signature that neither key verifies also skips this branch, so the error comes from the
    // read with the current key below.
    if (previous_key && !verify_signature(text, signature, public_key) &&
        verify_signature(text, signature, *previous_key)) {
        // The descriptor is verified with the old key before its digest is used to find the
        // object; without that order an unverified text would choose which file is opened.
        LivePatcher live{read_self_descriptor(text, signature, *previous_key), true};
        if (!published_patcher_trusts(publication, live.descriptor, public_key)) {
            throw Error(key_change_not_published(key_option));
        }
        return live;
    }
    return LivePatcher{read_self_descriptor(text, signature, public_key), false};
}

}  // namespace valmorine::builder
