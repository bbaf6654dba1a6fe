// The update server as the rest of the patcher sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/manifest.h"

namespace valmorine {

struct Transport {
    virtual ~Transport() = default;

    // One of the five metadata resources, whole, at most `limit` bytes.
    virtual std::string fetch_metadata(std::string_view resource, std::uint32_t limit) = 0;

    // The content-addressed object of the entry into `temporary`, resuming what is there.
    virtual void download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                                 const CancelPredicate& cancelled,
                                 const ProgressCallback& progress) = 0;
};

}  // namespace valmorine
