/*
 * Turns a publication folder into a PublicationStatus, then into text for a screen or a JSON
 * object for scripts. read_status does all the file reading: a document that cannot be verified
 * leaves a problem text in the struct, so the other parts can still be shown. status_text and
 * status_json work from the filled struct alone and open no file. They rely on read_status having
 * set either live or live_problem, and both take the list of documents still signed with the
 * replaced key from signed_with_previous_key.
 */
#include "publication_status.h"

#include <chrono>
#include <cstdio>

#include "formats/limits.h"
#include "formats/manifest.h"
#include "formats/startup_set.h"
#include "interrupted_switch.h"
#include "json_text.h"
#include "live_patcher.h"
#include "patcher_image.h"
#include "publication_files.h"
#include "release_history.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// A file time as UTC, to the second, in ISO 8601.
std::string utc_date(const fs::path& file) {
    // The error code keeps an unreadable file time from throwing. The date is then an empty string
    // and the rest of the release is still shown.
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (error) return "";
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before being split. Rounding down, not toward zero, keeps times before 1970 on the right
    // second and day.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    const auto days = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(days);
    // What remains after removing whole days is the time since midnight: 10275 seconds give
    // 02:51:15.
    const std::chrono::hh_mm_ss time(seconds - days);
    // A date with a four-digit year takes 20 characters and the terminating zero, which fits.
    // snprintf would cut a longer one instead of writing past the end.
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

ReleaseStatus release_status(const Release& release, const fs::path& file, bool signed_with_previous) {
    ReleaseStatus status;
    status.sequence = release.sequence;
    status.release_id = release.release_id;
    status.label = release.label;
    // The date comes from the manifest file on disk, not from its signed contents, so a copy that
    // does not preserve file times changes it.
    status.date = utc_date(file);
    status.min_patcher_version = release.min_patcher_version;
    status.files = release.files.size();
    // Sizes are added per listed file. Two paths with the same content count twice here although
    // they share one object, so this total can exceed the bytes of the objects folder.
    for (const FileEntry& entry : release.files) status.bytes += entry.size;
    status.deletes = release.deletes.size();
    status.missing_startup_files = missing_startup_files(release);
    status.signed_with_previous_key = signed_with_previous;
    return status;
}

// One signed manifest pair of the folder, or the reason it cannot be read.
void read_release(const fs::path& publication, std::string_view document, std::string_view signature,
                  const std::string& public_key, const std::optional<std::string>& previous_key,
                  std::optional<ReleaseStatus>& status, std::optional<std::string>& problem) {
    const fs::path text_file = publication / path_from_utf8(document);
    // An absent document leaves both outputs untouched. The caller can thus tell three cases
    // apart: status set, problem set, or neither because there is no such file.
    if (!fs::exists(text_file)) return;
    // verified_manifest reports through this flag which of the two keys matched. It starts as
    // false, the value for the current key.
    bool with_previous = false;
    const std::optional<Release> release =
        verified_manifest(text_file, publication / path_from_utf8(signature), public_key, previous_key, &with_previous);
    if (release) {
        status = release_status(*release, text_file, with_previous);
    } else {
        problem = std::string(document) + " et " + std::string(signature) +
                  " ne verifient pas avec cette cle (valmorine-builder verify dit pourquoi)";
    }
}

StoreStatus store_status(const fs::path& folder) {
    StoreStatus store;
    std::error_code error;
    // A folder that does not exist gives a count and a size of zero, not an error.
    if (!fs::is_directory(folder, error)) return store;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Links are not followed, so links and subfolders are left out of both the count and the
        // total size. The walk does not descend into subfolders.
        if (!fs::is_regular_file(entry.symlink_status())) continue;
        ++store.count;
        store.bytes += entry.file_size();
    }
    return store;
}

// 16 of the 64 digits are enough for a person to compare on screen; the JSON output carries the
// full fingerprint.
std::string short_key(const std::string& fingerprint) { return fingerprint.substr(0, 16); }

std::string release_line(const ReleaseStatus& release) {
    std::string line = "publication " + std::to_string(release.sequence) + " (" + release.release_id + ", " +
                       release.label + "), ecrite le " + release.date + ", " + std::to_string(release.files) +
                       " fichiers, " + std::to_string(release.bytes) + " octets, " + std::to_string(release.deletes) +
                       " suppressions, patcher minimum " + std::to_string(release.min_patcher_version);
    if (release.signed_with_previous_key) line += ", signee avec l'ancienne cle";
    // The second line is indented to the column where status_text starts its values, so it must
    // change along with the width of those labels.
    line += "\n                 ";
    if (release.missing_startup_files.empty()) return line + "jouable (fichiers de demarrage presents)";
    line += "INJOUABLE, fichiers de demarrage absents :";
    for (const std::string& path : release.missing_startup_files) line += " " + path;
    return line;
}

std::string release_json(const std::optional<ReleaseStatus>& release) {
    if (!release) return "null";
    // Numbers are written bare and texts go through json_string. The sequence has 64 bits, so a
    // reader that stores numbers as doubles loses precision above 2^53.
    return "{\"sequence\":" + std::to_string(release->sequence) +
           ",\"release_id\":" + json_string(release->release_id) + ",\"label\":" + json_string(release->label) +
           ",\"date\":" + json_string(release->date) +
           ",\"min_patcher_version\":" + std::to_string(release->min_patcher_version) +
           ",\"files\":" + std::to_string(release->files) + ",\"bytes\":" + std::to_string(release->bytes) +
           ",\"deletes\":" + std::to_string(release->deletes) +
           ",\"playable\":" + json_bool(release->missing_startup_files.empty()) +
           ",\"missing_startup_files\":" + json_strings(release->missing_startup_files) +
           ",\"signed_with_previous_key\":" + json_bool(release->signed_with_previous_key) + "}";
}

std::string store_json(const StoreStatus& store) {
    return "{\"count\":" + std::to_string(store.count) + ",\"bytes\":" + std::to_string(store.bytes) + "}";
}

}  // namespace

std::vector<std::string> signed_with_previous_key(const PublicationStatus& status) {
    std::vector<std::string> names;
    // Each test looks at the optional before its flag, so a document that is absent or failed to
    // verify is not listed. The order is fixed: live manifest, patcher descriptor, staged
    // manifest.
    if (status.live && status.live->signed_with_previous_key) names.emplace_back("manifest.rpm");
    if (status.patcher && status.patcher->signed_with_previous_key) names.emplace_back("self.rpm");
    if (status.staged && status.staged->signed_with_previous_key) names.emplace_back(staged_manifest);
    return names;
}

// The key is decoded first, so the hash covers its 64 bytes and not the 128 characters of its
// text. Hashing the text would give another fingerprint, and the comparison with the key a patcher
// trusts depends on both sides coming from this function.
std::string key_fingerprint(const std::string& public_key) { return sha256_hex(hex_decode(public_key)); }

PublicationStatus read_status(const fs::path& publication, const std::string& public_key,
                              const std::optional<std::string>& previous_key) {
    PublicationStatus status;
    status.publication = utf8_path(publication);
    status.key_fingerprint = key_fingerprint(public_key);
    if (previous_key) status.previous_key_fingerprint = key_fingerprint(*previous_key);
    read_release(publication, manifest_names.document, manifest_names.signature, public_key, previous_key, status.live,
                 status.live_problem);
    // A folder without a live manifest is given a problem text here, so that exactly one of live
    // and live_problem is set. status_text dereferences live_problem on the strength of that.
    if (!status.live && !status.live_problem) status.live_problem = "aucune publication (manifest.rpm absent)";
    // For the staged pair, having neither a status nor a problem is a normal result: nothing is
    // waiting to go live.
    read_release(publication, staged_manifest, staged_signature, public_key, previous_key, status.staged,
                 status.staged_problem);
    // A descriptor that fails to verify becomes patcher_problem, and the stores and unfinished
    // runs are still read afterwards.
    try {
        if (const auto live = read_live_patcher(publication, public_key, previous_key, "--public-key")) {
            PatcherStatus patcher;
            patcher.version = live->descriptor.version;
            patcher.min_version = live->descriptor.min_version;
            patcher.size = live->descriptor.file.size;
            patcher.sha256 = live->descriptor.file.sha256;
            patcher.signed_with_previous_key = live->signed_with_previous_key;
            // This inner handler keeps a failure on the executable apart from one on the
            // descriptor: the version, size and hash already copied remain valid, and only the
            // trusted key stays unknown.
            try {
                const fs::path object = publication / "objects" / patcher.sha256;
                // The signed size is the read limit, so an object larger than its descriptor
                // states is refused. The hash is not compared here; check_object does that for the
                // verify command.
                patcher.trusted_key_fingerprint =
                    key_fingerprint(read_patcher_image(read_file(object, patcher.size), "self.rpm").trusted_key);
            } catch (const std::exception&) {
                // The object is missing or not a patcher image: verify names it.
            }
            // The assignment comes after the inner handler, so the patcher is recorded whether or
            // not its trusted key could be read.
            status.patcher = patcher;
        }
    } catch (const std::exception& failure) {
        status.patcher_problem = std::string("self.rpm : ") + failure.what();
    }
    status.objects = store_status(publication / "objects");
    status.blocks = store_status(publication / "blocks");
    // verify_publication starts from the same call, which keeps the two commands in agreement on
    // what a stopped run left behind.
    status.unfinished = unfinished_run_problems(publication, public_key);
    return status;
}

std::string status_text(const PublicationStatus& status) {
    std::string text = "Publication " + status.publication + "\n";
    text += "  Cle          : empreinte SHA-256 " + status.key_fingerprint + "\n";
    if (status.previous_key_fingerprint) {
        const std::vector<std::string> signs = signed_with_previous_key(status);
        text += "  Ancienne cle : empreinte SHA-256 " + *status.previous_key_fingerprint;
        // An empty list means that none of the documents read here still depends on the old key.
        // Documents that failed to verify are not counted in it; their problem texts appear
        // further down.
        if (signs.empty()) {
            text += " (plus rien n'est signe avec elle : --previous-public-key n'est plus necessaire ici)\n";
        } else {
            text += " (acceptee, signe encore :";
            for (const std::string& name : signs) text += " " + name;
            text += ")\n";
        }
    }
    // This needs live or live_problem to be set, as read_status ensures. A status built by hand
    // with neither would dereference an empty optional.
    text += "  En ligne     : " + (status.live ? release_line(*status.live) : *status.live_problem) + "\n";
    text += "  Patcher      : ";
    if (status.patcher) {
        const PatcherStatus& patcher = *status.patcher;
        text += "version " + std::to_string(patcher.version) + ", minimum " + std::to_string(patcher.min_version) +
                ", " + std::to_string(patcher.size) + " octets";
        if (!patcher.trusted_key_fingerprint) {
            text += ", executable absent de objects/";
        } else if (*patcher.trusted_key_fingerprint == status.key_fingerprint) {
            // Both fingerprints come from key_fingerprint in the same lowercase form, so comparing
            // strings is comparing keys. A match means that the published patcher trusts the key
            // given to this command.
            text += ", fait confiance a cette cle";
        } else {
            text += ", fait confiance a une autre cle (" + short_key(*patcher.trusted_key_fingerprint) + "...)";
        }
        if (patcher.signed_with_previous_key) text += ", self.rpm signe avec l'ancienne cle";
    } else {
        // Without a patcher, a problem text means that self.rpm could not be accepted, while no
        // text at all means that none is published.
        text += status.patcher_problem ? *status.patcher_problem : "aucun patcher publie (self.rpm absent)";
    }
    text += "\n  En attente   : ";
    if (status.staged) {
        text += release_line(*status.staged);
    } else {
        text += status.staged_problem ? *status.staged_problem : "aucune publication en attente (next.rpm absent)";
    }
    text += "\n  Objets       : " + std::to_string(status.objects.count) + " objets, " +
            std::to_string(status.objects.bytes) + " octets ; " + std::to_string(status.blocks.count) +
            " cartes de blocs, " + std::to_string(status.blocks.bytes) + " octets\n";
    // Leftovers of stopped runs come last, one per line; a folder without them adds nothing.
    for (const std::string& line : status.unfinished) text += "  " + line + "\n";
    return text;
}

std::string status_json(const PublicationStatus& status) {
    // This stays the JSON literal null unless a descriptor was verified, so scripts find the key
    // in both cases.
    std::string patcher = "null";
    if (status.patcher) {
        const PatcherStatus& p = *status.patcher;
        patcher = "{\"version\":" + std::to_string(p.version) + ",\"min_version\":" + std::to_string(p.min_version) +
                  ",\"size\":" + std::to_string(p.size) + ",\"sha256\":" + json_string(p.sha256) +
                  ",\"trusted_key_fingerprint\":" + json_optional(p.trusted_key_fingerprint) +
                  ",\"signed_with_previous_key\":" + json_bool(p.signed_with_previous_key) + "}";
    }
    // The set of top-level keys does not depend on the state of the folder, so a script can look
    // up each one without testing for its presence. The object is written on a single line and
    // ended by a newline.
    return "{\"publication\":" + json_string(status.publication) +
           ",\"key_fingerprint\":" + json_string(status.key_fingerprint) +
           ",\"previous_key_fingerprint\":" + json_optional(status.previous_key_fingerprint) +
           ",\"previous_key_signs\":" + json_strings(signed_with_previous_key(status)) +
           ",\"live\":" + release_json(status.live) + ",\"live_problem\":" + json_optional(status.live_problem) +
           ",\"patcher\":" + patcher + ",\"patcher_problem\":" + json_optional(status.patcher_problem) +
           ",\"staged\":" + release_json(status.staged) +
           ",\"staged_problem\":" + json_optional(status.staged_problem) +
           ",\"objects\":" + store_json(status.objects) + ",\"blocks\":" + store_json(status.blocks) +
           ",\"unfinished\":" + json_strings(status.unfinished) + "}\n";
}

}  // namespace valmorine::builder
