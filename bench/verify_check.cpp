// The comparison of an intact installation with its installed release, on one thread and on
// the threads the patcher uses, in one run on the same files.
// Usage: bench_verify_check <installation folder> [rounds, default 3]   (run by bench/verify_bench.sh)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "core/error.h"
#include "core/worker_pool.h"
#include "install/installer.h"
#include "release/installed_state.h"

namespace {
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace valmorine;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_verify_check <installation folder> [rounds]\n");
        return 64;
    }
    try {
        const int rounds = argc == 3 ? std::max(1, _wtoi(argv[2])) : 3;
        Installer installer(argv[1], build::trusted_key);
        const Release release = installer.load_installed();
        std::uint64_t bytes = 0;
        for (const FileEntry& entry : release.files) bytes += entry.size;

        const unsigned workers = worker_count();
        std::vector<double> one, all;
        // Interleaved, so that a busy moment of the host weighs on both alike.
        for (int round = 0; round < rounds; ++round) {
            for (const unsigned count : {1u, workers}) {
                const auto start = Clock::now();
                if (!installation_matches(installer.root(), release, count)) throw Error("installation differs");
                (count == 1 ? one : all).push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        }

        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));

        std::printf("files %zu, bytes %llu, hardware threads %u, workers %u\n", release.files.size(),
                    static_cast<unsigned long long>(bytes), std::thread::hardware_concurrency(), workers);
        std::printf("check on 1 thread       %8.2f s   (median of %d)\n", median(one), rounds);
        std::printf("check on %u threads      %8.2f s   (median of %d)   speed-up %.2f\n", workers, median(all), rounds,
                    median(one) / median(all));
        std::printf("peak working set        %8.1f MiB\n", static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", exception_text(failure).c_str());
        return 1;
    }
}
