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
#include "transport/line_meter.h"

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

    // download_object, then the SHA-256 of the file it leaves, taken as its bytes were
    // written (a resumed file's earlier bytes read once first), so that the caller need not
    // read the file again; nothing when this transport does not hash as it receives.
    virtual std::optional<std::string> download_hashed(const FileEntry& entry, const std::filesystem::path& temporary,
                                                       const CancelPredicate& cancelled,
                                                       const ProgressCallback& progress) {
        download_object(entry, temporary, cancelled, progress);
        return std::nullopt;
    }

    // How many of this transport's calls may run at once, each on a thread of its own.
    virtual unsigned connections() const { return 1; }

    // What this run's requests have measured of the line so far.
    virtual LineFigures line() const { return {}; }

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
