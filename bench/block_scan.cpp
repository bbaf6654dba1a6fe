// The block matching of the delta transfer, on one core, with the old file read from memory
// (the figures are the scan's own cost, not the disk's):
// - a pack-like file (bytes that look compressed) whose new release rewrites 1 % of it in 40
//   scattered runs and inserts 1000 bytes at a third, which shifts everything after it; the
//   same scan with a strong sum that never agrees (every position rolled and looked up: a
//   file rewritten through and through);
// - a padded pack: the same kind of bytes in pieces padded with runs of zeros, over a third of
//   the file, with the same changes (many all-zero blocks, found at once, then long runs of
//   equal bytes to roll through);
// - repeated blocks: a file made of 16 distinct blocks in a scrambled order, with the changes;
// - two hostile maps over the padded pack: every block declared a block of zeros (weak and
//   strong sums), and every block given the weak sum of zeros and a strong sum no block has
//   (each position of a run of zeros a weak match the strong sum refuses).
// The SHA-256 of the strong sums is printed beside the platform's (CNG, or OpenSSL natively)
// over the same bytes. Under Wine:
//   build/test/wine-run build/test/bin/bench_block_scan.exe [MiB, default 256]
// natively (the publishing tool's build): build/builder-linux/bench_block_scan [MiB]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "formats/block_map.h"
#include "formats/block_match.h"
#include "formats/block_sum.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace {

using namespace valmorine;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1048576;

struct Random {
    std::uint32_t x;
    std::uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    Random random{seed};
    for (char& c : out) c = static_cast<char>(random.next() >> 24);
    return out;
}

// Pieces of noise from 16 KiB to 1 MiB, each followed by zeros (0 to 2/3 MiB, over a third of the
// file in all), as in a pack whose entries are aligned and padded.
std::string padded_pack(std::size_t size) {
    std::string out;
    out.reserve(size);
    Random random{4242};
    while (out.size() < size) {
        out += noise(16384 + random.next() % (MiB - 16384), random.next());
        out.append(random.next() % (2 * MiB / 3), '\0');
    }
    out.resize(size);
    return out;
}

// 16 distinct blocks of 16 KiB in a scrambled order.
std::string repeated_blocks(std::size_t size) {
    std::vector<std::string> blocks;
    for (std::uint32_t i = 0; i < 16; ++i) blocks.push_back(noise(16384, 100 + i));
    std::string out;
    out.reserve(size);
    Random random{777};
    while (out.size() < size) out += blocks[random.next() % blocks.size()];
    out.resize(size);
    return out;
}

// The new release of `old_file`: 40 runs of 1/4000 of the file rewritten, then 1000 bytes
// inserted at a third of it.
std::string changed(const std::string& old_file) {
    std::string object = old_file;
    const std::size_t run = old_file.size() / 4000;
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t at = (i * 2654435761ULL) % (old_file.size() - run);
        const std::string fresh = noise(run, static_cast<std::uint32_t>(i + 1));
        std::copy(fresh.begin(), fresh.end(), object.begin() + static_cast<std::ptrdiff_t>(at));
    }
    object.insert(old_file.size() / 3, noise(1000, 999));
    return object;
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

struct Scan {
    double seconds;
    std::vector<std::uint64_t> sources;
};

Scan scan(const BlockMap& map, const std::string& old_file, const StrongSumFunction& strong = block_strong_sum) {
    std::size_t at = 0;
    const Clock::time_point start = Clock::now();
    std::vector<std::uint64_t> sources = match_blocks_with(map, reader_of(old_file, at), strong);
    return {seconds_since(start), std::move(sources)};
}

long long found(const std::vector<std::uint64_t>& sources) {
    return std::count_if(sources.begin(), sources.end(), [](std::uint64_t s) { return s != block_missing; });
}

void print_scan(const char* what, const Scan& result, const std::string& old_file, const BlockMap& map) {
    std::printf("scan, %s: %.2f s, %.0f MB/s (%lld of %zu blocks found)\n", what, result.seconds,
                old_file.size() / result.seconds / 1e6, found(result.sources), map.blocks.size());
}

BlockMap map_of(const std::string& object) {
    std::size_t at = 0;
    return block_map_of(object.size(), reader_of(object, at));
}

int run(std::size_t file_size) {
    const std::string old_file = noise(file_size, 12345);
    const std::string object = changed(old_file);

    Clock::time_point start = Clock::now();
    const std::string whole = sha256_hex(old_file);
    const double hash_seconds = seconds_since(start);
    std::printf("SHA-256 of the old file in one call, platform: %.2f s, %.0f MB/s (digest starts %.8s)\n",
                hash_seconds, old_file.size() / hash_seconds / 1e6, whole.c_str());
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
        std::printf("SHA-256 of the old file in one call, %s: %.2f s, %.0f MB/s (digest %s the platform's)\n", name,
                    seconds, old_file.size() / seconds / 1e6,
                    hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) == whole
                        ? "equals"
                        : "DIFFERS FROM");
    }

    start = Clock::now();
    const BlockMap map = map_of(object);
    const double map_seconds = seconds_since(start);
    const std::size_t map_bytes = block_map_bytes(map).size();
    const double size = static_cast<double>(object.size());
    std::printf("file %zu bytes, block %u, map %zu bytes (%.3f %%), map built in %.2f s\n", object.size(),
                map.block_size, map_bytes, 100.0 * map_bytes / size, map_seconds);

    const Scan pack = scan(map, old_file);
    print_scan("pack, 1 % changed and shifted", pack, old_file, map);
    // A strong sum that never agrees: every position is rolled and looked up.
    print_scan("pack, nothing matches", scan(map, old_file, [](std::string_view) { return StrongSum{}; }), old_file,
               map);
    const std::vector<ByteRange> exact = fetch_ranges(map, pack.sources, 0, pack.sources.size());
    const std::vector<ByteRange> joined = fetch_ranges(map, pack.sources, 65536, 64);
    std::printf("missing blocks: %zu ranges, %llu bytes (%.2f %%)\n", exact.size(),
                static_cast<unsigned long long>(range_bytes(exact)), 100.0 * range_bytes(exact) / size);
    std::printf("joined (gap 64 KiB, at most 64 requests): %zu ranges, %llu bytes; with the map %.2f %% of the file\n",
                joined.size(), static_cast<unsigned long long>(range_bytes(joined)),
                100.0 * (range_bytes(joined) + map_bytes) / size);

    const std::string padded = padded_pack(file_size);
    const BlockMap padded_map = map_of(changed(padded));
    const std::string zeros(padded_map.block_size, '\0');
    const std::size_t zero_blocks = static_cast<std::size_t>(std::count_if(
        padded_map.blocks.begin(), padded_map.blocks.end(),
        [&](const BlockSum& sum) { return sum.weak == weak_sum(zeros) && sum.strong == block_strong_sum(zeros); }));
    std::printf("padded pack: %zu bytes of zeros (%.0f %%), %zu all-zero blocks in the new release\n",
                static_cast<std::size_t>(std::count(padded.begin(), padded.end(), '\0')),
                100.0 * static_cast<double>(std::count(padded.begin(), padded.end(), '\0')) / padded.size(),
                zero_blocks);
    print_scan("padded pack, 1 % changed and shifted", scan(padded_map, padded), padded, padded_map);

    const std::string repeated = repeated_blocks(file_size);
    const BlockMap repeated_map = map_of(changed(repeated));
    print_scan("16 repeated blocks, 1 % changed and shifted", scan(repeated_map, repeated), repeated, repeated_map);

    BlockMap all_zero = padded_map;
    for (BlockSum& sum : all_zero.blocks) sum = BlockSum{weak_sum(zeros), block_strong_sum(zeros)};
    print_scan("padded pack, hostile map: every block a block of zeros", scan(all_zero, padded), padded, all_zero);
    BlockMap colliding = padded_map;
    for (BlockSum& sum : colliding.blocks) sum.weak = weak_sum(zeros);
    print_scan("padded pack, hostile map: every block the weak sum of zeros", scan(colliding, padded), padded,
               colliding);
    return 0;
}

std::size_t size_argument(const char* text) {
    const long mib = text ? std::strtol(text, nullptr, 10) : 256;
    return static_cast<std::size_t>(std::clamp(mib, 2L, 2048L)) * MiB;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    const std::string mib = argc > 1 ? std::string(argv[1], argv[1] + wcslen(argv[1])) : std::string();
    return run(size_argument(argc > 1 ? mib.c_str() : nullptr));
}
#else
int main(int argc, char** argv) { return run(size_argument(argc > 1 ? argv[1] : nullptr)); }
#endif
