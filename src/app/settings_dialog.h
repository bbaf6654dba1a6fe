// The settings dialog: a plain modal window that edits the configuration and saves it to
// ".valmorine/settings.ini".
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "config/config.h"

namespace valmorine {

// True when the settings were saved; `config` is then the saved configuration.
bool open_settings_dialog(HWND owner, HINSTANCE instance, Config& config, const std::filesystem::path& installation);

// The dialog's own checks of the authentication settings, then the save; throws Error with the
// message the dialog shows. `port_text` is the port field as typed.
Config checked_settings(Config edited, const std::string& port_text);

}  // namespace valmorine
