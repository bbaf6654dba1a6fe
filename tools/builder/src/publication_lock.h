// One run at a time per publication folder. Two runs writing one folder at once lose
// releases and can leave a manifest and a signature that do not match, so every command that
// writes the folder holds this lock from start to end; a second run fails at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace valmorine::builder {

// The lock file: it stays in the folder between runs (removing it would let a waiting run
// and a new one lock two different files), and the web server never serves it.
inline constexpr std::string_view publication_lock_name = "builder.lock";

class PublicationLock {
public:
    // Creates the publication folder if needed. Throws, naming the lock file, when another
    // run holds it.
    explicit PublicationLock(const std::filesystem::path& publication);
    ~PublicationLock();
    PublicationLock(const PublicationLock&) = delete;
    PublicationLock& operator=(const PublicationLock&) = delete;

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

}  // namespace valmorine::builder
