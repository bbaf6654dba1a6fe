/*
 * Creates the Installer on first need and keeps it until forgotten.
 */
#include "operations/shared_installer.h"

#include "install/installer.h"

namespace valmorine {

SharedInstaller::SharedInstaller() = default;
// Defined here because unique_ptr needs the complete Installer to delete it.
SharedInstaller::~SharedInstaller() = default;

Installer& SharedInstaller::made(const std::filesystem::path& installation, const Config& config) {
    // An existing installer is returned whatever the arguments, so changed keys count only after
    // forget().
    if (!installer_) installer_ = std::make_unique<Installer>(installation, config.public_key, config.previous_key);
    return *installer_;
}

void SharedInstaller::forget() { installer_.reset(); }

}  // namespace valmorine
