// Publishing as an operator does: the Windows build of the publishing tool, the test key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace valmorine::test {

// Publishes the client folder into the publication folder as release `sequence`.
void publish_release(const std::filesystem::path& client, const std::filesystem::path& publication,
                     std::uint64_t sequence);

}  // namespace valmorine::test
