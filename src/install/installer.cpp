/*
 * Prepares the state folder of an installation and decides which signed releases it accepts,
 * whether read back from disk or newly published.
 */
#include "install/installer.h"

#include <utility>

#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/signed_release.h"
#include "state/state_folder.h"
#include "trust/signing_key.h"

namespace valmorine {
namespace fs = std::filesystem;

Installer::Installer(const fs::path& installation, std::string trusted_key, std::string previous_key)
    : root_(absolute_path(installation)),
      state_folder_(root_ / L".valmorine"),
      trusted_key_(std::move(trusted_key)),
      previous_key_(std::move(previous_key)) {
    // Reparse points are refused before anything is created, so the state folder is not made
    // through a link that leads elsewhere.
    refuse_reparse_points(state_folder_);
    make_directories(state_folder_);
    ensure_state_folder(root_);
}

Release Installer::load_installed() const {
    const fs::path path = join_fixed(state_folder_, "installed.rpm");
    if (!path_exists(path)) return Release{};
    return parse_signed_state(read_bounded(path, signed_state_limit), trusted_key_, previous_key_).release;
}

Release Installer::verify_published(std::string text, std::string_view signature,
                                    std::uint64_t minimum_sequence) const {
    // Text signed with the previous key that differs from the installed text has the trusted key
    // put in its place below, so verify_release checks the signature against a key that did not
    // make it and refuses.
    std::string_view key = key_that_signed(text, signature, trusted_key_, previous_key_);
    // The previous key may have leaked: what it signed installs nothing that is not already here.
    if (key != trusted_key_ && text != load_installed().text) key = trusted_key_;
    return verify_release(std::move(text), signature, key, minimum_sequence);
}

}  // namespace valmorine
