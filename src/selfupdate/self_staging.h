// Staging a newer patcher: its signed descriptor fetched and checked, the executable
// downloaded beside the installation and recorded as pending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/progress.h"
#include "selfupdate/handover_record.h"
#include "transport/transport.h"

namespace valmorine {

// Who asks for the staging, and whether a release needs a newer patcher than this one (asked
// only when an executable that failed to start would otherwise be passed over).
struct StagingReason {
    StagingRequest request = StagingRequest::automatic;
    std::function<bool()> required;
};

// Under the installation lock and the exclusive session lock (SessionsActive while games
// run). Only a descriptor strictly newer than this patcher is staged. An executable that
// started and did not confirm recently is passed over by an automatic check (see
// handover_record.h). A transfer that ends with another size or digest says nothing about the
// published executable: the partial file goes and the object is fetched whole again, up to
// three times, and nothing is remembered of it.
void stage_self_update(const std::filesystem::path& installation, Transport& transport, std::string_view trusted_key,
                       const CancelPredicate& cancelled, const ProgressCallback& progress,
                       const StagingReason& reason = {});

// How many whole fetches a staging makes of an executable whose transfer came out wrong.
inline constexpr int candidate_fetches = 3;

// Room for the download and for the helper's copies: 2 x (size + 8 MiB) must be available.
bool enough_space_for_executable(std::uint64_t available, std::uint64_t size);

}  // namespace valmorine
