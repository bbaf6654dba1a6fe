// Where a fresh install's time goes: the real transaction against a real server, timed by
// its own progress records, next to one plain hashing pass over the installed files.
// Usage: bench_install_phases <url> <installation folder>   (run by bench/install_bench.sh)
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "build_settings.h"
#include "core/error.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "formats/signed_release.h"
#include "install/installer.h"
#include "release/installed_state.h"
#include "transport/win_transport.h"
#include "trust/sha256.h"

namespace {
// A fresh install reads every file three times: after its download and before it is placed,
// file after file, then in the final comparison, on the comparison's threads; the last two fall
// in the swap's phase.
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace valmorine;
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_install_phases <url> <installation folder>\n");
        return 64;
    }
    try {
        const std::string url = utf16_to_utf8(argv[1]);
        const std::filesystem::path installation = argv[2];
        WinTransport transport(url, OriginMode::development);
        Installer installer(installation, build::trusted_key);

        const auto start = Clock::now();
        std::string text = transport.fetch_metadata("manifest.rpm", manifest_limit);
        const std::string signature = transport.fetch_metadata("manifest.sig", 64);
        const Release release = verify_release(std::move(text), signature, installer.trusted_key(), 0);
        const double metadata = seconds_since(start);

        double downloads_done = 0;
        std::uint64_t transferred = 0;
        installer.install(
            release, signature, transport, [] { return false; },
            [&](const Progress& progress) {
                transferred = progress.transferred;
                if (progress.text == "Telechargement verifie" && progress.done == progress.total) {
                    downloads_done = seconds_since(start);
                }
            });
        const double total = seconds_since(start);

        // The units of the later passes over what was installed: one plain pass of hashing,
        // file after file (the staged files are checked that way before each is placed), and
        // one comparison of the installation, on the comparison's threads (the final check).
        const auto hash_start = Clock::now();
        for (const FileEntry& entry : release.files) sha256_file_hex(installation / widen_ascii(entry.path));
        const double hash_pass = seconds_since(hash_start);
        const auto comparison_start = Clock::now();
        if (!installation_matches(installer.root(), release)) throw Error("installation differs");
        const double comparison = seconds_since(comparison_start);

        // Wine's own speed of receiving through WinHTTP, on the largest object again.
        const FileEntry* largest = &release.files.front();
        for (const FileEntry& entry : release.files) {
            if (entry.size > largest->size) largest = &entry;
        }
        const std::filesystem::path again = installation / L"receive-rate.tmp";
        const auto receive_start = Clock::now();
        transport.download_object(
            *largest, again, [] { return false; }, [](const Progress&) {});
        const double receive_rate = static_cast<double>(largest->size) / seconds_since(receive_start);
        std::filesystem::remove(again);
        const double floor = static_cast<double>(transferred) / receive_rate + 2 * hash_pass + comparison;

        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));

        std::printf("files %zu, bytes %llu\n", release.files.size(), static_cast<unsigned long long>(transferred));
        std::printf("metadata and verification      %8.2f s\n", metadata);
        std::printf("downloads + first hashing pass %8.2f s\n", downloads_done - metadata);
        std::printf("swap, final checks, commit     %8.2f s\n", total - downloads_done);
        const double swap_hashing = hash_pass + comparison;
        std::printf(
            "  of which 2 hashing passes    %8.2f s (measured alone: a plain pass %.2f s, a comparison on %u "
            "threads %.2f s)\n",
            swap_hashing, hash_pass, worker_count(), comparison);
        std::printf("  of which moves and flushes   %8.2f s (the rest)\n", total - downloads_done - swap_hashing);
        std::printf("total                          %8.2f s\n", total);
        std::printf("WinHTTP receive rate here      %8.1f MB/s (largest object alone)\n", receive_rate / 1e6);
        std::printf(
            "design floor (transfer + 2 plain passes + 1 comparison at these rates) %.2f s; total / floor = %.2f\n",
            floor, total / floor);
        std::printf("peak working set               %8.1f MiB\n",
                    static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", exception_text(failure).c_str());
        return 1;
    }
}
