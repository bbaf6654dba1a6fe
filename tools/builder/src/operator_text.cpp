/*
 * Builds the line shown to the operator for a caught exception. A file-system error gets a French
 * reason looked up from its code, followed by the one or two paths it carries; other exceptions go
 * to exception_text.
 */
#include "operator_text.h"

#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "publication_files.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

struct Reason {
    std::errc code;
    const char* text;
};

constexpr Reason reasons[] = {
    {std::errc::no_such_file_or_directory, "introuvable"},
    {std::errc::permission_denied, "acces refuse (droits du fichier ou du dossier)"},
    {std::errc::operation_not_permitted, "operation non permise"},
    {std::errc::no_space_on_device, "disque plein"},
    {std::errc::read_only_file_system, "systeme de fichiers en lecture seule"},
    {std::errc::not_a_directory, "un element du chemin n'est pas un dossier"},
    {std::errc::is_a_directory, "c'est un dossier"},
    {std::errc::file_exists, "existe deja"},
    {std::errc::directory_not_empty, "dossier non vide"},
    {std::errc::cross_device_link, "sur un autre systeme de fichiers"},
    {std::errc::too_many_symbolic_link_levels, "lien refuse"},
    {std::errc::filename_too_long, "nom trop long"},
    {std::errc::device_or_resource_busy, "occupe"},
    {std::errc::io_error, "erreur d'entree/sortie du disque"},
};

std::string reason_of(const std::error_code& code) {
    for (const Reason& reason : reasons) {
        // Comparing an error_code with a std::errc value tests the portable condition, not the raw
        // number, so one table serves whatever category the library reports.
        if (code == reason.code) return reason.text;
    }
    // A code outside the table keeps its number, so the cause can still be looked up.
    return "erreur systeme " + std::to_string(code.value());
}

}  // namespace

std::string operator_text(const std::exception& failure) {
    // The cast needs the original exception object: one caught by value as std::exception would
    // have lost its type and paths.
    if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&failure)) {
        std::string text = "Operation sur fichier impossible (" + reason_of(file_error->code()) + ")";
        if (!file_error->path1().empty()) text += " : " + utf8_path(file_error->path1());
        // Operations on two files, such as a rename, carry both paths and read "source -> target".
        if (!file_error->path2().empty()) text += " -> " + utf8_path(file_error->path2());
        return text;
    }
    return exception_text(failure);
}

}  // namespace valmorine::builder
