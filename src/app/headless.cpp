#include "app/headless.h"

#include <exception>

#include "app/result_files.h"
#include "core/error.h"
#include "operations/release_update.h"

namespace valmorine {
namespace {

int run_operation(Mode mode, const std::filesystem::path& installation, const Config& config) {
    if (mode == Mode::self_update_only) {
        validate_config(config);
        throw Error("Auto-mise a jour sans fenetre indisponible dans cette version");
    }
    const UpdateOutcome outcome = run_headless_update(installation, config);
    write_result(installation, outcome.sequence, outcome.transferred);
    if (mode == Mode::validate_game_startup) {
        throw Error("Lancement de validation du jeu indisponible dans cette version");
    }
    return 0;
}

}  // namespace

int run_headless(Mode mode, const std::filesystem::path& installation, const Config& config) {
    try {
        return run_operation(mode, installation, config);
    } catch (const SessionsActive& deferred) {
        write_operation_error(installation, exception_text(deferred));
        return 2;
    } catch (const std::exception& failure) {
        write_operation_error(installation, exception_text(failure));
        return 1;
    }
}

}  // namespace valmorine
