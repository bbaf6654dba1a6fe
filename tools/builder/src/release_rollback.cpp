/*
 * Brings the predecessor of the live release back as a new release with a higher sequence. One
 * lock is held from the first read to the final switch, so the live release that the sequence and
 * deletions are based on cannot be replaced midway by another holder of that lock. An interrupted
 * switch is repaired before anything is read, and the rebuilt manifest goes live only after its
 * objects and block maps are in place.
 */
#include "release_rollback.h"

#include <algorithm>
#include <vector>

#include "block_maps.h"
#include "client_walk.h"
#include "core/error.h"
#include "formats/limits.h"
#include "interrupted_switch.h"
#include "key_file.h"
#include "object_store.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "release_announcement.h"
#include "release_deletions.h"
#include "release_history.h"
#include "release_publication.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

std::string rollback_label(const std::string& previous_label) {
    // The suffix takes 7 of the 64 characters, so a label of 60 keeps its first 57. Labels of 57
    // or fewer stay whole.
    constexpr std::string_view suffix = "-retour";
    constexpr std::size_t longest = 64;
    return previous_label.substr(0, longest - suffix.size()) + std::string(suffix);
}

Release roll_back_release(const RollbackRequest& request, const KeyPair& key, std::ostream& notes) {
    const PublicationLock lock(request.publication);
    const std::string public_key = public_key_text(key);
    for (const std::string& line : repair_publication(request.publication, public_key)) notes << line << "\n";
    const std::optional<Release> live = published_release(request.publication, key);
    if (!live) throw Error("Aucune publication en ligne dans " + utf8_path(request.publication));
    std::vector<std::string> history_notes;
    const std::optional<Release> previous =
        previous_release(request.publication, public_key, std::nullopt, live->sequence, history_notes);
    for (const std::string& note : history_notes) notes << note << "\n";
    if (!previous) {
        throw Error("Publication precedente inconnue : aucun manifeste signe par cette cle dans releases/ sous la "
                    "sequence en ligne " +
                    std::to_string(live->sequence) + " ; republier l'ancien client avec valmorine-builder release");
    }

    // The default is one above the higher of the two: live 12 and announced 14 give 15. A
    // requested sequence replaces that default but must still pass the check below.
    std::uint64_t sequence = live->sequence;
    if (const auto announced = read_announcement(request.publication, public_key)) {
        sequence = std::max(sequence, announced->sequence);
    }
    if (sequence == max_sequence) throw Error("Plus aucune sequence disponible apres " + std::to_string(sequence));
    sequence = request.sequence.value_or(sequence + 1);
    require_greater_sequence(request.publication, sequence, live, key);

    std::vector<SourceFile> files;
    // One missing object stops the rollback before the manifest is touched, so the live release
    // stays online.
    for (const FileEntry& entry : previous->files) {
        if (!object_in_place(request.publication / "objects", entry.sha256, entry.size)) {
            throw Error("Objet manquant : " + entry.sha256 + " (" + entry.path +
                        ") ; la publication precedente ne peut pas etre remise en ligne");
        }
        files.push_back({entry.path, entry.size, entry.sha256});
    }
    Release release;
    release.sequence = sequence;
    release.min_patcher_version = previous->min_patcher_version;
    release.release_id = previous->release_id;
    release.label = request.label.value_or(rollback_label(previous->label));
    release.files = previous->files;
    // Deletions are worked out afresh, not copied from the previous manifest, because clients now
    // hold the live release's files.
    release.deletes = computed_deletes(files, live, notes);
    try {
        // The round trip through the text form applies the parser's rules to the assembled release
        // before it is signed.
        release = parse_manifest(manifest_text(release));
    } catch (const Error& failure) {
        throw Error(std::string(failure.what()) + " : publication de retour " + std::to_string(sequence));
    }
    publish_block_maps(request.publication, release.files);
    put_release_live(request.publication, lock, release, live, key, notes);
    return release;
}

}  // namespace valmorine::builder
