#include "app/headless.h"

#include <windows.h>

#include "app/result_files.h"
#include "launch/game_launch.h"
#include "operations/operation_failure.h"
#include "operations/patcher_update.h"
#include "operations/release_preload.h"
#include "operations/release_update.h"

namespace valmorine {
namespace {

int run_operation(Mode mode, const std::filesystem::path& installation, const Config& config,
                  HeadlessOutcome& outcome_files) {
    if (mode == Mode::preload_only) {
        // The sequence is the announced release's, 0 when nothing is announced.
        // Nothing stops a headless preload but a failure, or an update asking for the folder.
        const PreloadOutcome outcome =
            preload_installation(installation, config, nullptr, [] { return false; }, [](const Progress&) {});
        outcome_files.succeeded(outcome.sequence, outcome.transferred);
        return 0;
    }
    if (mode == Mode::self_update_only) {
        run_headless_self_update(installation, config);
        outcome_files.succeeded_without_result();
        return 0;
    }
    const UpdateOutcome outcome = run_headless_update(installation, config);
    outcome_files.succeeded(outcome.sequence, outcome.transferred);
    if (mode == Mode::validate_game_startup) {
        // The game's own exit code becomes the patcher's.
        return static_cast<int>(
            launch_game(installation, config.public_key, SW_SHOWNORMAL, LaunchPurpose::startup_validation));
    }
    return 0;
}

}  // namespace

int run_headless(Mode mode, const std::filesystem::path& installation, const std::function<Config()>& start_up) {
    HeadlessOutcome outcome_files(installation);
    int code = 0;
    const auto failure =
        run_guarded([&] { code = run_operation(mode, installation, start_up(), outcome_files); });
    if (!failure) return code;
    outcome_files.failed(failure->text);
    return failure->deferred ? 2 : 1;
}

}  // namespace valmorine
