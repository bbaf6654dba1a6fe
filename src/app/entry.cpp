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

// Before anything touches the installation: a new version started by the helper (a readiness
// token) confirms first, before it needs a window, so that a session without a display still
// completes the hand-over; any other start refuses while a helper holds the hand-over (it would
// run, or hand over to, the executable being confirmed). Then the state folder, and under the
// installation lock, held only for this (a busy installation refuses a second patcher here): a
// hand-over whose helper died after the swap completed by this start of the new version, and a
// stale helper copy removed.
void start_up_housekeeping(const std::filesystem::path& installation, const Config& config,
                           std::uint32_t readiness_token) {
    if (readiness_token != 0) {
        confirm_self_ready(installation, config.public_key, config.previous_key, readiness_token);
    } else if (hand_over_in_progress(installation)) {
        throw Error("Remplacement du patcher en cours : reessayez dans un instant");
    }
    ensure_state_folder(installation);
    InstallLock lock(installation);
    if (!sessions_active(installation)) {
        if (readiness_token == 0) settle_hand_over_at_start(installation, config.public_key, config.previous_key);
        clean_self_helper(installation);
    }
}

int run_selected_mode(HINSTANCE instance, int show) {
    const CommandLine command = classify_arguments(split_command_line(GetCommandLineW()));
    const InstallLocation location = locate_installation(running_executable_path());
    const std::filesystem::path& installation = location.installation_folder;

    // A headless mode has no one to show a box to: from its configuration on, every failure,
    // the start-up's included, goes to its result file.
    if (is_headless(command.mode) && !location.helper_copy) {
        return run_headless(command.mode, installation, [&] {
            Config config = load_config(installation);
            start_up_housekeeping(installation, config, 0);
            return config;
        });
    }

    const Config config = load_config(installation);
    if (command.mode == Mode::self_recover) return run_self_recover(config.public_key);
    if (command.mode == Mode::self_helper) return run_self_helper(config.public_key, command.process_id);
    if (location.helper_copy) throw Error("Auxiliaire reserve a --self-helper ou --self-recover");

    start_up_housekeeping(installation, config, command.process_id);
    return run_window(instance, show, installation, config, command.process_id);
}

}  // namespace

int run_process(HINSTANCE instance, int show) {
    try {
        return run_selected_mode(instance, show);
    } catch (const std::exception& failure) {
        // Building or showing the message may throw too, and that must not leave the process
        // entry.
        try {
            show_error_box(exception_text(failure));
        } catch (const std::exception&) {
            // Nothing is left to tell the user with; the exit code still says it failed.
        }
        return 1;
    }
}

}  // namespace valmorine
