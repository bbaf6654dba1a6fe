/*
 * Stores signed manifest pairs under their sequence number and reads them back, either to find an
 * earlier release or to decide which objects can go. A history pair counts as a release only if
 * verified_manifest accepts it, with the current key or the one it replaced. The search for the
 * previous release stops at the first match, while pruning first gathers the digests of everything
 * it keeps and only then removes the rest. Both scans find a pair by its ".rpm" file, which sets
 * the order in which pairs are written and removed.
 */
#include "release_history.h"

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "block_maps.h"
#include "core/error.h"
#include "formats/canonical_number.h"
#include "formats/manifest.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "interrupted_switch.h"
#include "live_patcher.h"
#include "platform.h"
#include "publication_check.h"
#include "publication_files.h"
#include "trust/hex.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

fs::path history_of(const fs::path& publication) { return publication / path_from_utf8(history_folder); }

// During a key change the live documents are still signed with the key replaced: without it,
// prune can read them with neither key.
std::string key_change_hint(const std::optional<std::string>& previous_key) {
    // Empty when the previous key was given, as the advice would then be pointless.
    return previous_key ? std::string()
                        : " ; apres un changement de cle, donner aussi --previous-public-key <ancienne cle>";
}

}  // namespace

// Tries the keys in order and reads both files again for each one. A missing file, a wrong
// signature and an invalid manifest all end the same way, so a caller that needs the reason must
// look elsewhere.
std::optional<Release> verified_manifest(const fs::path& text_file, const fs::path& signature_file,
                                         std::string_view public_key, const std::optional<std::string>& previous_key,
                                         bool* signed_with_previous) {
    // An absent previous_key becomes an empty optional, skipped below. The views point into the
    // caller's strings, which outlive the loop.
    for (const std::optional<std::string_view> key :
         {std::optional<std::string_view>(public_key), std::optional<std::string_view>(previous_key)}) {
        if (!key) continue;
        try {
            Release release = verify_signed_manifest(read_file(text_file, manifest_limit),
                                                     read_file(signature_file, signature_bytes), *key);
            // Written only on success: when nothing is returned, the caller's variable keeps its
            // earlier value.
            if (signed_with_previous != nullptr) *signed_with_previous = *key != public_key;
            return release;
        } catch (const std::exception&) {
            // Not this key's, or not a manifest: the next key, else nothing.
        }
    }
    return std::nullopt;
}

std::optional<Release> previous_release(const fs::path& publication, std::string_view public_key,
                                        const std::optional<std::string>& previous_key, std::uint64_t live_sequence,
                                        std::vector<std::string>& notes) {
    std::map<std::uint64_t, fs::path, std::greater<>> history;  // newest first
    std::error_code error;
    if (!fs::is_directory(history_of(publication), error)) return std::nullopt;
    for (const auto& entry : fs::directory_iterator(history_of(publication))) {
        if (entry.path().extension() != ".rpm") continue;
        try {
            // Keyed by number, not by file name, so that 10 ranks above 9. With 6, 7 and 10
            // recorded and 10 live, 10 is skipped, 7 is tried first and 6 only if 7 does not
            // verify.
            history[parse_canonical_number(utf8_path(entry.path().stem()), max_sequence)] = entry.path();
        } catch (const Error&) {
            // Not a recorded release: prune names it.
        }
    }
    for (const auto& [sequence, file] : history) {
        if (sequence >= live_sequence) continue;
        fs::path signature = file;
        signature.replace_extension(".sig");
        if (auto release = verified_manifest(file, signature, public_key, previous_key)) return release;
        notes.push_back("Manifeste d'historique non signe par cette cle, ignore : releases/" +
                        std::to_string(sequence) + ".rpm");
    }
    return std::nullopt;
}

void record_release(const fs::path& publication, std::uint64_t sequence, std::string_view text,
                    std::string_view signature) {
    const fs::path folder = history_of(publication);
    fs::create_directories(folder);
    const std::string name = std::to_string(sequence);
    // The signature goes first: a stop between the two writes leaves a lone ".sig", which the
    // scans for ".rpm" files pass over, instead of a manifest that cannot be verified.
    write_file_durable(folder / path_from_utf8(name + ".sig"), signature);
    write_file_durable(folder / path_from_utf8(name + ".rpm"), text);
}

// Builds the set of digests still needed from the live release, the staged one, the kept history
// and the live patcher, then removes what is not in it. The refusals thrown here all come before
// the first removal, so a source that cannot be read stops the run while every object is still
// there.
PruneReport prune_publication(const fs::path& publication, std::string_view public_key, bool dry_run,
                              const std::optional<std::string>& previous_key, std::size_t keep_releases) {
    PruneReport report;
    if (!unfinished_run_problems(publication, public_key).empty()) {
        throw Error("Publication inachevee dans " + utf8_path(publication) +
                    " : lancer d'abord valmorine-builder repair (rien n'est supprime)");
    }
    const std::optional<Release> live =
        verified_manifest(publication / "manifest.rpm", publication / "manifest.sig", public_key, previous_key);
    if (!live) {
        throw Error(
            "manifest.rpm ne verifie pas avec cette cle : lancer valmorine-builder verify (rien n'est supprime)" +
            key_change_hint(previous_key));
    }
    // Holds digests, which are also the file names under objects, so the removal loop can test a
    // name directly. Files with the same content share one entry.
    std::set<std::string> needed;
    for (const FileEntry& file : live->files) needed.insert(file.sha256);
    report.kept_releases.push_back(std::to_string(live->sequence) + " (en ligne)");
    // A staged release goes live by a rename: every object it names must still be there then.
    if (fs::exists(publication / path_from_utf8(staged_manifest))) {
        const std::optional<Release> staged =
            verified_manifest(publication / path_from_utf8(staged_manifest),
                              publication / path_from_utf8(staged_signature), public_key, previous_key);
        if (!staged) {
            throw Error(std::string(staged_manifest) +
                        " ne verifie pas avec cette cle : la publication en attente "
                        "perdrait ses objets (rien n'est supprime)");
        }
        for (const FileEntry& file : staged->files) needed.insert(file.sha256);
        report.kept_releases.push_back(std::to_string(staged->sequence) + " (en attente, " +
                                       std::string(staged_manifest) + ")");
    }

    // The newest recorded release below the live one is the previous release: patchers that
    // fetched its manifest a moment ago are still downloading its objects.
    std::map<std::uint64_t, fs::path> history;
    std::error_code error;
    if (fs::is_directory(history_of(publication), error)) {
        for (const auto& entry : fs::directory_iterator(history_of(publication))) {
            if (entry.path().extension() != ".rpm") continue;
            try {
                const std::string stem = utf8_path(entry.path().stem());
                history[parse_canonical_number(stem, max_sequence)] = entry.path();
            } catch (const Error&) {
                // Unlike previous_release, which skips such names silently, this tells the
                // operator about them; the file itself is left in place.
                report.notes.push_back("Ignore dans releases : " + utf8_path(entry.path().filename()));
            }
        }
    }
    // The newest recorded releases below the live one, as many as asked, each verified.
    std::optional<std::uint64_t> oldest_kept;
    // Starts at 1 for the live release, so keep_releases 0 and 1 both keep that one alone. With 3,
    // live 9 and 5, 6, 8 and 9 recorded, 9 is skipped, 8 and 6 are kept, and oldest_kept ends at
    // 6.
    std::size_t kept = 1;
    for (auto it = history.rbegin(); it != history.rend() && kept < keep_releases; ++it) {
        if (it->first >= live->sequence) continue;
        fs::path signature = it->second;
        signature.replace_extension(".sig");
        // Only a verified release raises the count; after one that fails, the search goes on to
        // older ones.
        if (const auto release = verified_manifest(it->second, signature, public_key, previous_key)) {
            for (const FileEntry& file : release->files) needed.insert(file.sha256);
            oldest_kept = it->first;
            report.kept_releases.push_back(std::to_string(it->first) + (kept == 1 ? " (precedente)" : ""));
            ++kept;
            continue;
        }
        report.notes.push_back(
            "Manifeste d'historique non signe par cette cle (ni --previous-public-key), ignore : releases/" +
            std::to_string(it->first) + ".rpm");
    }
    if (keep_releases > 1 && !oldest_kept) {
        report.notes.push_back(
            "Publication precedente inconnue (aucun manifeste dans releases/ sous la sequence en ligne) : "
            "seuls les objets de la publication en ligne sont gardes");
    } else if (kept < keep_releases) {
        report.notes.push_back("--keep " + std::to_string(keep_releases) + " : seules " + std::to_string(kept) +
                               " publications sont connues dans releases/, toutes gardees");
    }
    try {
        // The live patcher's file is stored as an object too. If reading it throws, its digest is
        // unknown and the prune must stop; if there is no patcher, nothing is added.
        if (const auto self = read_live_patcher(publication, public_key, previous_key, "--public-key")) {
            needed.insert(self->descriptor.file.sha256);
        }
    } catch (const std::exception& failure) {
        throw Error(std::string("self.rpm : ") + failure.what() + " (rien n'est supprime)" +
                    key_change_hint(previous_key));
    }

    for (const auto& entry : fs::directory_iterator(publication / "objects")) {
        const std::string name = utf8_path(entry.path().filename());
        // symlink_status keeps links and folders out of the removal, whatever their names.
        if (needed.count(name) != 0 || !fs::is_regular_file(entry.symlink_status())) continue;
        // The size is taken before the removal, and the counts grow in a dry run as well.
        report.removed_bytes += entry.file_size();
        ++report.removed_objects;
        report.removed_names.push_back("objects/" + name);
        if (!dry_run) fs::remove(entry.path());
    }
    report.removed_bytes += prune_block_maps(publication, needed, dry_run);
    for (const auto& [sequence, file] : history) {
        // Releases above the live one are kept: one may be staged to go live next.
        if (sequence >= live->sequence || (oldest_kept && sequence >= *oldest_kept)) continue;
        ++report.removed_history;
        report.removed_names.push_back("releases/" + std::to_string(sequence) + ".rpm");
        if (!dry_run) {
            fs::path signature = file;
            signature.replace_extension(".sig");
            // The manifest goes first, the reverse of record_release: a stop here leaves only a
            // ".sig", which later scans ignore.
            fs::remove(file);
            fs::remove(signature);
        }
    }
    return report;
}

}  // namespace valmorine::builder
