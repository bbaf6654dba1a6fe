// Progress of the long part of a publication, the reading and hashing of every client file:
// files and bytes done and the throughput, redrawn on one terminal line a few times a
// second. Nothing is written when the output is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace valmorine::builder {

class HashingProgress {
public:
    // `terminal` is null when the operator's error stream is not a terminal.
    HashingProgress(std::ostream* terminal, std::uint64_t files, std::uint64_t bytes);
    // Ends the line, so that what follows starts on its own.
    ~HashingProgress();
    HashingProgress(const HashingProgress&) = delete;
    HashingProgress& operator=(const HashingProgress&) = delete;

    void add_bytes(std::uint64_t count);
    void file_done();

private:
    void draw(bool forced);

    std::ostream* terminal_;
    std::uint64_t files_total_;
    std::uint64_t bytes_total_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace valmorine::builder
