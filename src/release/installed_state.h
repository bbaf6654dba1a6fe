// Trusting a manifest, remembering the installed release, and comparing an installation
// with a release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "release/manifest.h"

namespace valmorine {

struct Transport;

// A signed state file (".valmorine/installed.rpm", ".valmorine/transaction/active"): the
// signature as 128 hexadecimal characters, a line feed, then the manifest as signed.
struct SignedState {
    Release release;
    std::string signature;  // the 64 raw bytes
};

inline constexpr std::uint32_t signed_state_limit = 8388737;
inline constexpr std::uint32_t manifest_limit = 8388608;

struct DownloadPlan {
    std::vector<FileEntry> entries;  // the files that do not match, in manifest order
    std::uint64_t total = 0;
};

// The signature first, then the format, the patcher version and the rollback rule. The
// verified text moves into the release.
Release verify_release(std::string text, std::string_view signature,
                       std::string_view public_key, std::uint64_t minimum_sequence);

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key);

// The bytes of a signed state file for a release and its signature.
std::string signed_state_bytes(const Release& release, std::string_view signature);

bool file_matches(const std::filesystem::path& root, const FileEntry& entry);
// Both compare every file on worker_count() threads with the outcome of the loop in
// manifest order (release/parallel_check.h); the forms with `workers` choose the count.
bool installation_matches(const std::filesystem::path& root, const Release& release);
bool installation_matches(const std::filesystem::path& root, const Release& release, unsigned workers);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release);
DownloadPlan plan_downloads(const std::filesystem::path& root, const Release& release, unsigned workers);

// One installation folder, its state folder and the key every verification uses.
class Installer {
public:
    Installer(const std::filesystem::path& installation, std::string trusted_key);

    // The installed release, or the empty release when nothing is installed yet.
    Release load_installed() const;

    // Brings the installation to the release (verified again here) as one transaction that
    // a crash or a failure undoes until installed.rpm is replaced. Takes the installation
    // lock and the session lock itself; SessionsActive while a game session runs.
    void install(const Release& release, std::string_view signature, Transport& transport,
                 const CancelPredicate& cancelled, const ProgressCallback& progress);

    // Settles a transaction an earlier run left behind: keeps it when it was committed,
    // rolls it back otherwise. The caller holds the installation lock and the exclusive
    // session lock.
    void recover();

    // recover() under both locks, taken and released here.
    void recover_locked();

    // Undoes the transaction journalled for `active`, last target first. Running it again
    // after it was interrupted finishes the job.
    void roll_back(const Release& active);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& state_folder() const { return state_folder_; }
    const std::string& trusted_key() const { return trusted_key_; }

private:
    // Tests stop a process at the named steps of the swap and of the roll-back through this
    // peer, which only the test programs define; in the product the hook stays empty.
    // A step without a position passes `no_position`.
    friend struct InstallerTestPeer;
    static constexpr std::size_t no_position = static_cast<std::size_t>(-1);
    void checkpoint(std::string_view step, std::size_t position = no_position) const {
        if (checkpoint_) checkpoint_(step, position);
    }

    std::filesystem::path root_;
    std::filesystem::path state_folder_;
    std::string trusted_key_;
    std::function<void(std::string_view, std::size_t)> checkpoint_;
};

}  // namespace valmorine
