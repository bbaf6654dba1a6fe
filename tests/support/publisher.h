// Publishing as an operator does: the Windows build of the publishing tool, the test key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace valmorine::test {

// Publishes the client folder into the publication folder as release `sequence`, signed with
// the private key file named from the source folder (the test key unless told otherwise); the
// first release after a key change names the public key the live release is signed with.
void publish_release(const std::filesystem::path& client, const std::filesystem::path& publication,
                     std::uint64_t sequence, const std::string& private_key = "tests/keys/test-private.pem",
                     const std::string& previous_public_key = {});

// The same release staged: its objects and its announcement ("next.rpm", "next.sig"); the live
// release stays as it is.
void stage_release(const std::filesystem::path& client, const std::filesystem::path& publication,
                   std::uint64_t sequence);

// The publication's announcement put live (promote), or its previous release published again
// (rollback), by the publishing tool with the test key.
void promote_announcement(const std::filesystem::path& publication);
void roll_back_publication(const std::filesystem::path& publication);

// The private key file, named from the source folder, as a Windows path.
std::filesystem::path source_key_file(const std::string& private_key);

}  // namespace valmorine::test
