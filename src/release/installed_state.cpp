#include "release/installed_state.h"

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/state_folder.h"
#include "core/worker_pool.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "release/parallel_check.h"
#include "selfupdate/version.h"
#include "trust/hex.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t signature_text_length = 128;
}

Release verify_release(std::string text, std::string_view signature,
                       std::string_view public_key, std::uint64_t minimum_sequence) {
    if (text.size() > manifest_limit || signature.size() != 64 ||
        !verify_signature(text, signature, public_key)) {
        throw Error("Signature du manifeste invalide");
    }
    Release release = parse_manifest(std::move(text));
    if (release.min_patcher_version > patcher_version) throw Error("Mise a jour du patcher requise");
    // An equal sequence is a repair of the installed release.
    if (release.sequence < minimum_sequence) throw Error("Retour a une ancienne publication refuse");
    return release;
}

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key) {
    if (bytes.size() <= signature_text_length + 1 || bytes[signature_text_length] != '\n') {
        throw Error("Etat signe invalide");
    }
    SignedState state;
    state.signature = hex_decode(bytes.substr(0, signature_text_length));
    state.release = verify_release(std::string(bytes.substr(signature_text_length + 1)), state.signature, public_key, 0);
    return state;
}

std::string signed_state_bytes(const Release& release, std::string_view signature) {
    return hex_encode(signature) + "\n" + release.text;
}

bool file_matches(const fs::path& root, const FileEntry& entry) {
    const std::optional<fs::path> path = file_of_entry_size(root, entry);
    return path && sha256_file_hex(*path) == entry.sha256;
}

bool installation_matches(const fs::path& root, const Release& release) {
    return installation_matches(root, release, worker_count());
}

bool installation_matches(const fs::path& root, const Release& release, unsigned workers) {
    for (const FileVerdict& file : check_files(root, release.files, DecidingEntry::first_difference_or_failure, workers)) {
        if (file.verdict == Verdict::failed) std::rethrow_exception(file.failure);
        if (file.verdict == Verdict::differs) return false;
    }
    for (const DeleteEntry& entry : release.deletes) {
        if (path_exists(join_under(root, entry.path))) return false;
    }
    return true;
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release) {
    return plan_downloads(root, release, worker_count());
}

DownloadPlan plan_downloads(const fs::path& root, const Release& release, unsigned workers) {
    const std::vector<FileVerdict> files = check_files(root, release.files, DecidingEntry::first_failure, workers);
    DownloadPlan plan;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].verdict == Verdict::failed) std::rethrow_exception(files[i].failure);
        if (files[i].verdict == Verdict::matches) continue;
        const FileEntry& entry = release.files[i];
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - plan.total) {
            throw Error("Taille totale trop grande");
        }
        plan.total += entry.size;
        plan.entries.push_back(entry);
    }
    return plan;
}

Installer::Installer(const fs::path& installation, std::string trusted_key)
    : root_(absolute_path(installation)),
      state_folder_(root_ / L".valmorine"),
      trusted_key_(std::move(trusted_key)) {
    refuse_reparse_points(state_folder_);
    make_directories(state_folder_);
    ensure_state_folder(root_);
}

Release Installer::load_installed() const {
    const fs::path path = join_fixed(state_folder_, "installed.rpm");
    if (!path_exists(path)) return Release{};
    return parse_signed_state(read_bounded(path, signed_state_limit), trusted_key_).release;
}

}  // namespace valmorine
