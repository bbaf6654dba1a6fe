// The download step of an update: every file of a download plan brought into the staging
// folder of its release and checked against its entry. The update runs it before its swap; a
// preload runs it ahead of the release going live, into the same folder, so that the update
// at go-live finds every file staged.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/progress.h"
#include "release/installed_state.h"
#include "release/parallel_check.h"

namespace valmorine {

struct Transport;

struct StagingCounters {
    std::uint64_t verified = 0;     // plan entries handled so far: their size, or what a rebuild fetched
    std::uint64_t transferred = 0;  // bytes the transport received in this operation
    std::uint64_t total = 0;        // the plan total, less what rebuilds took from installed copies
};

// Brings every plan entry into the staging folder, checked against its entry, several at a
// time over the transport's connections (download_scheduler.h). A complete staged file from an
// earlier run is kept as it is; a partial one is resumed. A large file with a large installed
// copy is first rebuilt from that copy, when the server helps and the line favours it. The
// files already staged are checked together on the comparison's threads first; each verdict
// is acted on at its entry, as the check of that file alone would be. Installed files are only
// read. Progress is one record for the whole plan, sent from the caller's thread only: `done`
// and `transferred` add up every entry in flight, and the text names the one that reported
// last. The update's choices between rebuilds and whole objects are logged once.
void stage_downloads(const std::filesystem::path& root, const DownloadPlan& plan, const std::filesystem::path& stage,
                     const CheckThreads& threads, Transport& transport, const CancelPredicate& cancelled,
                     const ProgressCallback& progress, StagingCounters& counters);

}  // namespace valmorine
