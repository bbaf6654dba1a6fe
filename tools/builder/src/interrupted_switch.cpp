/*
 * Finds what a stopped publication left behind, and either reports it or repairs it. A signed pair
 * is completable when its signature is in place while its document still waits as a ".next" file
 * that this signature verifies. The report and the repair go through the same three steps in the
 * same order: completable pairs, an announcement to withdraw, then the other ".next" files. A
 * pending document that fails the test falls into the last group, which the repair deletes, so
 * switch_interrupted decides between finishing and discarding.
 */
#include "interrupted_switch.h"

#include <algorithm>

#include "client_files.h"
#include "formats/manifest.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "object_store.h"
#include "publication_files.h"
#include "release_announcement.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

fs::path named(const fs::path& publication, std::string_view name) { return publication / path_from_utf8(name); }

fs::path next_of(const fs::path& publication, std::string_view name) {
    return publication / path_from_utf8(std::string(name) + ".next");
}

// The ".next" files directly in the publication folder and in objects/.
std::vector<fs::path> leftovers(const fs::path& publication) {
    std::vector<fs::path> found = unfinished_files(publication);
    for (const fs::path& object : unfinished_files(publication / "objects")) found.push_back(object);
    return found;
}

std::string repair_command(const fs::path& publication) {
    return "valmorine-builder repair --publication " + utf8_path(publication) + " --public-key-file FICHIER";
}

}  // namespace

// True only for the state between the two renames: the document's ".next" is there, the
// signature's is gone, and the signature in place verifies the pending document. symlink_status
// does not follow links, so a symbolic link in either place is not accepted as a regular file.
bool switch_interrupted(const fs::path& publication, SignedPairNames names, std::string_view public_key) {
    const fs::path document_next = next_of(publication, names.document);
    const fs::path signature = named(publication, names.signature);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(document_next, error)) ||
        fs::exists(next_of(publication, names.signature), error) ||
        !fs::is_regular_file(fs::symlink_status(signature, error))) {
        return false;
    }
    try {
        const std::uint64_t limit = names.document == self_names.document ? self_descriptor_limit : manifest_limit;
        // The pending document is checked against the signature already in place. A ".next" file
        // from another run, or one cut short, does not verify and is treated as a leftover.
        return verify_signature(read_file(document_next, limit), read_file(signature, 64), public_key);
    } catch (const std::exception&) {
        return false;  // unreadable or too large: not a document this tool signed
    }
}

// Changes nothing in the folder; an empty list means that none of the three steps found anything.
std::vector<std::string> unfinished_run_problems(const fs::path& publication, std::string_view public_key) {
    std::vector<std::string> problems;
    std::vector<fs::path> completable;
    for (const SignedPairNames names : {manifest_names, self_names, announcement_names}) {
        if (switch_interrupted(publication, names, public_key)) {
            completable.push_back(next_of(publication, names.document));
            problems.push_back("Publication interrompue entre " + std::string(names.signature) + " et " +
                               std::string(names.document) + " : les patchers refusent cette paire ; lancer " +
                               repair_command(publication));
        }
    }
    if (const auto cause = announcement_to_withdraw(publication, public_key)) {
        problems.push_back("Annonce a retirer : " + *cause + " ; lancer " + repair_command(publication));
    }
    for (const fs::path& file : leftovers(publication)) {
        // A completable document is also a ".next" file. Without this test it would be listed a
        // second time, as something to be removed, although the repair finishes it.
        if (std::find(completable.begin(), completable.end(), file) != completable.end()) continue;
        problems.push_back("Publication inachevee : " + utf8_path(file.lexically_relative(publication)) +
                           " (reste d'une execution interrompue ; la prochaine publication ou " +
                           repair_command(publication) + " le retire)");
    }
    return problems;
}

// Each entry is added after its action succeeded. An exception stops the repair and loses the
// list, but the steps already done stay done, and a new run works from the folder as it then
// stands.
std::vector<std::string> repair_publication(const fs::path& publication, std::string_view public_key, bool dry_run) {
    std::vector<std::string> done;
    std::vector<fs::path> completed;
    for (const SignedPairNames names : {manifest_names, self_names, announcement_names}) {
        if (switch_interrupted(publication, names, public_key)) {
            completed.push_back(next_of(publication, names.document));
            if (!dry_run) {
                // Renaming the document completes the pair, since its signature is already in
                // place. It must come before the leftovers are listed below, which would otherwise
                // include this document.
                rename_file(next_of(publication, names.document), named(publication, names.document));
                sync_folder(publication);
            }
            done.push_back(std::string(dry_run ? "A terminer" : "Publication interrompue terminee") + " : " +
                           std::string(names.document) + (dry_run ? " serait remplace" : " remplace") +
                           ", il correspond a " + std::string(names.signature));
        }
    }
    // In a real run this looks at the folder after the pairs were completed; in a dry run nothing
    // was renamed, so it looks at the unfinished state.
    if (const auto cause = announcement_to_withdraw(publication, public_key)) {
        if (!dry_run) withdraw_announcement(publication);
        done.push_back(std::string(dry_run ? "A retirer, annonce : " : "Annonce retiree : ") + *cause);
    }
    for (const fs::path& file : leftovers(publication)) {
        // A dry run leaves the completable document in place: it is renamed, not removed.
        if (std::find(completed.begin(), completed.end(), file) != completed.end()) continue;
        // This overload throws when the removal fails, so a file that could not be removed is not
        // reported as removed.
        if (!dry_run) fs::remove(file);
        done.push_back(std::string(dry_run ? "A retirer, reste d'une execution interrompue : "
                                           : "Reste d'une execution interrompue retire : ") +
                       utf8_path(file.lexically_relative(publication)));
    }
    return done;
}

}  // namespace valmorine::builder
