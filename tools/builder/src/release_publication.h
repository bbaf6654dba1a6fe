// The `release` command: a client folder published as content-addressed objects and a
// signed manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/manifest.h"
#include "publication_lock.h"
#include "signer.h"

namespace valmorine::builder {

struct ReleaseRequest {
    std::filesystem::path client;
    std::filesystem::path publication;
    std::uint64_t sequence = 0;
    std::string release_id;
    std::string label;
    std::uint32_t min_patcher_version = 0;
    // Lines "path" or "path<TAB>sha256"; without it the deletions are computed against the
    // manifest already published.
    std::optional<std::filesystem::path> delete_list;
    bool dry_run = false;  // only plan_release: nothing is written
    // The first release after a key change: the live release is signed with this key, which the
    // published patcher (signed with it too) replaced by the key of --private-key.
    std::optional<std::string> previous_public_key = std::nullopt;
    // Publishes the objects and block maps and announces the release as "next.rpm" and
    // "next.sig"; "manifest.rpm" stays as it is until promote.
    bool stage = false;
    // A minimum above the published patcher's version is wanted (--lock-out-older-patchers).
    bool lock_out_older = false;
};

// What a release would do to the folder, found without writing anything.
struct ReleasePlan {
    Release release;                   // with every file's digest
    std::vector<std::string> written;  // paths whose object would be written
    std::vector<std::string> reused;   // paths whose object is in place, bytes checked
    std::uint64_t written_bytes = 0;
};

ReleasePlan plan_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes);
void describe_release_plan(const ReleasePlan& plan, std::ostream& out);

// Refuses with the patcher's own messages whatever the patcher would refuse; writes the
// objects, then the signed manifest, checks all of it and only then replaces manifest.rpm and
// manifest.sig. Notes for the operator (deletions left out) go to `notes`.
Release publish_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes);

// The live release of the folder, verified with the key's public half (or, for the first
// release after a key change, with the key it replaced); nothing when the folder has published
// none.
std::optional<Release> published_release(const std::filesystem::path& publication, const KeyPair& key,
                                         const std::optional<std::string>& previous_key = std::nullopt);

// A new sequence must pass the live release's and the announced one's: a patcher refuses a
// lower sequence than it has, and a test-channel patcher may have the announced one.
void require_greater_sequence(const std::filesystem::path& publication, std::uint64_t sequence,
                              const std::optional<Release>& live, const KeyPair& key);

// Puts a checked release live under the held lock: signed beside the live pair, read back
// and checked with its objects, kept in the history with the release it replaces (`live`),
// switched signature first and document last; an announcement it overtakes is withdrawn.
void put_release_live(const std::filesystem::path& publication, const PublicationLock& lock, const Release& release,
                      const std::optional<Release>& live, const KeyPair& key, std::ostream& notes);

}  // namespace valmorine::builder
