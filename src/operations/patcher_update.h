// Updating the patcher itself: the window's probe-then-stage, and the headless self-update.
// The hand-over to the helper copy follows on the caller's main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/progress.h"
#include "selfupdate/self_staging.h"

namespace valmorine {

class Installer;
class SharedInstaller;
struct Transport;

// Stages the published patcher when it is newer than this one; false when none is published
// (404) or the published one is not newer.
// `previous_key` (after a key change, else empty) is only for the probe: the staging itself
// takes nothing but what the trusted key signed.
bool stage_newer_patcher(const std::filesystem::path& installation, Transport& transport, std::string_view trusted_key,
                         std::string_view previous_key, const CancelPredicate& cancelled,
                         const ProgressCallback& progress, const StagingReason& reason);

// The window's patcher check (the player's patcher-update button), under the installation lock:
// validates the configuration and stages a newer published patcher, also one that failed to
// start recently; true when one was staged.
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
// The check is automatic: an executable that failed to start recently is passed over unless
// `required` answers true.
PatcherStep stage_newer_patcher_or_go_on(const std::filesystem::path& installation, Transport& transport,
                                         std::string_view trusted_key, std::string_view previous_key,
                                         const CancelPredicate& cancelled, const ProgressCallback& progress,
                                         const std::function<bool()>& required);

// Whether the installed release, or the one the server publishes, needs a newer patcher than
// this one: then a patcher update is the only way forward. A release that cannot be read
// answers false.
bool release_needs_newer_patcher(const Installer& installer, Transport& transport, std::string_view trusted_key);

// The headless self-update: settles an interrupted update, stages the published patcher (only
// a newer one is taken: a published one that is not newer is refused with the version message,
// after a key change too) and hands over to the helper copy. Returns once the helper has asked
// this process to exit. It is an explicit request: a patcher that failed to start is tried again.
void run_headless_self_update(const std::filesystem::path& installation, const Config& config);

}  // namespace valmorine
