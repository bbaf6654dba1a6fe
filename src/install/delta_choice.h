// Whether rebuilding a file from its installed copy is expected to end before its whole
// download would, from what this update has measured of the player's line. A rebuild saves
// bytes and costs requests: on a fast line with a long round trip its map and its ranges take
// longer than the whole object, on a slow line it wins by far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/block_match.h"

#include "transport/line_meter.h"

namespace valmorine {

// Until a body has been timed, a connection is taken to bring this much: a player's line
// shared by the update's connections. Only ever used together with a measured request time.
inline constexpr double unmeasured_bytes_per_second = 2.0e6;

// What the patcher's own work costs beside the network, taken low so that the estimate
// favours the whole download only where it clearly wins: the scan of the installed copy and
// the copies of its blocks (read, written and hashed).
inline constexpr double scan_bytes_per_second = 300.0e6;
inline constexpr double copy_bytes_per_second = 150.0e6;

// The seconds a whole download of `object_size` bytes is expected to take, `sharing`
// transfers running at once and sharing the line: what several connections were seen to
// bring together when that is known (no more than one connection's figure each), else one
// connection's figure.
double whole_seconds(const LineFigures& line, std::uint64_t object_size, unsigned sharing = 1);

// The seconds what is left of a rebuild is expected to take: `requests` requests (the map
// and the ranges), `parallel` of them at a time, bringing `fetch_bytes`, then `scan_bytes`
// scanned and `copy_bytes` copied from the installed copy.
struct RebuildWork {
    std::uint64_t fetch_bytes = 0;
    std::size_t requests = 0;
    unsigned parallel = 1;
    std::uint64_t scan_bytes = 0;
    std::uint64_t copy_bytes = 0;
    unsigned sharing = 1;  // transfers of the update running at once
};
double rebuild_seconds(const LineFigures& line, const RebuildWork& work);

// Before the map: the best a rebuild can do is its map, one range and the scan; when even
// that is not expected to end first, the object comes whole. Without a measured request time
// the rebuild is tried, as on a line of which nothing is known yet.
bool rebuild_may_win(const LineFigures& line, std::uint64_t object_size, std::uint64_t old_size,
                     std::uint64_t map_bytes, unsigned sharing = 1);

// After the scan, with the ranges known: whether fetching them (and copying the rest) is
// expected to end before the whole download would.
bool rebuild_still_wins(const LineFigures& line, std::uint64_t object_size, const RebuildWork& rest);

// Whether one of several rebuild candidates is fetched whole first, to time the line: before
// the choice, a rebuild's only bodies are its map and ranges, too short to tell a fast line
// from a 10 MB/s one, so the estimate would keep rebuilding where the whole objects end
// first. One whole object gives a timed body that the other candidates' checks after each
// range then weigh; fetched in parts side by side where connections are left over, it also
// tells what several connections bring together. With a single candidate, or once a body
// has been timed, never.
bool fetch_one_whole_first(std::size_t rebuild_candidates, const LineFigures& line);

// The ranges in which the one fetched whole first comes over `connections` connections: the
// last ones just long enough for the line meter to see them flowing beside the first
// (1 MiB, or an equal share of a smaller object), the first the rest, so that the other
// transfers share a busy line with more than one long body only briefly. One connection, or
// parts under half a MiB: one range.
std::vector<ByteRange> whole_first_parts(std::uint64_t object_size, unsigned connections);

// Missing ranges closer than this are fetched as one: what the line brings a transfer in the
// time of a request (its bandwidth-delay product), at least `smallest` and at most 4 MiB.
// Without measures, `smallest`.
std::uint64_t join_gap_for(const LineFigures& line, unsigned sharing, std::uint64_t smallest);

// The line as the log tells it: "aller-retour 104 ms, 1.7 Mo/s par connexion", and what
// bodies flowing at once brought together when known (", 9.6 Mo/s pour 2 ensemble").
std::string describe_line(const LineFigures& line);

}  // namespace valmorine
