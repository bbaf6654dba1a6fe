// How long the manifest parser takes on the largest release it accepts, against hashing the
// same bytes, which every update does anyway. Run under Wine with
//   build/test/wine-run build/test/bin/bench_manifest_parse.exe
// Exits with 1 when parsing costs more than hashing.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "formats/manifest.h"
#include "trust/sha256.h"

// Every block of this program comes through here, from one of two places: the C runtime's heap,
// which is where the patcher's blocks come from, or a heap of the bench's own that keeps every
// page it has once written. Wine's heap gives freed pages back to the system, and the first write
// to a page then costs a fault; on the virtual machines this runs on, a fault costs some 10
// microseconds (the bench prints it), many times what a machine without a hypervisor in the way
// pays, and more than the parser's own work on the page. The kept heap shows the parser's cost.
namespace {

enum class Source : std::uintptr_t { runtime, kept };

Source block_source = Source::runtime;

// Sixteen bytes before each block, which keeps the alignment that operator new promises.
struct alignas(16) BlockHeader {
    Source source;
    std::size_t capacity;  // of a large kept block
};

// Wine gives a block this large pages of its own and releases them when it is freed, even in a
// private heap, so the kept source holds on to large blocks itself.
constexpr std::size_t large_block = 256 * 1024;

HANDLE kept_heap() {
    static const HANDLE heap = HeapCreate(0, 64u << 20, 0);
    return heap;
}

// Large kept blocks waiting to be handed out again; a plain array, so that keeping one never
// allocates.
BlockHeader* kept_large_blocks[64];
std::size_t kept_large_count = 0;

// A large kept block: one handed back earlier when one is big enough, else fresh pages.
BlockHeader* kept_large(std::size_t size) {
    BlockHeader** const end = kept_large_blocks + kept_large_count;
    BlockHeader** const fit =
        std::find_if(kept_large_blocks, end, [size](BlockHeader* b) { return b->capacity >= size; });
    if (fit != end) {
        BlockHeader* const header = *fit;
        *fit = *(end - 1);
        --kept_large_count;
        return header;
    }
    auto* header = static_cast<BlockHeader*>(
        VirtualAlloc(nullptr, sizeof(BlockHeader) + size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (header != nullptr) header->capacity = size;
    return header;
}

void* allocate_block(std::size_t size) {
    BlockHeader* header = nullptr;
    if (block_source == Source::runtime) {
        header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
        if (header != nullptr) header->capacity = 0;
    } else if (size < large_block) {
        if (kept_heap() == nullptr) throw std::bad_alloc();
        header = static_cast<BlockHeader*>(HeapAlloc(kept_heap(), 0, sizeof(BlockHeader) + size));
        if (header != nullptr) header->capacity = 0;
    } else {
        header = kept_large(size);
    }
    if (header == nullptr) throw std::bad_alloc();
    header->source = block_source;
    return header + 1;
}

void free_block(void* block) noexcept {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->source == Source::runtime) {
        std::free(header);
    } else if (header->capacity == 0) {
        HeapFree(kept_heap(), 0, header);
    } else if (kept_large_count < std::size(kept_large_blocks)) {
        kept_large_blocks[kept_large_count++] = header;
    } else {
        VirtualFree(header, 0, MEM_RELEASE);
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_block(size); }
void* operator new[](std::size_t size) { return allocate_block(size); }
void operator delete(void* block) noexcept { free_block(block); }
void operator delete[](void* block) noexcept { free_block(block); }
void operator delete(void* block, std::size_t) noexcept { free_block(block); }
void operator delete[](void* block, std::size_t) noexcept { free_block(block); }

namespace {

constexpr std::size_t entry_count = 50000;
constexpr std::size_t size_limit = 8388608;
constexpr int repetitions = 9;

class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::string two_digits(std::size_t value) {
    return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10);
}

std::string five_digits(std::size_t value) {
    std::string digits(5, '0');
    for (std::size_t i = 5; i-- > 0; value /= 10) digits[i] = char('0' + value % 10);
    return digits;
}

// Two entries in five are 180-byte paths about fifty folders deep that share most of their
// folders with the other long paths of their pack: long common prefixes make every ordered-set
// comparison run far, and every slash is a folder the conflict walk must consider. The others
// are short, so that 50000 entries fill the 8 MiB. Mixed case makes the folding do work, and the
// lines come scrambled so the set is not filled in order.
std::string path_of(std::size_t index) {
    const std::size_t pack = index / 1000;
    std::string path = "Pack" + two_digits(pack) + "/";
    if (index % 5 < 2) {
        // The same folders written in two cases, as an operator's tree may have them: folded
        // they are one, so only the folding tells them apart.
        while (path.size() < 120) path += index % 2 == 0 ? "aB/" : "Ab/";
        path += "Lv" + two_digits(index % 97) + "/";
        while (path.size() < 150) path += "Cd/";
        path += "F" + five_digits(index);
        path += std::string(180 - 4 - path.size(), 'x');
        path += ".dat";
    } else {
        path += "s" + two_digits(index % 50) + "/F" + five_digits(index) + ".dat";
    }
    return path;
}

std::string worst_case_manifest() {
    static constexpr char hex[] = "0123456789abcdef";
    Random random;
    std::string text =
        "VALMORINE\t1\nRELEASE\t18446744073709551615\tr-2024.06.11_build-9876\t"
        "Saison_2.Patch-14\t6\n";
    text.reserve(size_limit);
    for (std::size_t line = 0; line < entry_count; ++line) {
        const std::size_t index = line * 7919 % entry_count;  // 7919 is prime to 50000
        const bool removed = index % 10 == 9;
        text += removed ? "DELETE\t" : "FILE\t";
        text += path_of(index);
        if (!removed) {
            text += '\t';
            text += std::to_string(random.next() % 17179869185ULL);
        }
        text += '\t';
        for (int i = 0; i < 64; i += 16) {
            const std::uint64_t bits = random.next();
            for (int nibble = 0; nibble < 16; ++nibble) text += hex[(bits >> (4 * nibble)) & 15];
        }
        text += '\n';
    }
    return text;
}

double median_milliseconds(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename Work>
double time_once(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What writing a page this process never touched costs here, measured on 64 MiB.
double fresh_page_microseconds() {
    constexpr std::size_t size = 64u << 20;
    constexpr std::size_t page = 4096;
    auto* bytes = static_cast<volatile char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (bytes == nullptr) return 0;
    const double milliseconds = time_once([&] {
        for (std::size_t offset = 0; offset < size; offset += page) bytes[offset] = 1;
    });
    VirtualFree(const_cast<char*>(bytes), 0, MEM_RELEASE);
    return milliseconds * 1000 / (size / page);
}

struct Timing {
    std::vector<double> samples;
    double median() const { return median_milliseconds(samples); }
    double best() const { return *std::min_element(samples.begin(), samples.end()); }
};

void report(const char* name, const Timing& timing) {
    std::printf("%-34s %8.2f ms (best %.2f)\n", name, timing.median(), timing.best());
}

}  // namespace

int wmain() {
    try {
        const std::string text = worst_case_manifest();
        if (text.size() > size_limit) {
            std::printf("generated manifest of %zu bytes is over the limit\n", text.size());
            return 2;
        }

        Timing hash;
        Timing parse_fresh;
        Timing parse_kept;
        std::string digest;
        std::size_t entries = 0;
        // Interleaved so that all three see the same machine load. The fetched body is moved
        // into the record, as the patcher does, and the copy standing for it is made outside
        // the timed region, as is the record's destruction.
        for (int round = 0; round < repetitions; ++round) {
            hash.samples.push_back(time_once([&] { digest = valmorine::sha256_hex(text); }));
            for (const Source source : {Source::runtime, Source::kept}) {
                block_source = source;
                std::string fetched = text;
                valmorine::Release release;
                const double milliseconds = time_once([&] { release = valmorine::parse_manifest(std::move(fetched)); });
                (source == Source::runtime ? parse_fresh : parse_kept).samples.push_back(milliseconds);
                entries = release.files.size() + release.deletes.size();
                if (entries != entry_count) break;
            }
            block_source = Source::runtime;
        }
        if (entries != entry_count || digest.size() != 64) {
            std::printf("unexpected result: %zu entries, digest \"%s\"\n", entries, digest.c_str());
            return 2;
        }

        std::printf("manifest: %zu bytes, %zu entries, %d rounds (medians)\n", text.size(), entries, repetitions);
        report("sha256_hex:", hash);
        report("parse_manifest, kept pages:", parse_kept);
        report("parse_manifest, runtime heap:", parse_fresh);
        std::printf("%-34s %8.2f us\n", "first write of a fresh 4 KiB page:", fresh_page_microseconds());
        const double ratio = parse_kept.median() / hash.median();
        std::printf("%-34s %8.3f\n", "parse (kept pages) / hash:", ratio);
        std::printf("%-34s %8.3f\n", "parse (runtime heap) / hash:", parse_fresh.median() / hash.median());
        if (ratio > 1) {
            std::printf("FAIL: parsing costs more than hashing the same bytes\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& failure) {
        block_source = Source::runtime;
        std::printf("failed: %s\n", failure.what());
        return 2;
    }
}
