/*
 * Checks a launcher text line by line, then either describes or carries out its publication. The
 * dry run and the real publication both start with checked_content, so they apply the same checks
 * to the text. Only the real one takes the publication lock and writes, first to launcher.txt.next
 * and then by replacing the live file.
 */
#include "content_publication.h"

#include "core/error.h"
#include "formats/launcher_content.h"
#include "formats/limits.h"
#include "formats/url_policy.h"
#include "platform.h"
#include "publication_files.h"
#include "publication_lock.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

// A failed size or first-line check returns at once with that single problem. Past both, the loop
// goes through the lines the reader returned, so one call can report several problems.
std::vector<std::string> launcher_content_problems(std::string_view text) {
    std::vector<std::string> problems;
    if (text.size() > launcher_content_limit) {
        problems.push_back("launcher.txt : plus de " + std::to_string(launcher_content_limit) + " octets");
        return problems;
    }
    // The patcher's own reading, with its URL policy for the community link.
    const LauncherReading reading =
        read_launcher_content(text, [](std::string_view url) { approved_origin(url, OriginMode::https_only); });
    if (!reading.recognised) {
        problems.push_back("launcher.txt : premiere ligne attendue VALMORINE-CONTENT<TAB>1 (fins de ligne LF)");
        return problems;
    }
    for (const ContentLine& line : reading.lines) {
        const std::string where = "launcher.txt ligne " + std::to_string(line.number) + " : ";
        switch (line.kind) {
            case ContentLineKind::applied:
            case ContentLineKind::blank: break;
            case ContentLineKind::no_tab: problems.push_back(where + "TAB attendu entre cle et valeur"); break;
            case ContentLineKind::bad_value:
                problems.push_back(where + "valeur vide, de plus de " + std::to_string(launcher_value_limit) +
                                   " octets ou avec un caractere de controle");
                break;
            case ContentLineKind::unknown_key: problems.push_back(where + "cle inconnue"); break;
            case ContentLineKind::invalid_utf8:
            case ContentLineKind::refused_link:
                // The patcher stops reading here, with this message.
                try {
                    // The reader keeps its refusal as an exception pointer; rethrowing it gives
                    // access to the message. reading.stop must not be null for these two kinds, as
                    // std::rethrow_exception requires.
                    std::rethrow_exception(reading.stop);
                } catch (const std::exception& failure) {
                    problems.push_back(where + exception_text(failure));
                }
                break;
        }
    }
    return problems;
}

namespace {

// The file's text, refused as the patcher would skip any of its lines.
std::string checked_content(const fs::path& file) {
    // The bound is one byte above the limit, so that a file just over it can reach the size check
    // and get its message.
    std::string text = read_file(file, launcher_content_limit + 1);
    const std::vector<std::string> problems = launcher_content_problems(text);
    if (!problems.empty()) throw Error(problems.front());
    return text;
}

}  // namespace

std::string planned_content(const fs::path& file, const fs::path& publication) {
    const std::string text = checked_content(file);
    const fs::path live = publication / "launcher.txt";
    std::error_code error;
    std::string change = "launcher.txt serait publie (" + std::to_string(text.size()) + " octets ; aucun en ligne)";
    // With the error code, a live file that cannot be examined counts as absent instead of
    // throwing.
    if (fs::is_regular_file(live, error)) {
        const std::string published = read_file(live, launcher_content_limit + 1);
        change = published == text ? "launcher.txt identique a celui en ligne : rien ne changerait"
                                   : "launcher.txt serait remplace (" + std::to_string(published.size()) +
                                         " octets en ligne, " + std::to_string(text.size()) + " octets nouveaux)";
    }
    return "Essai (--dry-run), rien n'a ete ecrit. " + change + "\n";
}

void publish_content(const fs::path& file, const fs::path& publication) {
    const std::string text = checked_content(file);
    const PublicationLock lock(publication);
    const fs::path next = publication / "launcher.txt.next";
    try {
        write_file_durable(next, text);
        // Checked after the write and right before the switch: if this throws, launcher.txt is
        // untouched and the handler removes the ".next" file.
        lock.require_held();
        replace_file(next, publication / "launcher.txt");
    } catch (const std::exception&) {
        std::error_code ignored;
        // The error code keeps a failed removal from replacing the exception rethrown below.
        fs::remove(next, ignored);
        throw;
    }
}
}  // namespace valmorine::builder
