// The comparison of an intact installation with its installed release, next to the floor the
// platform sets for it, in one run on the same files:
//   - the floor: CNG alone hashing as many bytes, in memory, file by file with the release's
//     sizes, on the same threads (largest first, the best order for it), and the largest
//     file alone on one thread, which no order of work can go below;
//   - the comparison on the patcher's threads, one file at a time (as on a disk with a seek
//     penalty) and on one thread;
//   - what the comparison spends besides hashing: the size pass alone (on one thread, as the
//     comparison runs it), and reading every file without hashing it.
// Usage: bench_verify_check <installation folder> [rounds, default 3]   (run by bench/verify_bench.sh)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "core/block_reader.h"
#include "core/error.h"
#include "core/worker_pool.h"
#include "install/installer.h"
#include "release/installed_state.h"
#include "release/parallel_check.h"
#include "trust/sha256_engine.h"

namespace {
using namespace valmorine;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `each(i, buffer)` for every index of `order` on `workers` threads, handed out in that order.
void share_out(const std::vector<std::size_t>& order, unsigned workers,
               const std::function<void(std::size_t, std::vector<char>&)>& each) {
    std::atomic<std::size_t> next{0};
    std::vector<std::vector<char>> buffers(workers, std::vector<char>(read_block_bytes, 'v'));
    run_on_workers(workers, [&](unsigned worker, unsigned) {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) each(order[k], buffers[worker]);
    });
}

// CNG over `size` bytes of memory in blocks of the comparison's size, one hash as for a file.
void hash_in_memory(std::uint64_t size, std::vector<char>& block) {
    detail::Sha256Engine engine;
    while (size > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
        engine.update(std::string_view(block.data(), piece));
        size -= piece;
    }
    engine.finish();
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_verify_check <installation folder> [rounds]\n");
        return 64;
    }
    try {
        const int rounds = argc == 3 ? std::max(1, _wtoi(argv[2])) : 3;
        Installer installer(argv[1], build::trusted_key);
        const Release release = installer.load_installed();
        const std::vector<FileEntry>& files = release.files;
        std::uint64_t bytes = 0, largest = 0;
        for (const FileEntry& entry : files) {
            bytes += entry.size;
            largest = std::max(largest, entry.size);
        }
        std::vector<std::size_t> by_size(files.size());
        for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
        std::stable_sort(by_size.begin(), by_size.end(),
                         [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

        const unsigned workers = worker_count();
        const CheckThreads at_once{workers, Reading::files_at_once};
        const CheckThreads one_file{1, Reading::one_file_at_a_time};
        const CheckThreads one_thread{1, Reading::files_at_once};
        auto check = [&](const CheckThreads& threads) {
            return seconds_of([&] {
                if (!installation_matches(installer.root(), release, threads)) throw Error("installation differs");
            });
        };
        std::vector<double> floor, alone, all, disk, one, sizes, reads;
        // Interleaved, so that a busy moment of the host weighs on both alike.
        for (int round = 0; round < rounds; ++round) {
            floor.push_back(seconds_of([&] {
                share_out(by_size, workers,
                          [&](std::size_t i, std::vector<char>& block) { hash_in_memory(files[i].size, block); });
            }));
            alone.push_back(seconds_of([&] {
                std::vector<char> block(read_block_bytes, 'v');
                hash_in_memory(largest, block);
            }));
            all.push_back(check(at_once));
            disk.push_back(check(one_file));
            one.push_back(check(one_thread));
            sizes.push_back(seconds_of([&] {
                // On one thread in manifest order, as the comparison compares sizes.
                PlainFolders folders;
                for (const FileEntry& entry : files) {
                    if (!file_of_entry_size(installer.root(), entry, folders)) throw Error("size differs");
                }
            }));
            reads.push_back(seconds_of([&] {
                share_out(by_size, workers, [&](std::size_t i, std::vector<char>& buffer) {
                    const UniqueFile file = open_shared_for_reading(*file_of_entry_size(installer.root(), files[i]));
                    if (read_blocks(file, buffer, [](std::string_view) { return true; }) != ReadEnd::end_of_file) {
                        throw Error("read failed");
                    }
                });
            }));
        }

        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));

        const double floor_s = median(floor);
        std::printf("files %zu, bytes %llu, largest %llu, hardware threads %u, workers %u, medians of %d\n",
                    files.size(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(largest),
                    std::thread::hardware_concurrency(), workers, rounds);
        std::printf("floor: CNG in memory on %u threads  %8.3f s   (%.0f MB/s a thread)\n", workers, floor_s,
                    static_cast<double>(bytes) / floor_s / workers / 1e6);
        std::printf("floor: largest file alone, CNG      %8.3f s   (%.0f MB/s)\n", median(alone),
                    static_cast<double>(largest) / median(alone) / 1e6);
        std::printf("check on %u threads                 %8.3f s   ratio to the floor %.2f\n", workers, median(all),
                    median(all) / floor_s);
        std::printf("check one file at a time (disk)     %8.3f s   ratio to 1 thread %.2f\n", median(disk),
                    median(disk) / median(one));
        std::printf("check on 1 thread                   %8.3f s   speed-up on %u threads %.2f\n", median(one), workers,
                    median(one) / median(all));
        std::printf("size pass alone on 1 thread          %8.3f s\n", median(sizes));
        std::printf("reading alone on %u threads         %8.3f s\n", workers, median(reads));
        std::printf("peak working set                    %8.1f MiB\n",
                    static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", exception_text(failure).c_str());
        return 1;
    }
}
