// The Installer the window keeps between its operations: made by the first operation that
// needs it, once the configuration is valid, and dropped when the settings change.
#pragma once

#include <filesystem>
#include <memory>

#include "config/config.h"

namespace valmorine {

class Installer;

class SharedInstaller {
public:
    SharedInstaller();
    ~SharedInstaller();
    SharedInstaller(const SharedInstaller&) = delete;
    SharedInstaller& operator=(const SharedInstaller&) = delete;

    // The installer, made now when there is none.
    Installer& made(const std::filesystem::path& installation, const Config& config);
    void forget();

private:
    std::unique_ptr<Installer> installer_;
};

}  // namespace valmorine
