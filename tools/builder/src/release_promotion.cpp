/*
 * Makes the announced pair the live one under a single lock. It repairs the folder, checks both
 * pairs and the announced objects, and only then writes copies, replaces the two live files and
 * cleans up. The text comes from the verified Release in memory, so what was checked is what goes
 * live.
 */
#include "release_promotion.h"

#include <string>
#include <vector>

#include "core/error.h"
#include "formats/limits.h"
#include "interrupted_switch.h"
#include "object_store.h"
#include "platform.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "publication_steps.h"
#include "release_announcement.h"
#include "release_history.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

Release promote_announcement(const fs::path& publication, std::string_view public_key, std::ostream& notes) {
    const PublicationLock lock(publication);
    // Runs before either pair is read. The two sequences are not compared below, so an
    // announcement that no longer passes the live release has to be settled here.
    for (const std::string& line : repair_publication(publication, public_key)) notes << line << "\n";
    std::vector<std::string> problems;
    const auto live = check_signed_manifest(publication / "manifest.rpm", publication / "manifest.sig", public_key,
                                            problems);
    if (!live) {
        throw Error("Publication en ligne : " + problems.front() + " ; lancer valmorine-builder verify sur " +
                    utf8_path(publication));
    }
    const auto announced = read_announcement(publication, public_key);
    if (!announced) {
        throw Error("Aucune annonce a mettre en ligne (next.rpm absent) : publier d'abord avec release --stage");
    }
    // read_announcement verifies the pair but not its objects; here they are checked for presence
    // and size.
    for (const FileEntry& entry : announced->files) {
        if (!object_in_place(publication / "objects", entry.sha256, entry.size)) {
            throw Error("Objet manquant : " + entry.sha256 + " (" + entry.path + ") ; rien n'est mis en ligne");
        }
    }
    const std::string signature = read_file(publication / "next.sig", signature_bytes);

    // The copies are taken from what was just verified, not read again.
    const fs::path document_next = publication / "manifest.rpm.next";
    const fs::path signature_next = publication / "manifest.sig.next";
    write_file_durable(document_next, announced->text);
    write_file_durable(signature_next, signature);
    lock.require_held();
    // Must come before the switch, which replaces the manifest.sig read here.
    record_release(publication, live->sequence, live->text, read_file(publication / "manifest.sig", signature_bytes));
    // Until the document follows, the new signature does not match the old manifest.
    replace_file(signature_next, publication / "manifest.sig");
    reach_step("signature-switched");
    replace_file(document_next, publication / "manifest.rpm");
    reach_step("document-switched");
    // Recorded once live, never before: the history is what players had, which rollback and
    // prune take the previous release from.
    record_release(publication, announced->sequence, announced->text, signature);
    // Last, because until then next.rpm equals the live release, a state announcement_to_withdraw
    // recognises after a stop.
    withdraw_announcement(publication);
    return *announced;
}

}  // namespace valmorine::builder
