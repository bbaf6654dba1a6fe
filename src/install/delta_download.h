// Staging a large file by rebuilding it from the copy already installed: the block map of the
// new object, a scan of the old file, the blocks found copied and the rest fetched with Range
// requests. Only ever a shortcut: whatever fails sends the caller to the whole download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/manifest.h"

namespace valmorine {

struct Transport;

// The work file of the rebuild of plan entry `job`, in the staging folder. No manifest path
// starts with a full stop, so it never stands for a staged file, and a half-built file is
// never taken for a partial download to resume.
std::string delta_work_name(std::size_t job);

struct DeltaOutcome {
    bool built = false;             // the staged file is in place, its size and digest checked
    std::uint64_t transferred = 0;  // map and range bytes received, built or not, cut fetches too
    std::uint64_t fetched = 0;      // range bytes: this entry's share of the progress total
    std::string fallback;           // unbuilt after a failure: its message, for the log
    bool line_favours_whole = false;  // unbuilt because the whole object was expected to end first
};

// The connections a rebuild may use for its ranges, and how many transfers of the update run
// at once (among which a whole download would share the line).
struct RebuildConnections {
    unsigned ranges = 1;
    unsigned sharing = 1;
};

// Rebuilds the entry's object from `old_file` in `work`, then moves it to `destination`. The
// ranges go out `connections.ranges` at a time (single ranges, one request each), each
// landing at its offset; the file is then completed and hashed front to back.
// Progress records carry `done` = range bytes fetched so far, `total` = the range bytes of
// the plan, `transferred` = map and range bytes. Any Error (no map, a map that lies or is
// cut short, an old file with nothing of the new object, a server that ignores Range, a wrong
// result) ends it unbuilt with the work file removed and the message in `fallback`; a
// cancellation propagates. A line on which the whole download is expected to end first ends
// it unbuilt with no failure (delta_choice.h: asked before the map, once the scan has told
// what is left to fetch, and after each range).
DeltaOutcome stage_by_delta(Transport& transport, const FileEntry& entry, const std::filesystem::path& old_file,
                            const std::filesystem::path& work, const std::filesystem::path& destination,
                            const RebuildConnections& connections, const CancelPredicate& cancelled,
                            const ProgressCallback& progress);

// The entry's whole object fetched over `parts` connections at once (whole_first_parts: single
// ranges, one request and connection each) into `work`, then hashed front to back and moved to `destination`: the
// whole download that shows the meter what several connections bring together
// (delta_choice.h). Progress and outcome as stage_by_delta's, the total the object's size;
// any Error but a cancellation ends it unbuilt, the message in `fallback`, for the whole
// download to follow. Like a rebuild, a killed run starts it over.
DeltaOutcome stage_in_parts(Transport& transport, const FileEntry& entry, const std::filesystem::path& work,
                            const std::filesystem::path& destination, unsigned parts, const CancelPredicate& cancelled,
                            const ProgressCallback& progress);

}  // namespace valmorine
