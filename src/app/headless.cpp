#include "app/headless.h"

#include <exception>

#include "app/result_files.h"
#include "core/error.h"

namespace valmorine {
namespace {

int run_operation(Mode mode, const std::filesystem::path&) {
    switch (mode) {
    case Mode::self_update_only:
        throw Error("Auto-mise a jour sans fenetre indisponible dans cette version");
    case Mode::validate_game_startup:
        throw Error("Validation du demarrage du jeu indisponible dans cette version");
    default:
        throw Error("Mise a jour sans fenetre indisponible dans cette version");
    }
}

}  // namespace

int run_headless(Mode mode, const std::filesystem::path& installation) {
    try {
        return run_operation(mode, installation);
    } catch (const SessionsActive& deferred) {
        write_operation_error(installation, exception_text(deferred));
        return 2;
    } catch (const std::exception& failure) {
        write_operation_error(installation, exception_text(failure));
        return 1;
    }
}

}  // namespace valmorine
