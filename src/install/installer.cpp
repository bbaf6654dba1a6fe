#include "install/installer.h"

#include <utility>

#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "formats/signed_release.h"
#include "state/state_folder.h"

namespace valmorine {
namespace fs = std::filesystem;

Installer::Installer(const fs::path& installation, std::string trusted_key)
    : root_(absolute_path(installation)), state_folder_(root_ / L".valmorine"), trusted_key_(std::move(trusted_key)) {
    refuse_reparse_points(state_folder_);
    make_directories(state_folder_);
    ensure_state_folder(root_);
}

Release Installer::load_installed() const {
    const fs::path path = join_fixed(state_folder_, "installed.rpm");
    if (!path_exists(path)) return Release{};
    return parse_signed_state(read_bounded(path, signed_state_limit), trusted_key_).release;
}

}  // namespace valmorine
