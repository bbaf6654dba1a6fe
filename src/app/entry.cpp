#include "app/entry.h"

#include <exception>
#include <filesystem>

#include "app/command_line.h"
#include "app/error_box.h"
#include "app/headless.h"
#include "app/install_location.h"
#include "app/window_mode.h"
#include "config/config.h"
#include "core/error.h"
#include "selfupdate/helper_copy.h"
#include "selfupdate/patcher_process.h"
#include "selfupdate/self_handoff.h"
#include "selfupdate/self_helper.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "state/state_folder.h"

namespace valmorine {
namespace {

bool is_headless(Mode mode) {
    return mode == Mode::update_only || mode == Mode::self_update_only || mode == Mode::validate_game_startup ||
           mode == Mode::preload_only;
}

int run_selected_mode(HINSTANCE instance, int show) {
    const CommandLine command = classify_arguments(split_command_line(GetCommandLineW()));
    const InstallLocation location = locate_installation(running_executable_path());
    const std::filesystem::path& installation = location.installation_folder;
    const Config config = load_config(installation);

    if (command.mode == Mode::self_recover) return run_self_recover(config.public_key);
    if (command.mode == Mode::self_helper) return run_self_helper(config.public_key, command.process_id);
    if (location.helper_copy) throw Error("Auxiliaire reserve a --self-helper ou --self-recover");

    const bool confirming = command.mode == Mode::window && command.process_id != 0;
    if (confirming) {
        // The new version confirms before it needs a window: a session without a display still
        // completes the hand-over.
        confirm_self_ready(installation, config.public_key, config.previous_key, command.process_id);
    } else if (hand_over_in_progress(installation)) {
        // The helper is still confirming a new version: another start would run, or hand over
        // to, that very executable again.
        throw Error("Remplacement du patcher en cours : reessayez dans un instant");
    }

    ensure_state_folder(installation);
    {
        // Held only for the housekeeping: a busy installation refuses a second patcher here.
        InstallLock lock(installation);
        if (!sessions_active(installation)) {
            // A helper stopped after the swap: this start of the new version completes it.
            if (!confirming) settle_hand_over_at_start(installation, config.public_key, config.previous_key);
            clean_self_helper(installation);
        }
    }

    if (is_headless(command.mode)) return run_headless(command.mode, installation, config);
    return run_window(instance, show, installation, config, command.process_id);
}

}  // namespace

int run_process(HINSTANCE instance, int show) {
    try {
        return run_selected_mode(instance, show);
    } catch (const std::exception& failure) {
        try {
            show_error_box(exception_text(failure));
        } catch (const std::exception&) {
            // Nothing is left to tell the user with; the exit code still says it failed.
        }
        return 1;
    }
}

}  // namespace valmorine
