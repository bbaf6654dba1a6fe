// A transport that takes only a share of the line, for transfers that must leave room for the
// player's game: a preload of a release that is not live yet.
//
// Model: one caller thread, as every transport. The line is measured on the first bytes the
// transport receives, unpaced (two seconds, or 4 MiB, whichever comes first); from then on the
// average rate of everything received since the start is held at `share` percent of that
// measure. Every byte is counted where it arrives, in the progress reports of download_object
// and the sink of fetch_range, and the pause that brings the average down happens right there,
// on the caller's thread, in slices that end early on a cancellation. Nothing runs in the
// background; nothing is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "transport/transport.h"

namespace valmorine {

// The pacing rule alone, a plain function of bytes and times.
class RateShare {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds measure_time{2000};
    static constexpr std::uint64_t measure_bytes = 4u << 20;

    RateShare(unsigned share_percent, Clock::time_point start) : share_(share_percent), start_(start) {}

    // After `bytes` more arrived at `now`: how long to pause before reading on.
    std::chrono::milliseconds pause_after(std::uint64_t bytes, Clock::time_point now);

    // The measured line in bytes per second, once measured.
    std::optional<double> measured() const { return measured_; }

private:
    unsigned share_;
    Clock::time_point start_;
    std::uint64_t received_ = 0;
    std::optional<double> measured_;
    Clock::time_point pacing_start_{};
    std::uint64_t paced_ = 0;  // bytes received since the pacing started
};

class PacedTransport final : public Transport {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // `share_percent` from 1 to 100; 100 passes everything through unpaced.
    PacedTransport(Transport& inner, unsigned share_percent, Sleep sleep = {});

    std::string fetch_metadata(std::string_view resource, std::uint32_t limit) override;
    void download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                         const CancelPredicate& cancelled, const ProgressCallback& progress) override;
    std::optional<std::string> fetch_block_map(const FileEntry& entry, std::uint64_t& received) override;
    void fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                     const CancelPredicate& cancelled, std::uint64_t& received) override;

    const RateShare& rate() const { return rate_; }

private:
    void received(std::uint64_t bytes, const CancelPredicate& cancelled);

    Transport& inner_;
    bool unpaced_;
    Sleep sleep_;
    RateShare rate_;
};

}  // namespace valmorine
