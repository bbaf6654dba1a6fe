#include "install/delta_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace valmorine {

namespace {

double throughput(const LineFigures& line) {
    return line.bytes_per_second && *line.bytes_per_second > 0 ? *line.bytes_per_second : unmeasured_bytes_per_second;
}

// What one of `sharing` transfers gets. A figure is taken as what the line brings: a short
// body had the line to itself, and so had a rebuild's long range while the others waited on
// their round trips; whole downloads side by side each get their part of it. Where several
// long bodies were seen flowing together, the line brings at least what they brought between
// them, and no more than one connection's figure for each transfer: a line that one
// connection does not fill gives each of several whole downloads more than its part of one.
double share(const LineFigures& line, unsigned sharing) {
    if (sharing <= 1) return throughput(line);
    if (line.together_bytes_per_second && line.together >= 2 && line.bytes_per_second && !line.whole_line) {
        const double together = std::max(*line.together_bytes_per_second, *line.bytes_per_second);
        return std::min(together, *line.bytes_per_second * sharing) / sharing;
    }
    return throughput(line) / sharing;
}

double request_time(const LineFigures& line) { return line.request_seconds ? *line.request_seconds : 0.0; }

}  // namespace

double whole_seconds(const LineFigures& line, std::uint64_t object_size, unsigned sharing) {
    return request_time(line) + static_cast<double>(object_size) / share(line, sharing);
}

double rebuild_seconds(const LineFigures& line, const RebuildWork& work) {
    const unsigned parallel = work.parallel == 0 ? 1 : work.parallel;
    const double rounds = std::ceil(static_cast<double>(work.requests) / parallel);
    return rounds * request_time(line) + static_cast<double>(work.fetch_bytes) / share(line, work.sharing) +
           static_cast<double>(work.scan_bytes) / scan_bytes_per_second +
           static_cast<double>(work.copy_bytes) / copy_bytes_per_second;
}

bool rebuild_may_win(const LineFigures& line, std::uint64_t object_size, std::uint64_t old_size,
                     std::uint64_t map_bytes, unsigned sharing) {
    if (!line.request_seconds) return true;
    // The map, then at least one range; the scan reads the old file, the copies write the new.
    const RebuildWork best{map_bytes, 2, 1, old_size, object_size, sharing};
    return rebuild_seconds(line, best) < whole_seconds(line, object_size, sharing);
}

bool rebuild_still_wins(const LineFigures& line, std::uint64_t object_size, const RebuildWork& rest) {
    if (!line.request_seconds) return true;
    return rebuild_seconds(line, rest) < whole_seconds(line, object_size, rest.sharing);
}

bool fetch_one_whole_first(std::size_t rebuild_candidates, const LineFigures& line) {
    const bool timed = line.bytes_per_second && !line.whole_line;
    return rebuild_candidates >= 2 && !timed;
}

std::vector<ByteRange> whole_first_parts(std::uint64_t object_size, unsigned connections) {
    const std::uint64_t probe = LineMeter::smallest_flowing_body;
    const std::uint64_t probes = connections > 1 ? connections - 1 : 0;
    // The first part keeps at least as much as each of the others.
    const std::uint64_t each = std::min(probe, object_size / (probes + 1));
    // Below half a MiB a part ends before the meter could weigh it.
    if (probes == 0 || each < LineMeter::smallest_flowing_body / 2) return {ByteRange{0, object_size}};
    std::vector<ByteRange> parts{ByteRange{0, object_size - probes * each}};
    for (std::uint64_t k = 0; k != probes; ++k) parts.push_back(ByteRange{parts[0].length + k * each, each});
    return parts;
}

std::uint64_t join_gap_for(const LineFigures& line, unsigned sharing, std::uint64_t smallest) {
    if (!line.request_seconds || !line.bytes_per_second) return smallest;
    const double in_a_request = *line.request_seconds * share(line, sharing);
    return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(in_a_request), smallest, std::uint64_t{4} << 20);
}

std::string describe_line(const LineFigures& line) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f Mo/s", throughput(line) / 1.0e6);
    const std::string request =
        line.request_seconds
            ? "aller-retour " + std::to_string(std::llround(*line.request_seconds * 1000)) + " ms"
            : std::string("aller-retour non mesure");
    const std::string speed = line.bytes_per_second ? std::string(rate) + (line.whole_line ? " pour la ligne" : " par connexion")
                                                    : "debit non mesure (pris a " + std::string(rate) + ")";
    std::string together;
    if (line.together_bytes_per_second && line.together >= 2) {
        std::snprintf(rate, sizeof rate, "%.1f Mo/s", *line.together_bytes_per_second / 1.0e6);
        together = ", " + std::string(rate) + " pour " + std::to_string(line.together) + " ensemble";
    }
    return request + ", " + speed + together;
}

}  // namespace valmorine
