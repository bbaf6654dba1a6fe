// Where the installation is, found from the running executable's own path.
#pragma once

#include <filesystem>

namespace valmorine {

struct InstallLocation {
    std::filesystem::path executable_folder;
    std::filesystem::path installation_folder;
    // The temporary helper copy ".valmorine/self-helper.exe", whose installation is the
    // parent of its own folder.
    bool helper_copy = false;
};

InstallLocation locate_installation(const std::filesystem::path& executable);

// The running executable's full path ("Chemin d'installation indisponible").
std::filesystem::path running_executable_path();

}  // namespace valmorine
