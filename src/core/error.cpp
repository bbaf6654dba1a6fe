/*
 * Builds the fixed messages of the specific failures and extracts a printable text from any
 * standard exception.
 */
#include "core/error.h"

namespace valmorine {

SessionsActive::SessionsActive()
    : Error(
          "Mise a jour differee : fermez toutes les sessions de jeu de cette installation. "
          "Le patcher reessaiera automatiquement.") {}

// The status is kept beside the text, so callers can test 404 without parsing.
HttpError::HttpError(std::int32_t status)
    : Error("Serveur de mises a jour : HTTP " + std::to_string(status)), status_(status) {}

std::string exception_text(const std::exception& failure) {
    const char* text = failure.what();
    if (text == nullptr || *text == '\0') return "Unknown exception";
    return text;
}

}  // namespace valmorine
