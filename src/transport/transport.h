// The update server as the rest of the patcher sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/progress.h"
#include "formats/block_match.h"
#include "formats/manifest.h"

namespace valmorine {

// Receives the bytes of a range in order, as they arrive.
using RangeSink = std::function<void(std::string_view bytes)>;

struct Transport {
    virtual ~Transport() = default;

    // One of the five metadata resources, whole, at most `limit` bytes.
    virtual std::string fetch_metadata(std::string_view resource, std::uint32_t limit) = 0;

    // The content-addressed object of the entry into `temporary`, resuming what is there.
    virtual void download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                                 const CancelPredicate& cancelled, const ProgressCallback& progress) = 0;

    // The block map of the entry's object, when the server publishes one. A transport without
    // maps has none, and every object comes whole. Both calls add the body bytes they receive
    // to `received` as they arrive, also those of a body that then fails.
    virtual std::optional<std::string> fetch_block_map(const FileEntry& /*entry*/, std::uint64_t& /*received*/) {
        return std::nullopt;
    }

    // One byte range of the entry's object into `sink`.
    virtual void fetch_range(const FileEntry& /*entry*/, const ByteRange& /*range*/, const RangeSink& /*sink*/,
                             const CancelPredicate& /*cancelled*/, std::uint64_t& /*received*/) {
        throw Error("Plage refusee par le serveur");
    }
};

}  // namespace valmorine
