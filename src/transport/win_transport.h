// The WinHTTP transport, bound to one approved origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "formats/url_policy.h"
#include "transport/transport.h"

namespace valmorine {

struct Origin;  // transport/http_exchange.h

// The URL policy as the patcher applies it: the platform's URL splitter must take the URL, then
// the portable rules admit it (formats/url_policy.h). Throws before any network activity.
ApprovedOrigin approve_url(std::string_view url, OriginMode mode);

class WinTransport final : public Transport {
public:
    // Applies the URL policy: HTTPS, or plain HTTP to exactly "localhost" or "127.0.0.1" in
    // development mode; anything else throws before any network activity.
    WinTransport(std::string_view url, OriginMode mode);

    std::string fetch_metadata(std::string_view resource, std::uint32_t limit) override;
    void download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                         const CancelPredicate& cancelled, const ProgressCallback& progress) override;
    std::optional<std::string> download_hashed(const FileEntry& entry, const std::filesystem::path& temporary,
                                               const CancelPredicate& cancelled,
                                               const ProgressCallback& progress) override;
    // Several requests to the one origin at once: enough to hide a player's round trips, few
    // enough that a CDN does not take them for abuse.
    unsigned connections() const override { return 6; }
    LineFigures line() const override { return meter_->figures(); }
    std::optional<std::string> fetch_block_map(const FileEntry& entry, std::uint64_t& received) override;
    void fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                     const CancelPredicate& cancelled, std::uint64_t& received) override;

    // Every later exchange also ends, within one short wait, once `stop` answers true
    // ("Annule"): a caller that leaves is not held by a server that holds its answer.
    void stop_when(CancelPredicate stop) { stop_ = std::move(stop); }

    const std::wstring& host() const { return host_; }
    const std::wstring& base_path() const { return base_path_; }
    std::uint16_t port() const { return port_; }
    bool secure() const { return secure_; }

private:
    void download_with_retries(const FileEntry& entry, const std::filesystem::path& temporary,
                               const CancelPredicate& cancelled, const ProgressCallback& progress,
                               std::string* digest) const;

    std::wstring host_;
    std::wstring base_path_;
    std::uint16_t port_ = 443;
    bool secure_ = true;
    // Shared by the calls running at once; the only part that changes after construction.
    std::shared_ptr<LineMeter> meter_ = std::make_shared<LineMeter>();
    CancelPredicate stop_;

    Origin origin() const;
};

}  // namespace valmorine
