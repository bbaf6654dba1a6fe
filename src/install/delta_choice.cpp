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
// their round trips; whole downloads side by side each get their part of it.
double share(const LineFigures& line, unsigned sharing) {
    return sharing > 1 ? throughput(line) / sharing : throughput(line);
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
    return request + ", " + speed;
}

}  // namespace valmorine
