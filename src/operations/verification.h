// The window's verification, and its last check before play. The threads that run them and
// the messages they end with are the window's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "core/progress.h"
#include "formats/launcher_content.h"
#include "formats/manifest.h"
#include "operations/release_update.h"

namespace valmorine {

class SharedInstaller;

struct Verification {
    // A newer patcher was staged: the client was not verified, the new patcher will do it.
    bool patcher_staged = false;
    // Why the patcher step staged nothing when it failed (already in the patcher log): the
    // client check went on regardless.
    std::string patcher_failure;
    PublishedRelease published;   // verified, when no patcher was staged
    std::string installed_label;  // of the release installed before any update
    std::uint64_t to_fetch = 0;   // bytes of the files that differ from the release
};

// Under the installation lock: validates the configuration, settles an interrupted update
// (SessionsActive when one is pending while games run), stages a newer patcher when one is
// published (unless `patcher_step` is false: after a failed hand-over), else fetches the
// manifest in up to three attempts, compares the installation with it, and applies the
// launcher content to `texts` unless cancelled.
Verification verify_installation(SharedInstaller& installer, const std::filesystem::path& installation,
                                 const Config& config, const CancelPredicate& cancelled,
                                 const ProgressCallback& progress, LauncherTexts& texts, bool patcher_step = true);

// Under the installation lock and a shared session lock (no update can start meanwhile):
// the installed files still match the release.
void check_before_play(const std::filesystem::path& installation, const Release& release);

}  // namespace valmorine
