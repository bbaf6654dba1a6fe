// Ways of bringing an installation's files into memory for the comparison, each measured on
// the same files in the same run, interleaved, medians of the rounds: the read size, the
// sequential-scan hint, unbuffered reads into aligned memory, a view of the mapped file, one
// reading thread feeding the hashing threads, and what the size pass costs call by call.
// Every way is timed reading alone and reading with hashing, next to CNG alone over as many
// bytes in memory on the same threads (the floor).
// Usage: bench_read_paths <installation folder> [rounds, default 5]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/error.h"
#include "core/handles.h"
#include "core/platform_path.h"
#include "core/worker_pool.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "install/installer.h"
#include "release/parallel_check.h"
#include "trust/sha256_engine.h"

namespace {
using namespace valmorine;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes a copy, so sorting leaves the caller's samples in round order. There must be at least one
// value. With an even count the upper of the two middle values is returned: four rounds give index
// 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The process's processor time, user and kernel, in seconds.
double processor_seconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& time) {
        // A FILETIME counts units of 100 ns in two 32-bit halves. A high half of 1 with a low half
        // of 0 is 4294967296 units, about 429.5 s.
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// Wall seconds of `work`; its processor seconds (all threads) are added to `*processor`.
double seconds_of(const std::function<void()>& work, double* processor = nullptr) {
    // The processor time is sampled outside the wall clock's interval, so the cost of asking for
    // it does not enter the wall figure.
    const double before = processor_seconds();
    const auto start = Clock::now();
    work();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Added to, not assigned: a figure keeps one processor total for all its rounds, while the
    // wall time is returned round by round.
    if (processor) *processor += processor_seconds() - before;
    return wall;
}

// Memory from the system, aligned to a page: what unbuffered reads need.
struct PageBuffer {
    explicit PageBuffer(std::size_t bytes)
        : data(static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
          size(bytes) {
        if (!data) throw Error("VirtualAlloc");
        // Writes every page now, so the first-touch faults happen here and not inside the first
        // read or hash. The floor also hashes this filling as its data.
        std::fill(data, data + size, 'v');
    }
    ~PageBuffer() { VirtualFree(data, 0, MEM_RELEASE); }
    // A copy would release the same pages a second time.
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    char* data;
    std::size_t size;
};

// What to do with each block: nothing (reading alone) or hash it.
class Sink {
public:
    // The engine exists only when hashing is asked for, so one reading loop serves both
    // measurements: without it, take and finish do nothing.
    explicit Sink(bool hash) {
        if (hash) engine_.emplace();
    }
    void take(const char* bytes, std::size_t size) {
        if (engine_) engine_->update(std::string_view(bytes, size));
    }
    // The result of finishing is dropped because only its time matters here.
    void finish() {
        if (engine_) engine_->finish();
    }

private:
    std::optional<detail::Sha256Engine> engine_;
};

// One row of the comparison. The block is the size of each read, or of each piece when the file is
// mapped, and the flags go to CreateFileW unchanged. A block must fit the buffer given to
// read_file, and with FILE_FLAG_NO_BUFFERING it must also be a multiple of the sector size.
struct Way {
    const char* name;
    DWORD block;
    DWORD flags;
    bool mapped = false;
};

// Takes one file from opening to closing, so every way's figure includes both. The buffer is used
// by the ReadFile branch only; a mapped way works straight from the view.
void read_file(const fs::path& path, const Way& way, PageBuffer& buffer, bool hash) {
    const UniqueFile file(CreateFileW(platform_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, way.flags, nullptr));
    if (!file) throw Error("open failed");
    Sink sink(hash);
    if (way.mapped) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) throw Error("size failed");
        // Windows refuses to map an empty file, so one is passed over here and goes straight to
        // finishing the sink.
        if (size.QuadPart > 0) {
            const UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
            if (!mapping) throw Error("mapping failed");
            const char* view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
            if (!view) throw Error("view failed");
            std::uint64_t left = static_cast<std::uint64_t>(size.QuadPart);
            // Volatile, so that the compiler cannot drop the loads below, whose only effect is to
            // bring the pages in.
            volatile char touched = 0;
            for (const char* at = view; left > 0;) {
                // The last piece is cut to what is left: a file of 2.5 MiB in 1 MiB pieces is
                // taken as 1, 1 and 0.5 MiB.
                const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, way.block));
                if (hash) {
                    sink.take(at, piece);
                } else {
                    // One byte per 4 KiB page is enough to make the system supply the page, so a
                    // full 1 MiB piece takes 256 loads. When hashing, the engine's own reading
                    // does this instead.
                    for (std::size_t page = 0; page < piece; page += 4096) touched = touched + at[page];
                }
                at += piece;
                left -= piece;
            }
            UnmapViewOfFile(view);
        }
    } else {
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), buffer.data, way.block, &got, nullptr)) throw Error("read failed");
            // A successful read of zero bytes is the end of the file; a shorter read than asked
            // for is simply passed on with its real length.
            if (got == 0) break;
            sink.take(buffer.data, got);
        }
    }
    sink.finish();
}

// Every file on `workers` threads, largest first.
void share_out(const std::vector<std::size_t>& order, unsigned workers, std::size_t buffer_bytes,
               const std::function<void(std::size_t, PageBuffer&)>& each) {
    // The counter gives each position to exactly one worker, and whoever finishes takes the next.
    // With sizes 10, 4, 3 and 3 on two threads, one takes the 10 while the other takes the rest,
    // which is why the order should put large files first.
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<PageBuffer>> buffers;
    // One buffer per worker, made before the threads start, so no two threads share memory. The
    // worker's number indexes this vector and must stay below the worker count.
    for (unsigned w = 0; w < workers; ++w) buffers.push_back(std::make_unique<PageBuffer>(buffer_bytes));
    run_on_workers(workers, [&](unsigned worker, unsigned) {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) each(order[k], *buffers[worker]);
    });
}

// One thread reads every file into blocks that the other threads hash: a shared reader.
void shared_reader(const std::vector<fs::path>& paths, const std::vector<std::size_t>& order, unsigned workers,
                   DWORD block) {
    // What the reader hands to the hashing threads: the file's index in paths, the bytes read, and
    // whether this is the empty piece that closes the file.
    struct Piece {
        std::size_t file;
        std::vector<char> bytes;
        bool last;
    };
    // Guards the queue, the spare buffers and the done flag. The engines are guarded by the
    // per-file locks instead, so that hashing does not hold up the queue.
    std::mutex mutex;
    // Both sides wait on this one condition, the reader for room and the others for pieces. That
    // is why it is always signalled with notify_all: waking a single thread could pick one that
    // has nothing to do.
    std::condition_variable changed;
    std::deque<Piece> queue;
    std::vector<std::vector<char>> spare;
    // Bounds the memory waiting to be hashed: 8 threads with 1 MiB blocks queue at most 32 pieces,
    // or 32 MiB. With a single reader, the check before each read is enough to keep the bound.
    const std::size_t most = 4 * workers;
    bool done = false;
    std::vector<std::unique_ptr<detail::Sha256Engine>> engines(paths.size());
    std::vector<std::mutex> per_file(paths.size());
    run_on_workers(workers, [&](unsigned worker, unsigned) {
        // Worker 0 only reads and the remaining ones only hash, so at least two workers are
        // needed: with one, nobody would empty the queue.
        if (worker == 0) {
            for (const std::size_t i : order) {
                const UniqueFile file(CreateFileW(platform_path(paths[i]).c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
                for (;;) {
                    std::vector<char> bytes;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        changed.wait(lock, [&] { return queue.size() < most; });
                        // Reuses a buffer that a hashing thread has finished with, so that memory
                        // is allocated mainly while the first pieces are under way.
                        if (!spare.empty()) {
                            bytes = std::move(spare.back());
                            spare.pop_back();
                        }
                    }
                    // Done after the lock is released, as is the read itself, so the other threads
                    // can keep taking pieces meanwhile. A recycled buffer keeps its capacity, and
                    // only the part cut off by an earlier short read is filled again.
                    bytes.resize(block);
                    DWORD got = 0;
                    if (!ReadFile(file.get(), bytes.data(), block, &got, nullptr)) throw Error("read failed");
                    bytes.resize(got);
                    std::lock_guard<std::mutex> lock(mutex);
                    // The read that returns nothing is queued too, as the closing piece. A file of
                    // 2.5 MiB in 1 MiB blocks gives 1, 1, 0.5 and an empty last one; an empty file
                    // gives just the last.
                    queue.push_back(Piece{i, std::move(bytes), got == 0});
                    changed.notify_all();
                    if (got == 0) break;
                }
            }
            // The flag is set under the lock so that a thread which has just found the queue empty
            // cannot miss the change before it starts to wait.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            changed.notify_all();
            return;
        }
        for (;;) {
            Piece piece;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return done || !queue.empty(); });
                // An empty queue after the wait means the reader is done. While pieces remain they
                // are still taken, even with done set.
                if (queue.empty()) return;
                // Pieces leave in the order they were read. Because the queue's lock is kept while
                // waiting for the file's, at most one thread at a time can be waiting for a file,
                // and no later piece overtakes it.
                piece = std::move(queue.front());
                queue.pop_front();
                // Blocks of one file are hashed in order: the file's lock is taken before the
                // queue's is let go.
                per_file[piece.file].lock();
                changed.notify_all();
            }
            std::unique_ptr<detail::Sha256Engine>& engine = engines[piece.file];
            // Made by whichever thread gets the file's first piece; later pieces may come to other
            // threads, which continue with the same engine under the file's lock.
            if (!engine) engine = std::make_unique<detail::Sha256Engine>();
            if (piece.last) {
                engine->finish();
                // Released at once, so that engines exist only for files in progress and not for
                // every file already hashed.
                engine.reset();
            } else {
                engine->update(std::string_view(piece.bytes.data(), piece.bytes.size()));
            }
            // The file's lock must be let go before the queue's is asked for. Another thread may
            // hold the queue's lock while waiting for this very file, and the opposite order would
            // leave the two waiting for each other.
            per_file[piece.file].unlock();
            std::lock_guard<std::mutex> lock(mutex);
            spare.push_back(std::move(piece.bytes));
        }
    });
}
}  // namespace

// Loads the installed release, fixes one order of files for all measurements, runs every
// measurement once per round, and prints only after the last round.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: bench_read_paths <installation folder> [rounds] [threads] [all]\n");
        return 64;
    }
    try {
        // _wtoi returns 0 for text that is not a number, so the lower bound of 1 guarantees a
        // sample for each median. The thread count gets the same bound before its cast, which
        // keeps a negative number from becoming a huge unsigned one.
        const int rounds = argc >= 3 ? std::max(1, _wtoi(argv[2])) : 5;
        const unsigned workers = argc >= 4 ? static_cast<unsigned>(std::max(1, _wtoi(argv[3]))) : worker_count();
        // The ways far behind the others (a mapped view, one reading thread) only when asked.
        const bool all = argc == 5 && std::wstring(argv[4]) == L"all";
        Installer installer(argv[1], build::trusted_key);
        const Release release = installer.load_installed();
        const std::vector<FileEntry>& files = release.files;
        std::vector<fs::path> paths;
        std::uint64_t bytes = 0;
        for (const FileEntry& entry : files) {
            paths.push_back(*file_of_entry_size(installer.root(), entry));
            bytes += entry.size;
        }
        std::vector<std::size_t> order(files.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stable, so files of equal size keep the release's order and each run shares out the work
        // in the same sequence.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
        // The buffer size for all the ways below. It must be at least the largest block among
        // them, since read_file does not compare the two.
        const std::size_t most = 1 << 20;

        std::vector<Way> ways = {
            {"64 KiB, sequential scan", 65536, FILE_FLAG_SEQUENTIAL_SCAN},
            {"64 KiB, no hint", 65536, 0},
            {"256 KiB, sequential scan", 262144, FILE_FLAG_SEQUENTIAL_SCAN},
            {"1 MiB, sequential scan", 1 << 20, FILE_FLAG_SEQUENTIAL_SCAN},
            {"1 MiB, no hint", 1 << 20, 0},
            {"1 MiB, unbuffered", 1 << 20, FILE_FLAG_NO_BUFFERING},
        };
        if (all) ways.push_back({"mapped view, 1 MiB pieces", 1 << 20, FILE_FLAG_SEQUENTIAL_SCAN, true});
        // Wall times are kept per round for the median, processor time only as a sum over the
        // rounds.
        struct Figure {
            std::vector<double> wall;
            double processor = 0;
            void add(const std::function<void()>& work) { wall.push_back(seconds_of(work, &processor)); }
        };
        // Indexed like the ways, so no row may be added after this point.
        std::vector<Figure> reading(ways.size()), hashing(ways.size());
        Figure floor, shared, opens, joins, attributes, size_pass, open_all, read_opened, hash_opened, close_all;
        for (int round = 0; round < rounds; ++round) {
            // Uses the same sharing and the same file sizes as the real ways, but hashes one block
            // of memory over and over. An entry of 150000 bytes is hashed as 65536, 65536 and
            // 18928.
            floor.add([&] {
                share_out(order, workers, 65536, [&](std::size_t i, PageBuffer& block) {
                    detail::Sha256Engine engine;
                    for (std::uint64_t left = files[i].size; left > 0;) {
                        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size));
                        engine.update(std::string_view(block.data, piece));
                        left -= piece;
                    }
                    engine.finish();
                });
            });
            for (std::size_t w = 0; w < ways.size(); ++w) {
                reading[w].add([&] {
                    share_out(order, workers, most,
                              [&](std::size_t i, PageBuffer& buffer) { read_file(paths[i], ways[w], buffer, false); });
                });
                hashing[w].add([&] {
                    share_out(order, workers, most,
                              [&](std::size_t i, PageBuffer& buffer) { read_file(paths[i], ways[w], buffer, true); });
                });
            }
            // Every file opened first on the threads, then hashed from the open handles: how much
            // of the time goes in opening and closing when those are out of the way.
            {
                // The next four figures depend on each other and must stay in this order: open,
                // read, hash, close. Each file has its own slot, written by the one worker that
                // took it, so the vector needs no lock.
                std::vector<UniqueFile> handles(paths.size());
                open_all.add([&] {
                    share_out(order, workers, 4096, [&](std::size_t i, PageBuffer&) {
                        handles[i] = UniqueFile(CreateFileW(platform_path(paths[i]).c_str(), GENERIC_READ,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
                        if (!handles[i]) throw Error("open failed");
                        // The size through the handle: Wine hands the process the file's
                        // descriptor here, which the reads then find in its cache.
                        LARGE_INTEGER size{};
                        if (!GetFileSizeEx(handles[i].get(), &size)) throw Error("size failed");
                    });
                });
                read_opened.add([&] {
                    share_out(order, workers, 65536, [&](std::size_t i, PageBuffer& buffer) {
                        for (;;) {
                            DWORD got = 0;
                            if (!ReadFile(handles[i].get(), buffer.data, 65536, &got, nullptr)) throw Error("read");
                            if (got == 0) break;
                        }
                        // Puts the handle back at the start for the hashing pass below, which
                        // would otherwise meet the end of the file at its first read and hash
                        // nothing.
                        SetFilePointer(handles[i].get(), 0, nullptr, FILE_BEGIN);
                    });
                });
                hash_opened.add([&] {
                    share_out(order, workers, 65536, [&](std::size_t i, PageBuffer& buffer) {
                        Sink sink(true);
                        for (;;) {
                            DWORD got = 0;
                            if (!ReadFile(handles[i].get(), buffer.data, 65536, &got, nullptr)) throw Error("read");
                            if (got == 0) break;
                            sink.take(buffer.data, got);
                        }
                        sink.finish();
                    });
                });
                // Closes on the threads and under the clock; left to the vector's destructor, the
                // closing would happen on this thread and be counted nowhere.
                close_all.add(
                    [&] { share_out(order, workers, 4096, [&](std::size_t i, PageBuffer&) { handles[i].reset(); }); });
            }
            if (all && workers > 1) shared.add([&] { shared_reader(paths, order, workers, 1 << 20); });
            // The handle closes as each call returns, so this figure holds both the opening and
            // the closing.
            opens.add([&] {
                share_out(order, workers, 4096, [&](std::size_t i, PageBuffer&) {
                    const UniqueFile file(CreateFileW(platform_path(paths[i]).c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
                    if (!file) throw Error("open failed");
                });
            });
            // Only the cost of building the path is wanted, so the result is discarded. Passes
            // that never touch a file's contents ask for a token buffer of one page.
            joins.add([&] {
                share_out(order, workers, 4096,
                          [&](std::size_t i, PageBuffer&) { (void)join_under(installer.root(), files[i].path); });
            });
            attributes.add([&] {
                share_out(order, workers, 4096, [&](std::size_t i, PageBuffer&) {
                    WIN32_FILE_ATTRIBUTE_DATA data{};
                    if (!GetFileAttributesExW(platform_path(paths[i]).c_str(), GetFileExInfoStandard, &data)) {
                        throw Error("attributes failed");
                    }
                });
            });
            size_pass.add([&] {
                // Each thread keeps the folders it found plain, as the comparison's threads do.
                std::vector<PlainFolders> folders(workers);
                // Has its own counter and loop instead of share_out, which does not pass on the
                // worker's number needed to pick that thread's folders. The folders are created
                // inside the timed work, so every round starts without any known.
                std::atomic<std::size_t> next{0};
                run_on_workers(workers, [&](unsigned worker, unsigned) {
                    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
                        if (!file_of_entry_size(installer.root(), files[order[k]], folders[worker])) {
                            throw Error("size differs");
                        }
                    }
                });
            });
        }
        const double floor_s = median(floor.wall);
        // Processor seconds a round, over the wall seconds of a round: how many threads were busy.
        auto busy = [&](const Figure& figure) {
            // Wall times are summed, not reduced to a median, because the processor time is a sum
            // over the same rounds. Five rounds of 2 s with 60 s of processor time in all give 6.0
            // busy threads.
            double wall = 0;
            for (const double each : figure.wall) wall += each;
            return figure.processor / wall;
        };
        std::printf("files %zu, bytes %llu, threads %u, medians of %d rounds\n", files.size(),
                    static_cast<unsigned long long>(bytes), workers, rounds);
        std::printf("%-30s %10s %5s %10s %5s %8s\n", "way", "read alone", "busy", "read+hash", "busy", "/ floor");
        std::printf("%-30s %10s %5s %8.3f s %5.1f %8.2f\n", "floor: CNG in memory", "", "", floor_s, busy(floor), 1.0);
        for (std::size_t w = 0; w < ways.size(); ++w) {
            // The last column compares reading with hashing to the floor: 1.5 s against a floor of
            // 1.2 s prints 1.25.
            std::printf("%-30s %8.3f s %5.1f %8.3f s %5.1f %8.2f\n", ways[w].name, median(reading[w].wall),
                        busy(reading[w]), median(hashing[w].wall), busy(hashing[w]), median(hashing[w].wall) / floor_s);
        }
        // Must be the same condition as the one that ran the measurement, since otherwise there
        // are no samples to take a median of.
        if (all && workers > 1) {
            std::printf("%-30s %10s %5s %8.3f s %5.1f %8.2f\n", "one reader, hashing threads", "", "",
                        median(shared.wall), busy(shared), median(shared.wall) / floor_s);
        }
        auto line = [&](const char* name, const Figure& figure) {
            std::printf("%-30s %8.3f s %5.1f\n", name, median(figure.wall), busy(figure));
        };
        line("open and close alone", opens);
        line("opening every file first, size", open_all);
        line("then reading alone, 64 KiB", read_opened);
        line("then read + hash, 64 KiB", hash_opened);
        line("then closing them", close_all);
        line("join_under alone", joins);
        line("GetFileAttributesEx alone", attributes);
        line("size pass", size_pass);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", exception_text(failure).c_str());
        return 1;
    }
}
