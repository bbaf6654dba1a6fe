// Updating the patcher itself: the window's probe-then-stage, and the headless self-update.
// The hand-over to the helper copy follows on the caller's main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/progress.h"

namespace valmorine {

class SharedInstaller;
struct Transport;

// Stages the published patcher when it is newer than this one; false when none is published
// (404) or the published one is not newer.
// `previous_key` (after a key change, else empty) is only for the probe: the staging itself
// takes nothing but what the trusted key signed.
bool stage_newer_patcher(const std::filesystem::path& installation, Transport& transport, std::string_view trusted_key,
                         std::string_view previous_key, const CancelPredicate& cancelled,
                         const ProgressCallback& progress);

// The window's patcher check, under the installation lock: validates the configuration and
// stages a newer published patcher; true when one was staged.
bool check_patcher(SharedInstaller& installer, const std::filesystem::path& installation, const Config& config,
                   const CancelPredicate& cancelled, const ProgressCallback& progress);

// What the verification's patcher step did.
struct PatcherStep {
    bool staged = false;
    std::string failure;  // why no newer patcher was staged; already in the patcher log
};

// The verification's patcher step: stage_newer_patcher, except that a failure does not end
// the verification. A broken patcher publication must not keep players whose client is
// current from playing: the failure is logged and returned, and the client check goes on.
// SessionsActive, and any failure once `cancelled` answers true, still propagate.
PatcherStep stage_newer_patcher_or_go_on(const std::filesystem::path& installation, Transport& transport,
                                         std::string_view trusted_key, std::string_view previous_key,
                                         const CancelPredicate& cancelled, const ProgressCallback& progress);

// The headless self-update: settles an interrupted update, stages the published patcher (only
// a newer one is taken) and hands over to the helper copy. Returns once the helper has asked
// this process to exit.
void run_headless_self_update(const std::filesystem::path& installation, const Config& config);

}  // namespace valmorine
