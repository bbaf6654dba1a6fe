#include "release_history.h"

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
#include "release_announcement.h"
#include "trust/hex.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

fs::path history_of(const fs::path& publication) { return publication / path_from_utf8(history_folder); }

// A signed manifest pair that verifies with the key (or, after a key change, with the key it
// replaced), or nothing.
std::optional<Release> signed_release(const fs::path& text_file, const fs::path& signature_file,
                                      std::string_view public_key, const std::optional<std::string>& previous_key) {
    for (const std::optional<std::string_view> key :
         {std::optional<std::string_view>(public_key), std::optional<std::string_view>(previous_key)}) {
        if (!key) continue;
        try {
            return verify_signed_manifest(read_file(text_file, manifest_limit),
                                          read_file(signature_file, signature_bytes), *key);
        } catch (const std::exception&) {
            // Not this key's, or not a manifest: the next key, else nothing.
        }
    }
    return std::nullopt;
}

// Every "<sequence>.rpm" of the history by sequence; other names are noted and passed over.
std::map<std::uint64_t, fs::path> recorded_releases(const fs::path& publication, std::vector<std::string>& notes) {
    std::map<std::uint64_t, fs::path> history;
    std::error_code error;
    if (!fs::is_directory(history_of(publication), error)) return history;
    for (const auto& entry : fs::directory_iterator(history_of(publication))) {
        if (entry.path().extension() != ".rpm") continue;
        try {
            const std::string stem = utf8_path(entry.path().stem());
            history[parse_canonical_number(stem, max_sequence)] = entry.path();
        } catch (const Error&) {
            notes.push_back("Ignore dans releases : " + utf8_path(entry.path().filename()));
        }
    }
    return history;
}

}  // namespace

std::optional<Release> previous_release(const fs::path& publication, std::string_view public_key,
                                        const std::optional<std::string>& previous_key, std::uint64_t live_sequence,
                                        std::vector<std::string>& notes) {
    std::vector<std::string> ignored;  // the names prune notes once
    const std::map<std::uint64_t, fs::path> history = recorded_releases(publication, ignored);
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->first >= live_sequence) continue;
        fs::path signature = it->second;
        signature.replace_extension(".sig");
        if (auto release = signed_release(it->second, signature, public_key, previous_key)) return release;
        notes.push_back(
            "Manifeste d'historique non signe par cette cle (ni --previous-public-key), ignore : releases/" +
            std::to_string(it->first) + ".rpm");
    }
    return std::nullopt;
}

void record_release(const fs::path& publication, std::uint64_t sequence, std::string_view text,
                    std::string_view signature) {
    const fs::path folder = history_of(publication);
    fs::create_directories(folder);
    const std::string name = std::to_string(sequence);
    write_file_durable(folder / path_from_utf8(name + ".sig"), signature);
    write_file_durable(folder / path_from_utf8(name + ".rpm"), text);
}

PruneReport prune_publication(const fs::path& publication, std::string_view public_key, bool dry_run,
                              const std::optional<std::string>& previous_key) {
    PruneReport report;
    if (!unfinished_run_problems(publication, public_key).empty()) {
        throw Error("Publication inachevee dans " + utf8_path(publication) +
                    " : lancer d'abord valmorine-builder repair (rien n'est supprime)");
    }
    const std::optional<Release> live =
        signed_release(publication / "manifest.rpm", publication / "manifest.sig", public_key, previous_key);
    if (!live) {
        throw Error(
            "manifest.rpm ne verifie pas avec cette cle : lancer valmorine-builder verify (rien n'est supprime)");
    }
    std::set<std::string> needed;
    for (const FileEntry& file : live->files) needed.insert(file.sha256);
    report.kept_releases.push_back(std::to_string(live->sequence) + " (en ligne)");

    // The newest recorded release below the live one is the previous release: patchers that
    // fetched its manifest a moment ago are still downloading its objects.
    const std::map<std::uint64_t, fs::path> history = recorded_releases(publication, report.notes);
    std::optional<std::uint64_t> previous;
    if (const auto release = previous_release(publication, public_key, previous_key, live->sequence, report.notes)) {
        for (const FileEntry& file : release->files) needed.insert(file.sha256);
        previous = release->sequence;
        report.kept_releases.push_back(std::to_string(release->sequence) + " (precedente)");
    }
    // The announced release is about to go live: test-channel and preloading patchers fetch its
    // objects already.
    try {
        if (const auto announced = read_announcement(publication, public_key)) {
            for (const FileEntry& file : announced->files) needed.insert(file.sha256);
            report.kept_releases.push_back(std::to_string(announced->sequence) + " (annoncee)");
        }
    } catch (const std::exception& failure) {
        throw Error(std::string(failure.what()) + " (rien n'est supprime)");
    }
    if (!previous) {
        report.notes.push_back(
            "Publication precedente inconnue (aucun manifeste dans releases/ sous la sequence en ligne) : "
            "seuls les objets de la publication en ligne sont gardes");
    }
    try {
        if (const auto self = read_live_patcher(publication, public_key, previous_key, "--public-key")) {
            needed.insert(self->descriptor.file.sha256);
        }
    } catch (const std::exception& failure) {
        throw Error(std::string("self.rpm : ") + failure.what() + " (rien n'est supprime)");
    }

    for (const auto& entry : fs::directory_iterator(publication / "objects")) {
        const std::string name = utf8_path(entry.path().filename());
        if (needed.count(name) != 0 || !fs::is_regular_file(entry.symlink_status())) continue;
        report.removed_bytes += entry.file_size();
        ++report.removed_objects;
        if (!dry_run) fs::remove(entry.path());
    }
    report.removed_bytes += prune_block_maps(publication, needed, dry_run);
    for (const auto& [sequence, file] : history) {
        if (sequence == live->sequence || (previous && sequence >= *previous)) continue;
        ++report.removed_history;
        if (!dry_run) {
            fs::path signature = file;
            signature.replace_extension(".sig");
            fs::remove(file);
            fs::remove(signature);
        }
    }
    return report;
}

}  // namespace valmorine::builder
