// What this run's requests tell of the player's line, gathered from every connection at once.
//
// The model. One LineMeter serves every connection of a transport: its calls come from any
// thread, each under the one lock, and each only notes a few numbers, so a read of a body
// never waits on more than another read's note. figures() takes the same lock and reads a
// consistent picture.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/handles.h"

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
    // What `together` long bodies that flowed at the same time brought between them per second:
    // a line that one connection does not fill (under Wine, a fast one) gives several more
    // than one, and whole downloads side by side each get their part of this, not of one
    // connection's figure. Nothing until two long bodies have flowed together.
    std::optional<double> together_bytes_per_second = std::nullopt;
    unsigned together = 0;
};

// Filled by the requests of one transport, from any thread; read by whoever plans the
// transfers. Request times keep the last few (the shortest of them). A body long enough to be timed
// counts with its own time; until one has, the short ones (a rebuild's ranges) count with
// the time their request took beyond an answer's usual wait, so that a line of which only
// short bodies are known is not taken for a slow one. A long body still arriving counts with
// what it has brought so far, as soon as that is enough to tell the line (the choices made
// while it flows need it then, not at its end); a body that has ended counts before it.
//
// Bodies flowing together: every body is opened, reported as it flows and closed (MeteredBody).
// A body is long from its smallest_together_body-th byte on. While two or more long bodies
// flow, from the last time one became long or one closed, each one's rate over its reports
// since then is added up; once they have brought smallest_flowing_body between them, that
// sum is the together figure, the latest such reading standing.
class LineMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t smallest_timed_body = 65536;
    // Past a slow line's first pieces and a fast one's first bursts.
    static constexpr std::uint64_t smallest_flowing_body = 1048576;
    // Past a rebuild's ranges, which join runs a round trip's bytes apart (a few hundred KB on
    // the fast lines where several connections matter), so that bodies flowing together are
    // seen a few milliseconds after they start: the choices that need them come that early.
    static constexpr std::uint64_t smallest_together_body = 262144;

    void request_answered(std::chrono::microseconds waited);
    // `took`: from the end of the header block to the body's end; `since_asked`: from the
    // start of the request.
    void body_received(std::uint64_t bytes, std::chrono::microseconds took, std::chrono::microseconds since_asked);

    // A body from the end of its header block (`at`) to its close: the number it is known by.
    std::uint64_t body_opened(Clock::time_point at);
    // A body under way: `bytes` so far at `at`. It counts as one connection's figure once
    // `bytes` reaches smallest_flowing_body, the latest such report standing.
    void body_flowing(std::uint64_t body, std::uint64_t bytes, Clock::time_point at);
    // Ended, cut or given up: it no longer flows beside the others.
    void body_closed(std::uint64_t body);

    LineFigures figures() const;

private:
    struct Flow {
        Clock::time_point opened;
        std::uint64_t bytes = 0;
        Clock::time_point at;
        bool long_body = false;
        // Where it stood when the long bodies flowing last changed.
        std::uint64_t bytes_then = 0;
        Clock::time_point at_then;
    };
    // With the lock held.
    std::int64_t usual_request_us() const;  // 0 when none
    void long_bodies_changed();
    void weigh_long_bodies();

    static constexpr std::size_t kept = 15;
    mutable std::mutex mutex_;
    std::array<std::int64_t, kept> requests_{};
    std::size_t request_count_ = 0;

    std::uint64_t body_bytes_ = 0;
    std::int64_t body_us_ = 0;
    std::uint64_t flowing_bytes_ = 0;
    std::int64_t flowing_us_ = 0;
    std::uint64_t short_bodies_ = 0;
    std::uint64_t short_bytes_ = 0;
    std::int64_t short_us_ = 0;

    std::map<std::uint64_t, Flow> flows_;
    std::uint64_t next_body_ = 1;
    std::optional<double> together_rate_;
    unsigned together_ = 0;
};

// A body's place on a meter, for the owner template: closed once, by its last owner.
struct MeterEntry {
    LineMeter* meter = nullptr;
    std::uint64_t body = 0;
    bool operator==(const MeterEntry&) const = default;
};

namespace handle_traits {
struct MeterBody {
    using handle_type = MeterEntry;
    static handle_type invalid() noexcept { return {}; }
    static void close(handle_type entry) noexcept { entry.meter->body_closed(entry.body); }
};
}  // namespace handle_traits

// One body on a meter, closed when its owner ends (moved with the exchange that reads it).
class MeteredBody {
public:
    MeteredBody() = default;
    MeteredBody(LineMeter& meter, LineMeter::Clock::time_point at) : entry_(MeterEntry{&meter, meter.body_opened(at)}) {}

    void flowing(std::uint64_t bytes, LineMeter::Clock::time_point at) {
        if (entry_) entry_.get().meter->body_flowing(entry_.get().body, bytes, at);
    }
    void close() noexcept { entry_.reset(); }

private:
    UniqueResource<handle_traits::MeterBody> entry_;
};

}  // namespace valmorine
