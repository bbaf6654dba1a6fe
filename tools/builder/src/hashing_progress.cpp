/*
 * Counts reported files and bytes and redraws one progress line from them. Both reporting methods
 * go through draw, which limits the pace; the destructor forces a last draw, so the final counts
 * show even when the last reports came too soon to be drawn.
 */
#include "hashing_progress.h"

#include <cstdio>
#include <string>

namespace valmorine::builder {
namespace {

constexpr auto redraw_every = std::chrono::milliseconds(200);

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

HashingProgress::HashingProgress(std::ostream* terminal, std::uint64_t files, std::uint64_t bytes)
    : terminal_(terminal),
      files_total_(files),
      bytes_total_(bytes),
      started_(std::chrono::steady_clock::now()),
      drawn_(started_) {}

HashingProgress::~HashingProgress() {
    if (!terminal_) return;
    draw(true);
    *terminal_ << "\n" << std::flush;
}

void HashingProgress::add_bytes(std::uint64_t count) {
    bytes_ += count;
    draw(false);
}

void HashingProgress::file_done() {
    ++files_;
    draw(false);
}

void HashingProgress::draw(bool forced) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // drawn_ starts equal to started_, so a report 150 ms in only counts, while one at 210 ms
    // draws.
    if (!forced && now - drawn_ < redraw_every) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // Average since construction, not the current speed; zero elapsed time gives 0 instead of a
    // division by zero.
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
    *terminal_ << "\rLecture et empreintes : " << files_ << "/" << files_total_ << " fichiers, " << megabytes(bytes_)
               << "/" << megabytes(bytes_total_) << " Mo, " << megabytes(static_cast<std::uint64_t>(rate)) << " Mo/s   "
               << std::flush;
}

}  // namespace valmorine::builder
