// One run at a time per publication folder. Two runs writing one folder at once lose
// releases and can leave a manifest and a signature that do not match, so every command that
// writes the folder holds this lock from start to end; a second run fails at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace valmorine::builder {

// The lock file: it stays in the folder between runs (removing it would let a waiting run
// and a new one lock two different files), and the web server never serves it.
inline constexpr std::string_view publication_lock_name = "builder.lock";

// A lock file that keeps being deleted or replaced under the run is given up after this
// many tries.
inline constexpr int publication_lock_attempts = 20;

std::string lock_held_message(std::string_view lock_file);
std::string lock_replaced_message(std::string_view lock_file);
std::string lock_lost_message(std::string_view lock_file);

class PublicationLock {
public:
    // Creates the publication folder if needed. Throws, naming the lock file, when another
    // run holds it. Once locked, the file must still be the one at its path (same file
    // identity): a lock file deleted meanwhile is locked again afresh.
    explicit PublicationLock(const std::filesystem::path& publication);
    ~PublicationLock();
    PublicationLock(const PublicationLock&) = delete;
    PublicationLock& operator=(const PublicationLock&) = delete;

    // Before a run makes its work live: throws when the lock file was deleted or replaced
    // since it was taken, since another run may then have locked the new one.
    void require_held() const;

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

}  // namespace valmorine::builder
