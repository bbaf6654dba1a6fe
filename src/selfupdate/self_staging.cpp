#include "selfupdate/self_staging.h"

#include "core/error.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "formats/limits.h"
#include "formats/self_descriptor.h"
#include "formats/signed_text.h"
#include "selfupdate/executable_swap.h"
#include "selfupdate/self_files.h"
#include "state/install_lock.h"
#include "state/session_lock.h"
#include "transport/object_download.h"

namespace valmorine {
namespace fs = std::filesystem;

bool enough_space_for_executable(std::uint64_t available, std::uint64_t size) {
    constexpr std::uint64_t margin = 8388608;
    // A descriptor's size is at most 16 GiB: the need fits in 64 bits.
    return available >= 2 * (size + margin);
}

void stage_self_update(const fs::path& installation, Transport& transport, std::string_view trusted_key,
                       const CancelPredicate& cancelled, const ProgressCallback& progress) {
    InstallLock lock(installation);
    SessionLock exclusive(installation, SessionLockMode::exclusive);

    const std::string text = transport.fetch_metadata("self.rpm", self_descriptor_limit);
    const std::string signature = transport.fetch_metadata("self.sig", signature_bytes);
    const SelfDescriptor descriptor = parse_self_descriptor(text, signature, trusted_key, VersionPolicy{});

    const SelfFiles files(installation);
    if (candidate_failed_before(files, descriptor.file.sha256)) {
        throw Error("Nouvelle version du patcher deja en echec : en attente d'une autre publication");
    }
    make_directories(files.folder);
    // A backup beside an executable that confirmed its start is the leftover of a completed
    // update, interrupted while it cleaned up; recovering it would undo the good update.
    if (path_exists(files.previous)) {
        const SwapPaths paths = swap_paths(installation);
        if (installed_executable_confirmed(files, paths.target)) drop_replaced_backup(paths);
    }
    if (path_exists(files.previous)) {
        throw Error("Sauvegarde executable presente : effectuer la recuperation avant une nouvelle mise a jour");
    }
    if (!enough_space_for_executable(available_space(installation), descriptor.file.size)) {
        throw Error("Espace insuffisant pour executable");
    }

    const auto refuse_candidate = [&] {
        if (path_exists(files.candidate)) remove_file(files.candidate);
        remember_failed_candidate(files, descriptor.file.sha256);
        throw Error("Integrite executable invalide");
    };
    // A candidate left by an interrupted attempt is resumed.
    try {
        transport.download_object(descriptor.file, files.candidate, cancelled, progress);
    } catch (const Error& failure) {
        // An object of another size is served the same way at every check; a network failure
        // is not the executable's fault, and its partial file is resumed next time.
        if (!cancelled() && wrong_object_size(failure)) refuse_candidate();
        throw;
    }
    if (!file_matches(files.candidate, descriptor.file.size, descriptor.file.sha256)) refuse_candidate();

    write_durable(files.pending_next, signed_text_bytes(signature, text));
    replace_durable(files.pending_next, files.pending);
}

}  // namespace valmorine
