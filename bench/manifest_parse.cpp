// How long the manifest parser takes on the largest release it accepts, against hashing the
// same bytes, which every update does anyway. Run under Wine with
//   build/test/wine-run build/test/bin/bench_manifest_parse.exe
// Exits with 1 when parsing costs more than hashing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "release/manifest.h"
#include "trust/sha256.h"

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
        while (path.size() < 120) path += "aB/";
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
    std::string text = "VALMORINE\t1\nRELEASE\t18446744073709551615\tr-2024.06.11_build-9876\t"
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

// One entry line cut into its fields, without any check.
struct EntryFields {
    std::string_view path;
    std::string_view sha256;
    std::uint64_t size = 0;
    bool removed = false;
};

std::vector<EntryFields> split_entries(std::string_view text) {
    std::vector<EntryFields> entries;
    std::size_t start = text.find('\n', text.find('\n') + 1) + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::vector<std::string_view> fields =
            valmorine::split_fields(text.substr(start, end - start), '\t');
        start = end + 1;
        if (fields.size() == 4) {
            entries.push_back({fields[1], fields[3], std::stoull(std::string(fields[2])), false});
        } else {
            entries.push_back({fields[1], fields[2], 0, true});
        }
    }
    return entries;
}

// Only the strings and vectors that the record owns, from lines already cut: the part of any
// parse that no parser of this record avoids. Under Wine, where every heap block is expensive,
// it shows how much of the parse is left to the checks.
std::size_t build_entries_only(const std::vector<EntryFields>& fields) {
    valmorine::Release release;
    release.files.reserve(fields.size());
    for (const EntryFields& entry : fields) {
        if (entry.removed) {
            release.deletes.push_back({std::string(entry.path), std::string(entry.sha256)});
        } else {
            release.files.push_back(
                {std::string(entry.path), std::string(entry.sha256), entry.size});
        }
    }
    return release.files.size() + release.deletes.size();
}

double median_milliseconds(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename Work>
double time_once(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int wmain() {
    try {
        const std::string text = worst_case_manifest();
        if (text.size() > size_limit) {
            std::printf("generated manifest of %zu bytes is over the limit\n", text.size());
            return 2;
        }

        std::size_t entries = 0;
        std::string digest;
        std::vector<double> parse_times;
        std::vector<double> hash_times;
        std::vector<double> copy_times;
        std::vector<double> entry_times;
        const std::vector<EntryFields> fields = split_entries(text);
        std::size_t built = 0;
        std::size_t copied = 0;
        // Interleaved so that both see the same machine load.
        for (int round = 0; round < repetitions; ++round) {
            // What a caller owns before parsing: the fetched body, which it moves into the
            // record, never copies. Made outside the timed region.
            std::string fetched = text;
            parse_times.push_back(time_once([&] {
                const valmorine::Release release = valmorine::parse_manifest(std::move(fetched));
                entries = release.files.size() + release.deletes.size();
            }));
            hash_times.push_back(time_once([&] { digest = valmorine::sha256_hex(text); }));
            // The floor under any parser: the record keeps its own copy of the text.
            copy_times.push_back(time_once([&] {
                const std::string copy(text);
                copied += copy.size();
            }));
            entry_times.push_back(time_once([&] { built += build_entries_only(fields); }));
        }
        if (entries != entry_count || digest.size() != 64 || copied != repetitions * text.size() ||
            built != repetitions * entry_count) {
            std::printf("unexpected result: %zu entries, digest \"%s\"\n", entries, digest.c_str());
            return 2;
        }

        const double parse = median_milliseconds(parse_times);
        const double hash = median_milliseconds(hash_times);
        std::printf("manifest: %zu bytes, %zu entries, %d rounds (medians)\n", text.size(), entries,
                    repetitions);
        std::printf("parse_manifest: %8.2f ms (best %.2f)\n", parse,
                    *std::min_element(parse_times.begin(), parse_times.end()));
        std::printf("sha256_hex:     %8.2f ms (best %.2f)\n", hash,
                    *std::min_element(hash_times.begin(), hash_times.end()));
        std::printf("text copy:      %8.2f ms (best %.2f)\n", median_milliseconds(copy_times),
                    *std::min_element(copy_times.begin(), copy_times.end()));
        std::printf("entries only:   %8.2f ms (best %.2f)\n", median_milliseconds(entry_times),
                    *std::min_element(entry_times.begin(), entry_times.end()));
        std::printf("parse / hash:   %8.3f\n", parse / hash);
        if (parse > hash) {
            std::printf("FAIL: parsing costs more than hashing the same bytes\n");
            return 1;
        }
        return 0;
    } catch (const std::exception& failure) {
        std::printf("failed: %s\n", failure.what());
        return 2;
    }
}
