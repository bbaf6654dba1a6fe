// The walk of the client folder that a release publishes: every file under a manifest path,
// links and special files refused, in a fixed order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace valmorine::builder {

struct SourceFile {
    std::string path;        // the manifest path
    std::uint64_t size = 0;  // as walked; the published size is the size read
    std::string sha256;      // zeros until the file is read
};

// Refuses a client folder that is a link, a link or special file inside it, and a name that
// breaks the patcher's path rules; sorted by path.
std::vector<SourceFile> collect_client(const std::filesystem::path& client);

}  // namespace valmorine::builder
