// The block matching on a 256 MiB pack-like file (bytes that look compressed) in which 1 % of
// the content changed in 40 scattered places, plus one insertion that shifts everything after
// it: the scan's speed on one core, and the bytes left to fetch against the file's size. The
// SHA-256 of the strong sums is printed beside the platform's (CNG) over the same bytes.
// Run under Wine with
//   build/test/wine-run build/test/bin/bench_block_scan.exe
// The old file is read from memory: the figure is the scan's own cost, not the disk's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "formats/block_map.h"
#include "formats/block_match.h"
#include "formats/block_sum.h"
#include "trust/sha256_engine.h"

namespace {

using namespace valmorine;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1048576;
constexpr std::size_t file_size = 256 * MiB;

std::string noise(std::size_t size, std::uint32_t x) {
    std::string out(size, '\0');
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

ReadFunction reader_of(const std::string& bytes, std::size_t& at) {
    return [&bytes, &at](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buffer);
        at += n;
        return n;
    };
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int wmain() {
    const std::string old_file = noise(file_size, 12345);
    // The new release: 40 runs of 1/4000 of the file rewritten, then 1000 bytes inserted at a
    // third of it.
    std::string object = old_file;
    const std::size_t run = file_size / 4000;
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t at = (i * 2654435761ULL) % (file_size - run);
        const std::string fresh = noise(run, static_cast<std::uint32_t>(i + 1));
        std::copy(fresh.begin(), fresh.end(), object.begin() + static_cast<std::ptrdiff_t>(at));
    }
    object.insert(file_size / 3, noise(1000, 999));

    Clock::time_point start = Clock::now();
    const detail::Sha256Digest whole = detail::sha256(old_file);
    const double hash_seconds = seconds_since(start);
    std::printf("SHA-256 of the old file in one call, CNG: %.2f s, %.0f MB/s (digest starts %02x)\n", hash_seconds,
                old_file.size() / hash_seconds / 1e6, whole[0]);
    // The strong sum's own SHA-256 over the same bytes, through each path this CPU can take.
    for (const auto& [path, name] : {std::pair{detail::Sha256Path::sha_extensions, "SHA extensions"},
                                     std::pair{detail::Sha256Path::portable, "portable C++"}}) {
        if (!detail::sha256_path_available(path)) {
            std::printf("SHA-256 of the old file in one call, %s: not on this CPU\n", name);
            continue;
        }
        start = Clock::now();
        const detail::BlockDigest digest = detail::block_sha256(old_file, path);
        const double seconds = seconds_since(start);
        std::printf("SHA-256 of the old file in one call, %s: %.2f s, %.0f MB/s (digest %s CNG's)\n", name, seconds,
                    old_file.size() / seconds / 1e6,
                    std::equal(digest.begin(), digest.end(), whole.begin()) ? "equals" : "DIFFERS FROM");
    }

    std::size_t at = 0;
    start = Clock::now();
    const BlockMap map = block_map_of(object.size(), reader_of(object, at));
    const double map_seconds = seconds_since(start);
    const std::size_t map_bytes = block_map_bytes(map).size();

    at = 0;
    start = Clock::now();
    const std::vector<std::uint64_t> sources = match_blocks(map, reader_of(old_file, at));
    const double scan_seconds = seconds_since(start);

    // A strong sum that never agrees: every position is rolled and looked up, as for a file
    // rewritten through and through.
    at = 0;
    start = Clock::now();
    const std::vector<std::uint64_t> none =
        match_blocks_with(map, reader_of(old_file, at), [](std::string_view) { return StrongSum{}; });
    const double roll_seconds = seconds_since(start);
    const auto found = std::count_if(none.begin(), none.end(), [](std::uint64_t s) { return s != block_missing; });

    const std::vector<ByteRange> exact = fetch_ranges(map, sources, 0, sources.size());
    const std::vector<ByteRange> joined = fetch_ranges(map, sources, 65536, 64);
    const double size = static_cast<double>(object.size());
    std::printf("file %zu bytes, block %u, map %zu bytes (%.3f %%), map built in %.2f s\n", object.size(),
                map.block_size, map_bytes, 100.0 * map_bytes / size, map_seconds);
    std::printf("scan of the old file: %.2f s, %.0f MB/s on one core\n", scan_seconds,
                old_file.size() / scan_seconds / 1e6);
    std::printf("rolling alone, every position (nothing matches, %lld found): %.2f s, %.0f MB/s\n",
                static_cast<long long>(found), roll_seconds, old_file.size() / roll_seconds / 1e6);
    std::printf("missing blocks: %zu ranges, %llu bytes (%.2f %%)\n", exact.size(),
                static_cast<unsigned long long>(range_bytes(exact)), 100.0 * range_bytes(exact) / size);
    std::printf("joined (gap 64 KiB, at most 64 requests): %zu ranges, %llu bytes; with the map %.2f %% of the file\n",
                joined.size(), static_cast<unsigned long long>(range_bytes(joined)),
                100.0 * (range_bytes(joined) + map_bytes) / size);
    return 0;
}
