// The identifiers of the main window's controls, named once for the window that creates them
// and the painting that tells them apart.
#pragma once

namespace valmorine {

// Control identifiers: 101 to 110 buttons, 201 to 212 texts.
enum ControlId : int {
    id_verify = 101,
    id_play = 102,
    id_cancel = 103,
    id_game_folder = 104,
    id_logs = 105,
    id_patcher_update = 106,
    id_website = 107,
    id_settings = 108,
    id_minimise = 109,
    id_close = 110,
    id_server = 201,
    id_versions = 202,
    id_phase = 203,
    id_files = 204,
    id_network = 205,
    id_step = 206,
    id_patcher_version = 207,
    id_play_hint = 208,
    id_news = 209,
    id_events = 210,
    id_status = 211,
    id_installation = 212,
};

}  // namespace valmorine
