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
                       const CancelPredicate& cancelled, const ProgressCallback& progress,
                       const StagingReason& reason) {
    InstallLock lock(installation);
    SessionLock exclusive(installation, SessionLockMode::exclusive);

    const std::string text = transport.fetch_metadata("self.rpm", self_descriptor_limit);
    const std::string signature = transport.fetch_metadata("self.sig", signature_bytes);
    const SelfDescriptor descriptor = parse_self_descriptor(text, signature, trusted_key, VersionPolicy{});

    const SelfFiles files(installation);
    if (retry_decision(read_handover_record(files), descriptor.file.sha256, seconds_now(), reason.request,
                       false) == RetryDecision::hold_back &&
        !(reason.required && reason.required())) {
        throw Error(
            "Nouvelle version du patcher en echec recemment : nouvel essai automatique apres 24 h, ou bouton Mettre a "
            "jour");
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

    // A candidate left for another descriptor (an earlier publication, a rolled-back version)
    // is not resumed: its bytes would be mixed with the new object's.
    const std::string binding = candidate_binding(descriptor.file.sha256, descriptor.file.size);
    bool bound = false;
    try {
        bound = path_exists(files.candidate_for) && read_bounded(files.candidate_for, 128) == binding;
    } catch (const std::exception&) {
        // An unreadable record binds nothing: the partial is judged as one without a record.
    }
    if (!bound) {
        if (path_exists(files.candidate) &&
            !file_matches(files.candidate, descriptor.file.size, descriptor.file.sha256)) {
            remove_file(files.candidate);
        }
        write_durable(files.candidate_for, binding);
    }

    for (int fetch = 1;; ++fetch) {
        try {
            transport.download_object(descriptor.file, files.candidate, cancelled, progress);
            if (file_matches(files.candidate, descriptor.file.size, descriptor.file.sha256)) break;
        } catch (const Error& failure) {
            // A network failure keeps its partial file, resumed by the next check.
            if (cancelled() || !wrong_object_size(failure)) throw;
        }
        // Another size or digest: a page in place of the object, a proxy's answer, a mixed
        // resume. The whole object is asked for again.
        if (path_exists(files.candidate)) remove_file(files.candidate);
        if (cancelled() || fetch == candidate_fetches) throw Error("Integrite executable invalide");
    }

    write_durable(files.pending_next, signed_text_bytes(signature, text));
    replace_durable(files.pending_next, files.pending);
}

}  // namespace valmorine
