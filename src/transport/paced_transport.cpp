/*
 * Slows a caller to a share of the line speed measured on its first transfers. Object and range
 * downloads go to the inner transport with a hook that hands the data or report on first, then
 * calls received(), which asks RateShare for a pause and sleeps it off. Metadata and block maps
 * pass straight through, outside both measure and pacing.
 */
#include "transport/paced_transport.h"

#include <algorithm>
#include <thread>

namespace valmorine {
namespace {

// Short enough that a cancellation or an update asking for the staging folder is seen at once.
constexpr std::chrono::milliseconds pause_slice{50};

}  // namespace

std::chrono::milliseconds RateShare::pause_after(std::uint64_t bytes, Clock::time_point now) {
    using namespace std::chrono;
    received_ += bytes;
    if (!measured_) {
        const auto elapsed = now - start_;
        if (elapsed < measure_time && received_ < measure_bytes) return milliseconds(0);
        // The floor of one millisecond keeps the division finite when 4 MiB arrive within one
        // clock tick.
        const double seconds = std::max(duration<double>(elapsed).count(), 0.001);
        measured_ = static_cast<double>(received_) / seconds;
        pacing_start_ = now;
        return milliseconds(0);
    }
    paced_ += bytes;
    // Both totals run from pacing_start_, so a pause cut short is asked for again at the next
    // block. Measured 1 MiB/s at 25 percent allows 262144 bytes per second: 131072 bytes after 0.1
    // s are due at 0.5 s, so the pause is 400 ms.
    const double allowed = *measured_ * share_ / 100.0;  // bytes per second
    const double due = static_cast<double>(paced_) / allowed;
    const double spent = duration<double>(now - pacing_start_).count();
    return due > spent ? milliseconds(static_cast<std::int64_t>((due - spent) * 1000.0)) : milliseconds(0);
}

// The clamp turns a share of 0 into 1, which keeps the allowed rate above zero.
PacedTransport::PacedTransport(Transport& inner, unsigned share_percent, Sleep sleep)
    : inner_(inner),
      unpaced_(share_percent >= 100),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); })),
      rate_(std::clamp(share_percent, 1u, 100u), RateShare::Clock::now()) {}

void PacedTransport::received(std::uint64_t bytes, const CancelPredicate& cancelled) {
    if (unpaced_ || bytes == 0) return;
    auto pause = rate_.pause_after(bytes, RateShare::Clock::now());
    while (pause.count() > 0 && !cancelled()) {
        const auto slice = std::min(pause, pause_slice);
        sleep_(slice);
        pause -= slice;
    }
}

std::string PacedTransport::fetch_metadata(std::string_view resource, std::uint32_t limit) {
    return inner_.fetch_metadata(resource, limit);
}

void PacedTransport::download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                                     const CancelPredicate& cancelled, const ProgressCallback& progress) {
    // `transferred` counts this call's bytes, all attempts together: the difference is what came.
    std::uint64_t counted = 0;
    inner_.download_object(entry, temporary, cancelled, [&](const Progress& report) {
        progress(report);
        // A report whose total has not grown adds nothing: totals of 100, 100 and 150 count as
        // 100, 0 and 50.
        if (report.transferred > counted) {
            const std::uint64_t fresh = report.transferred - counted;
            counted = report.transferred;
            received(fresh, cancelled);
        }
    });
}

std::optional<std::string> PacedTransport::fetch_block_map(const FileEntry& entry, std::uint64_t& received_bytes) {
    return inner_.fetch_block_map(entry, received_bytes);
}

void PacedTransport::fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                                 const CancelPredicate& cancelled, std::uint64_t& received_bytes) {
    inner_.fetch_range(
        entry, range,
        [&](std::string_view bytes) {
            sink(bytes);
            received(bytes.size(), cancelled);
        },
        cancelled, received_bytes);
}

}  // namespace valmorine
