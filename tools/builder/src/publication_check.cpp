/*
 * Checks a publication folder against a public key and gathers French texts for the operator
 * instead of stopping at the first fault. verify_publication goes from the signed manifest to the
 * objects and block maps it lists, then to the announcement, self.rpm, launcher.txt and the names
 * inside objects. The helpers append to one shared problems vector, and its order matters: the
 * last entry is inspected, reworded or removed once the manifest has been checked.
 * publication_warnings reads the manifest and the patcher descriptor again, and reports
 * combinations that verify but leave players stuck.
 */
#include "publication_check.h"

#include "block_maps.h"
#include "content_publication.h"
#include "core/error.h"
#include "formats/limits.h"
#include "formats/signed_release.h"
#include "formats/startup_set.h"
#include "interrupted_switch.h"
#include "live_patcher.h"
#include "publication_files.h"
#include "release_announcement.h"
#include "release_history.h"
#include "trust/hex.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// Why the live signature does not verify with the key: the folder's own history tells a
// signature of another release of this key (a broken pair) from another key altogether.
std::string signature_failure_cause(const fs::path& publication, std::string_view public_key) {
    std::error_code error;
    // The history folder may not exist, so is_directory below takes the error code: a failed query
    // then counts as no history and the general explanation is returned.
    const fs::path history = publication / path_from_utf8(history_folder);
    try {
        const std::string signature = read_file(publication / "manifest.sig", 65);
        if (fs::is_directory(history, error)) {
            for (const auto& entry : fs::directory_iterator(history)) {
                if (entry.path().extension() != ".rpm") continue;
                // The live signature is tried on each archived manifest. A match shows that the
                // key is right and that the signature belongs to that other release, so the pair
                // was mixed; the file name without .rpm tells which release it is.
                if (verify_signature(read_file(entry.path(), manifest_limit), signature, public_key)) {
                    return "manifest.sig est celle de la publication " + utf8_path(entry.path().stem()) +
                           " : manifest.rpm et manifest.sig ne vont pas ensemble (copie incomplete ?) ; "
                           "recopier les deux depuis la machine de publication, ou republier";
                }
            }
        }
    } catch (const std::exception&) {
        // Only an explanation is sought here: an unreadable history leaves the general one.
    }
    return "soit ce dossier a ete signe avec une autre cle (verifier la cle donnee), soit manifest.rpm et "
           "manifest.sig ne vont pas ensemble (recopier les deux, ou republier)";
}

}  // namespace

SelfDescriptor read_self_descriptor(std::string_view text, std::string_view signature, std::string_view public_key) {
    // The size is tested first, so an oversized text is refused before any signature work. Both
    // failures give the same message.
    if (text.size() > self_descriptor_limit || !verify_signature(text, signature, public_key)) {
        throw Error("Signature de mise a jour executable invalide");
    }
    // The largest value a std::uint32_t holds stands in for the running version, so no 32-bit
    // minimum version in the descriptor can lie above it. With any_version allowing equal and
    // older versions, the descriptor is judged on its fields and not on who reads it.
    constexpr std::uint32_t any_running_version = 4294967295u;
    return parse_self_descriptor_fields(text, any_running_version, any_version);
}

void check_object(const fs::path& publication, const FileEntry& entry, std::vector<std::string>& problems) {
    const fs::path object = publication / "objects" / entry.sha256;
    const std::string what = entry.sha256 + " (" + entry.path + ")";
    std::error_code error;
    // symlink_status does not follow links, so a link to the right bytes still counts as missing.
    // The tests run from cheap to costly: the file is hashed only once its size matches, and an
    // entry adds at most one problem. Entries that share a hash each check the same object again.
    if (!fs::is_regular_file(fs::symlink_status(object, error))) {
        problems.push_back("Objet manquant : " + what);
    } else if (fs::file_size(object) != entry.size) {
        problems.push_back("Objet de taille incorrecte : " + what);
    } else if (sha256_file_hex(object) != entry.sha256) {
        problems.push_back("Objet corrompu : " + what);
    }
}

std::optional<Release> check_signed_manifest(const fs::path& text_file, const fs::path& signature_file,
                                             std::string_view public_key, std::vector<std::string>& problems) {
    const std::string name = utf8_path(text_file.filename());
    if (!fs::exists(text_file)) {
        problems.push_back(name + " absent");
        return std::nullopt;
    }
    try {
        // The limits are one byte larger than allowed, so a file just past its limit still reaches
        // verify_signed_manifest. A longer one is refused by read_file, and either exception ends
        // up as one problem below.
        std::string text = read_file(text_file, manifest_limit + 1);
        const std::string signature = read_file(signature_file, signature_bytes + 1);
        return verify_signed_manifest(std::move(text), signature, public_key);
    } catch (const std::exception& failure) {
        // verify_publication compares this whole text, file name and separator included, to
        // recognise a bad signature. Changing its form would turn off the handling of a previous
        // key and of an interrupted switch there.
        problems.push_back(name + " : " + failure.what());
        return std::nullopt;
    }
}

std::vector<std::string> verify_publication(const fs::path& publication, std::string_view public_key,
                                            const std::optional<std::string>& previous_key) {
    std::vector<std::string> problems;
    // The key is 64 bytes written as 128 hexadecimal digits, in lowercase: a key with an uppercase
    // A to F is refused. Nothing below can be verified without it, so the check ends here.
    if (public_key.size() != 128 || public_key.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        problems.push_back("Cle publique P-256 requise : 128 caracteres hexadecimaux");
        return problems;
    }
    if (!fs::is_directory(publication)) {
        problems.push_back("Dossier de publication introuvable : " + utf8_path(publication));
        return problems;
    }
    // A run killed between the two renames explains a signature failure: it comes first.
    problems = unfinished_run_problems(publication, public_key);
    const bool interrupted = switch_interrupted(publication, manifest_names, public_key);
    // Unfinished runs may already have filled the list. The count taken here shows that the last
    // entry comes from the manifest check and is not one of theirs.
    const std::size_t before = problems.size();
    const std::optional<Release> release =
        check_signed_manifest(publication / "manifest.rpm", publication / "manifest.sig", public_key, problems);
    if (release) {
        // The file list is used only after its signature has verified, so without a release no
        // object or block map is checked here.
        for (const FileEntry& entry : release->files) check_object(publication, entry, problems);
        check_block_maps(publication, release->files, problems);
    } else if (problems.size() > before && problems.back() == "manifest.rpm : Signature du manifeste invalide") {
        // The second attempt, with the previous key, writes its failure here so that the same
        // manifest is not reported twice.
        std::vector<std::string> ignored;
        std::optional<Release> old_release;
        // The previous key is not tried during an interrupted switch, where a manifest and a
        // signature that do not match are already accounted for.
        if (previous_key && !interrupted) {
            old_release = check_signed_manifest(publication / "manifest.rpm", publication / "manifest.sig",
                                                *previous_key, ignored);
        }
        if (old_release) {
            // Players on the old key still install it; those on the new key only keep it.
            problems.back() =
                "manifest.rpm : signe avec --previous-public-key, l'ancienne cle : les patchers qui font confiance "
                "a la nouvelle ne l'installent pas (ils ne gardent que ce qu'ils ont deja) ; publier la prochaine "
                "release avec la nouvelle cle (release --previous-public-key)";
            // A release signed with the previous key can still be installed by patchers trusting
            // that key, so its objects and block maps are checked like those of any live release.
            for (const FileEntry& entry : old_release->files) check_object(publication, entry, problems);
            check_block_maps(publication, old_release->files, problems);
        } else if (interrupted) {
            // The half-done switch is the cause of this failure, so the bare signature message is
            // dropped.
            problems.pop_back();
        } else {
            // This shows the first 16 of the 128 digits of the key itself. The status command
            // shortens the SHA-256 fingerprint instead, so the two prefixes are not comparable.
            problems.back() += " avec cette cle (" + std::string(public_key.substr(0, 16)) +
                               "...) : " + signature_failure_cause(publication, public_key);
        }
    }
    // The announcement as a test-channel patcher reads it, unless its own switch is half done.
    if (!switch_interrupted(publication, announcement_names, public_key)) {
        // The release is empty here when the manifest failed, and also when it verified with the
        // previous key alone, because old_release stays inside its own branch.
        for (const std::string& problem : announcement_problems(publication, public_key, release)) {
            problems.push_back(problem);
        }
    }
    // Either file is enough to start the check, so a self.sig left alone is reported instead of
    // passing for a folder without a patcher.
    const bool has_self = fs::exists(publication / "self.rpm") || fs::exists(publication / "self.sig");
    if (has_self) {
        try {
            const auto live = read_live_patcher(publication, public_key, previous_key, "--public-key");
            if (live) {
                check_object(publication, live->descriptor.file, problems);
            } else {
                problems.push_back("self.rpm absent mais self.sig present");
            }
        } catch (const std::exception& failure) {
            // The hint about a key change is added only when no previous key was given, since a
            // descriptor signed with the replaced key cannot verify without it.
            problems.push_back(
                std::string("self.rpm : ") + failure.what() +
                (previous_key ? "" : " (apres un changement de cle, --previous-public-key <ancienne cle>)"));
        }
    }
    if (fs::exists(publication / "launcher.txt")) {
        try {
            // launcher.txt is optional. The extra byte in the limit lets launcher_content_problems
            // see a text that is just too long, while a larger file is reported through the
            // exception.
            for (const std::string& problem :
                 launcher_content_problems(read_file(publication / "launcher.txt", launcher_content_limit + 1))) {
                problems.push_back(problem);
            }
        } catch (const std::exception& failure) {
            problems.push_back(failure.what());
        }
    }
    if (fs::is_directory(publication / "objects")) {
        for (const auto& entry : fs::directory_iterator(publication / "objects")) {
            const std::string name = utf8_path(entry.path().filename());
            if (entry.path().extension() == ".next") continue;  // reported with the unfinished runs
            try {
                // The name alone is judged here: an object that the live release does not list
                // passes if its name is a valid hash. The contents of listed objects were compared
                // earlier by check_object.
                check_sha256_text(name);
            } catch (const Error&) {
                problems.push_back("Fichier parasite dans objects : " + name);
            }
        }
    }
    return problems;
}

std::string unplayable_warning(const Release& release, std::string_view where) {
    const std::vector<std::string> missing = missing_startup_files(release);
    if (missing.empty()) return {};
    std::string text =
        "Attention : publication injouable, JOUER resterait desactive chez les joueurs ; fichiers de "
        "demarrage absents " +
        std::string(where) + " :";
    for (const std::string& path : missing) {
        // Comparing addresses finds the last element, so the comma falls between names: two
        // missing files a and b give " a, b". The loop must keep iterating by reference, as a copy
        // would have another address and add a trailing comma.
        text += " " + path + (path == "metin2client.exe" ? " (en haut du dossier client)" : "") +
                (&path == &missing.back() ? "" : ",");
    }
    return text + " (voir docs/game-client.md, section 1)";
}

std::vector<std::string> publication_warnings(const fs::path& publication, std::string_view public_key,
                                              const std::optional<std::string>& previous_key) {
    std::vector<std::string> warnings;
    std::vector<std::string> ignored;  // verify_publication reports them
    const std::optional<Release> release =
        check_signed_manifest(publication / "manifest.rpm", publication / "manifest.sig", public_key, ignored);
    if (release) {
        if (std::string unplayable = unplayable_warning(*release, "de manifest.rpm"); !unplayable.empty()) {
            warnings.push_back(std::move(unplayable));
        }
    }
    // The version comparisons need both a verified release and a published patcher. Without
    // either, the playability warning is all that can be returned.
    if (!release || !fs::exists(publication / "self.rpm")) return warnings;
    SelfDescriptor patcher;
    try {
        // value() throws when there is no live patcher, and the handler below treats that like an
        // unreadable one.
        patcher = read_live_patcher(publication, public_key, previous_key, "--public-key").value().descriptor;
    } catch (const std::exception&) {
        return warnings;  // a problem verify_publication reports
    }
    const std::string release_min = std::to_string(release->min_patcher_version);
    // With a release minimum of 7 and a published patcher 5, a player who updates still has 5 and
    // stays refused. Equal versions give no warning.
    if (release->min_patcher_version > patcher.version) {
        warnings.push_back("Attention : la publication exige un patcher de version " + release_min +
                           " (--min-patcher-version) mais le patcher publie (self.rpm) est en version " +
                           std::to_string(patcher.version) +
                           " : chaque joueur restera a \"Mise a jour du patcher requise\" sans rien a installer");
    }
    // With a descriptor minimum of 5 and a release minimum of 3, the text names versions 3 to 4.
    // The subtraction cannot wrap, because the descriptor minimum is greater than another unsigned
    // value and so at least 1.
    if (patcher.min_version > release->min_patcher_version) {
        warnings.push_back("Attention : self.rpm exige la version " + std::to_string(patcher.min_version) +
                           " pour mettre le patcher a jour, mais la publication admet les patchers depuis la version " +
                           release_min + " : ceux de version " + release_min + " a " +
                           std::to_string(patcher.min_version - 1) +
                           " echouent toute verification (ni client ni patcher)");
    }
    return warnings;
}

}  // namespace valmorine::builder
