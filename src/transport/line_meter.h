// What this run's requests tell of the player's line, gathered from every connection at once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace valmorine {

// The time from the start of a request to its answer's header block (resolving, connecting,
// the handshake and one round trip: each request opens its own connection), and what one
// connection's body brought per second. Nothing until measured.
struct LineFigures {
    std::optional<double> request_seconds;
    std::optional<double> bytes_per_second;
    // The figure came from short bodies, which each had the line to themselves: it is what the
    // whole line brings, to be shared by the transfers that run at once.
    bool whole_line = false;
};

// Filled by the requests of one transport, from any thread; read by whoever plans the
// transfers. Request times keep the last few (the shortest of them). A body long enough to be timed
// counts with its own time; until one has, the short ones (a rebuild's ranges) count with
// the time their request took beyond an answer's usual wait, so that a line of which only
// short bodies are known is not taken for a slow one. A long body still arriving counts with
// what it has brought so far, as soon as that is enough to tell the line (the choices made
// while it flows need it then, not at its end); a body that has ended counts before it.
class LineMeter {
public:
    static constexpr std::uint64_t smallest_timed_body = 65536;
    // Past a slow line's first pieces and a fast one's first bursts.
    static constexpr std::uint64_t smallest_flowing_body = 1048576;

    void request_answered(std::chrono::microseconds waited);
    // `took`: from the end of the header block to the body's end; `since_asked`: from the
    // start of the request.
    void body_received(std::uint64_t bytes, std::chrono::microseconds took, std::chrono::microseconds since_asked);
    // A body under way: `bytes` so far, `took` since the end of its header block. Counted once
    // `bytes` reaches smallest_flowing_body; the latest such report stands.
    void body_flowing(std::uint64_t bytes, std::chrono::microseconds took);
    LineFigures figures() const;

private:
    static constexpr std::size_t kept = 15;
    mutable std::mutex mutex_;
    std::array<std::int64_t, kept> requests_{};
    std::size_t request_count_ = 0;
    std::int64_t usual_request_us() const;  // with the lock held; 0 when none

    std::uint64_t body_bytes_ = 0;
    std::int64_t body_us_ = 0;
    std::uint64_t flowing_bytes_ = 0;
    std::int64_t flowing_us_ = 0;
    std::uint64_t short_bodies_ = 0;
    std::uint64_t short_bytes_ = 0;
    std::int64_t short_us_ = 0;
};

}  // namespace valmorine
