// The preload: the download step of an update, run ahead of go-live under the staging lock alone.
#include <set>
#include <string>

#include "core/error.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "install/journal.h"
#include "install/staged_downloads.h"
#include "release/installed_state.h"
#include "release/parallel_check.h"
#include "state/stage_lock.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view stage_folder_name = "stage";

// The staging folders of releases that are neither `kept` one: an abandoned announcement, a
// release overtaken before it was installed. Only names of the staging form are touched.
void remove_other_stages(const fs::path& state_folder, const std::set<std::string>& kept) {
    const fs::path stages = join_fixed(state_folder, stage_folder_name);
    if (file_status(stages) != FileType::folder) return;
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(stages)) {
        const std::u8string name = entry.path().filename().u8string();
        found.insert(std::string(name.begin(), name.end()));
    }
    for (const std::string& name : found) {
        const std::string staging = std::string(stage_folder_name) + "/" + name;
        if (name.size() != 64 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        if (kept.count(staging) == 0) remove_tree(join_fixed(state_folder, staging));
    }
}

}  // namespace

void Installer::remove_stale_stages(const Release& live) {
    const StageLock stage_lock(root_, StageLock::Holder::preload);
    remove_other_stages(state_folder_, {staging_name(live)});
}

Installer::Preloaded Installer::preload(const Release& given, std::string_view signature,
                                        std::uint64_t minimum_sequence, const Release& live, Transport& transport,
                                        const CancelPredicate& cancelled, const ProgressCallback& progress) {
    const StageLock stage_lock(root_, StageLock::Holder::preload);
    const Release release = verify_published(given.text, signature, minimum_sequence);
    remove_other_stages(state_folder_, {staging_name(release), staging_name(live)});

    const CheckThreads threads = check_threads_for(root_);
    // Stopped between blocks like a cancellation, the comparison of the installed files as
    // much as the downloads; what is staged stays for the update.
    const CancelPredicate stopped = [&] { return stage_lock.give_way_requested() || cancelled(); };
    StagingCounters counters;
    try {
        const DownloadPlan plan = plan_downloads(root_, release, threads, stopped);
        require_free_space(root_, plan.total);
        const fs::path stage = join_fixed(state_folder_, staging_name(release));
        make_directories(stage);
        counters.total = plan.total;
        stage_downloads(root_, plan, stage, threads, transport, stopped, progress, counters);
    } catch (const Error&) {
        if (stage_lock.give_way_requested()) throw Error("Prechargement interrompu : une mise a jour commence");
        throw;
    }
    return {counters.total, counters.transferred};
}

}  // namespace valmorine
