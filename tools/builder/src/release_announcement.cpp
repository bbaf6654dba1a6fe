/*
 * Works on the announced manifest pair, keeping no state of its own: each call looks at the folder
 * afresh. Presence of the two names is settled first, then check_signed_manifest judges the
 * contents. The strict reader throws on a bad pair, while the reporting function collects problems
 * for its caller. Deciding that a pair must go is separate from removing it, so the caller can
 * report the cause.
 */
#include "release_announcement.h"

#include "block_maps.h"
#include "client_files.h"
#include "core/error.h"
#include "formats/limits.h"
#include "formats/signed_release.h"
#include "interrupted_switch.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_steps.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

fs::path document_of(const fs::path& publication) { return publication / std::string(announcement_names.document); }
fs::path signature_of(const fs::path& publication) { return publication / std::string(announcement_names.signature); }

// symlink_status does not follow links, so a link named next.rpm counts as absent even when it
// points to a regular file. With the error code, a missing file gives false instead of an
// exception.
bool present(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(file, error));
}

std::optional<Release> live_release(const fs::path& publication, std::string_view public_key) {
    std::vector<std::string> ignored;  // verify reports them
    return check_signed_manifest(publication / "manifest.rpm", publication / "manifest.sig", public_key, ignored);
}

}  // namespace

std::optional<Release> read_announcement(const fs::path& publication, std::string_view public_key) {
    if (!present(document_of(publication)) && !present(signature_of(publication))) return std::nullopt;
    std::vector<std::string> problems;
    const auto release = check_signed_manifest(document_of(publication), signature_of(publication), public_key, problems);
    // front() relies on check_signed_manifest adding at least one problem whenever it returns
    // nothing.
    if (!release) throw Error("Annonce invalide : " + problems.front());
    return release;
}

std::optional<std::string> announcement_to_withdraw(const fs::path& publication, std::string_view public_key) {
    // Tested first because a first staging stopped between its two switches also shows next.sig
    // without next.rpm, which would be taken below for a cut-off withdrawal.
    if (switch_interrupted(publication, announcement_names, public_key)) return std::nullopt;
    const bool document = present(document_of(publication));
    const bool signature = present(signature_of(publication));
    if (signature && !document) return "next.sig sans next.rpm (retrait ou mise en ligne interrompu)";
    if (!document || !signature) return std::nullopt;
    std::vector<std::string> ignored;
    const auto announced = check_signed_manifest(document_of(publication), signature_of(publication), public_key, ignored);
    const auto live = live_release(publication, public_key);
    // Without two verified manifests there is nothing to compare, so no cause is given. Announced
    // 8 over live 8 must go; announced 9 over live 8 stays.
    if (!announced || !live || announced->sequence > live->sequence) return std::nullopt;
    return "next.rpm (sequence " + std::to_string(announced->sequence) +
           ") n'est pas au-dessus de la publication en ligne (" + std::to_string(live->sequence) + ")";
}

void withdraw_announcement(const fs::path& publication) {
    std::error_code error;
    // remove returns false for a file already gone, so a second call after a cut-off goes on to
    // the signature.
    if (fs::remove(document_of(publication), error)) {
        sync_folder(publication);
        reach_step("announcement-document-removed");
    }
    if (fs::remove(signature_of(publication), error)) sync_folder(publication);
}

std::vector<std::string> announcement_problems(const fs::path& publication, std::string_view public_key,
                                               const std::optional<Release>& live) {
    std::vector<std::string> problems;
    const bool document = present(document_of(publication));
    const bool signature = present(signature_of(publication));
    if (!document && !signature) return problems;
    if (!document || !signature) {
        // A signature alone is reported with the unfinished runs, which repair settles.
        if (!signature) problems.push_back("next.rpm sans next.sig : recopier les deux, ou republier (release --stage)");
        return problems;
    }
    const auto announced = check_signed_manifest(document_of(publication), signature_of(publication), public_key, problems);
    if (!announced) return problems;
    // With no live release the comparison is skipped and the objects are still checked.
    if (live && announced->sequence <= live->sequence) return problems;  // reported with the unfinished runs
    for (const FileEntry& entry : announced->files) check_object(publication, entry, problems);
    check_block_maps(publication, announced->files, problems);
    return problems;
}

}  // namespace valmorine::builder
