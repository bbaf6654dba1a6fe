// Staging a newer patcher: its signed descriptor fetched and checked, the executable
// downloaded beside the installation and recorded as pending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/progress.h"
#include "transport/transport.h"

namespace valmorine {

// Under the installation lock and the exclusive session lock (SessionsActive while games
// run). Only a descriptor strictly newer than this patcher is staged.
void stage_self_update(const std::filesystem::path& installation, Transport& transport, std::string_view trusted_key,
                       const CancelPredicate& cancelled, const ProgressCallback& progress);

// Room for the download and for the helper's copies: 2 x (size + 8 MiB) must be available.
bool enough_space_for_executable(std::uint64_t available, std::uint64_t size);

}  // namespace valmorine
