// The object that owns one installation folder, its state folder and the trusted key, and
// brings the installation to a release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <cstdint>

#include "core/progress.h"
#include "formats/manifest.h"

namespace valmorine {

struct Transport;

// One installation folder, its state folder and the key every verification uses. After a key
// change, the key it replaced (`previous_key`, else empty) still reads what the installation
// holds: its installed state, an interrupted transaction, and the installed release served
// again; it never lets anything new in.
class Installer {
public:
    Installer(const std::filesystem::path& installation, std::string trusted_key, std::string previous_key = {});

    // The installed release, or the empty release when nothing is installed yet.
    Release load_installed() const;

    // A published manifest, checked by verify_release with the trusted key; one signed with the
    // previous key passes only when it is the installed release, byte for byte.
    Release verify_published(std::string text, std::string_view signature, std::uint64_t minimum_sequence) const;

    // Brings the installation to the release (verified again here) as one transaction that
    // a crash or a failure undoes until installed.rpm is replaced. Takes the installation
    // lock and the session lock itself; SessionsActive while a game session runs.
    void install(const Release& release, std::string_view signature, Transport& transport,
                 const CancelPredicate& cancelled, const ProgressCallback& progress);

    // A head start on a release that is not live yet: downloads what the installation lacks
    // of `release` (verified here again, at `minimum_sequence` or above) into the staging folder
    // that install() uses for the same manifest text, and removes the staging folders of every
    // release but it and `live`. Touches no installed file and takes neither the installation
    // lock nor the session lock, so games may run: it holds the staging lock as a preload, and
    // stops with "Prechargement interrompu : une mise a jour commence" when an update asks for
    // the folder. The space is checked as install() checks it. Returns the plan total and the
    // bytes received.
    struct Preloaded {
        std::uint64_t total = 0;
        std::uint64_t transferred = 0;
    };
    Preloaded preload(const Release& release, std::string_view signature, std::uint64_t minimum_sequence,
                      const Release& live, Transport& transport, const CancelPredicate& cancelled,
                      const ProgressCallback& progress);

    // Under the staging lock as a preload: removes the staging folders of every release but
    // `live` (an announcement withdrawn, a release overtaken before it was installed).
    void remove_stale_stages(const Release& live);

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
    std::string previous_key_;
    std::function<void(std::string_view, std::size_t)> checkpoint_;
};

}  // namespace valmorine
