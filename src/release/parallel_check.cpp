#include "release/parallel_check.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "core/block_reader.h"
#include "core/worker_pool.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "files/volume_seek_penalty.h"
#include "trust/sha256.h"
#include "trust/sha256_open_file.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// Under Wine every file costs round trips to one server process that all threads share (its
// opening, its descriptor at the first read, its closing), and a hashing thread that waits on
// them while the others keep the cores busy waits long: the hashing took four times as long
// as with the files opened beforehand. So the size pass opens the files it finds of the right
// size and asks their size through the handle, and the digests only read. At most this many
// files are held open at once (handles, and descriptors under Wine); the files after them are
// opened when they are hashed.
constexpr std::size_t most_held_open = 4096;

// The file opened for hashing while it still has the entry's size; an invalid handle leaves
// the opening to the digest pass, which fails there as it would have without this handle.
UniqueFile held_for_hashing(const fs::path& path, std::uint64_t size, ReadAhead ahead) {
    UniqueFile file = open_shared_for_reading(path, ahead);
    if (file && size_of_open_file(file) != size) file.reset();
    return file;
}

// The files to hash, handed out one at a time. In manifest order, so that an early
// difference is found as soon as the loop one entry at a time would find it; but files large
// enough to finish alone long after the others (over an eighth of one thread's share of the
// bytes) start first, largest first, on all threads but one, so that one thread is always
// walking the manifest.
class DigestQueue {
public:
    explicit DigestQueue(std::size_t entries) {
        in_order_.reserve(entries);
        large_.reserve(entries);
        claimed_.assign(entries, false);
    }

    // Called once, before any claim, with the entries to hash in manifest order; `size(i)`
    // is entry i's size.
    template <typename Size>
    void fill(const std::vector<std::size_t>& files, Size size, unsigned running) {
        std::uint64_t bytes = 0;
        for (const std::size_t i : files) {
            in_order_.push_back(i);
            bytes += size(i);
        }
        running_ = running;
        if (running < 2) return;
        const std::uint64_t large = bytes / running / 8;
        for (const std::size_t i : files) {
            if (size(i) > large) large_.push_back(i);
        }
        std::stable_sort(large_.begin(), large_.end(), [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    }

    struct Claim {
        std::size_t entry = none;  // none when every entry is handed out
        bool started_first = false;
    };

    // The next entry for a worker whose previous claim was `previous`.
    Claim claim(const Claim& previous) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (previous.started_first) --on_large_;
        if (on_large_ + 1 < running_ && take(large_, next_large_)) {
            ++on_large_;
            return Claim{last_, true};
        }
        if (take(in_order_, next_in_order_) || take(large_, next_large_)) return Claim{last_, false};
        return Claim{};
    }

private:
    bool take(const std::vector<std::size_t>& list, std::size_t& next) {
        while (next < list.size()) {
            const std::size_t i = list[next++];
            if (!claimed_[i]) {
                claimed_[i] = true;
                last_ = i;
                return true;
            }
        }
        return false;
    }

    std::mutex mutex_;
    std::vector<std::size_t> in_order_;
    std::vector<std::size_t> large_;
    std::vector<bool> claimed_;
    std::size_t next_in_order_ = 0;
    std::size_t next_large_ = 0;
    std::size_t last_ = none;
    unsigned running_ = 1;
    unsigned on_large_ = 0;
};

// One comparison's shared state. Each entry's slots are written by the one worker that
// claimed it; the deciding position only ever goes down.
class Comparison {
public:
    Comparison(const fs::path& root, const std::vector<FileEntry>& files, DecidingEntry rule)
        : root_(root),
          files_(files),
          rule_(rule),
          verdicts_(files.size()),
          located_(files.size()),
          held_(files.size()),
          digests_(files.size()) {
        to_hash_.reserve(files.size());
    }

    // First pass, in manifest order: where each file lies and whether its size is right; the
    // first files of the right size are opened for the second pass.
    void compare_sizes(ReadAhead ahead) {
        PlainFolders folders;
        for (std::size_t i; (i = next_.fetch_add(1)) < files_.size() && !after_deciding(i);) {
            try {
                located_[i] = file_of_entry_size(root_, files_[i], folders);
                if (!located_[i]) {
                    differs(i);
                } else if (i < most_held_open) {
                    held_[i] = held_for_hashing(*located_[i], files_[i].size, ahead);
                }
            } catch (...) {
                failed(i);
            }
        }
    }

    // Between the passes: the last worker to finish its sizes queues the files of the right
    // size before the deciding entry, while the others wait for the queue.
    void finish_sizes(unsigned running) {
        std::unique_lock<std::mutex> lock(gate_);
        if (++sized_ < running) {
            ordered_.wait(lock, [&] { return digests_ready_; });
            return;
        }
        for (std::size_t i = 0; i < files_.size() && !after_deciding(i); ++i) {
            if (located_[i]) to_hash_.push_back(i);  // reserved: no allocation here
        }
        digests_.fill(
            to_hash_, [&](std::size_t i) { return files_[i].size; }, running);
        digests_ready_ = true;
        ordered_.notify_all();
    }

    // Second pass: the digests, each worker through its own buffer.
    void compare_digests(std::span<char> buffer, ReadAhead ahead) {
        for (DigestQueue::Claim claim = digests_.claim({}); claim.entry != none; claim = digests_.claim(claim)) {
            const std::size_t i = claim.entry;
            const auto abandon = [&] { return after_deciding(i); };
            try {
                const std::optional<std::string> digest = held_[i]
                                                              ? sha256_open_file_hex(held_[i], buffer, abandon, ahead)
                                                              : sha256_file_hex(*located_[i], buffer, abandon, ahead);
                if (digest && *digest != files_[i].sha256) differs(i);
            } catch (...) {
                failed(i);
            }
        }
    }

    // Once every worker is done with the digests, the held files are closed on all threads:
    // closing them one by one between digests made the hashing threads wait on Wine's server
    // again.
    void close_held(unsigned running) {
        {
            std::unique_lock<std::mutex> lock(gate_);
            if (++digested_ < running) {
                ordered_.wait(lock, [&] { return digested_ == running; });
            } else {
                ordered_.notify_all();
            }
        }
        for (std::size_t i; (i = next_closed_.fetch_add(1)) < held_.size();) held_[i].reset();
    }

    std::vector<FileVerdict> verdicts() && {
        const std::size_t last = deciding_.load();
        if (last != none) verdicts_.resize(last + 1);
        return std::move(verdicts_);
    }

private:
    bool after_deciding(std::size_t i) const { return i > deciding_.load(std::memory_order_relaxed); }

    void differs(std::size_t i) {
        verdicts_[i].verdict = Verdict::differs;
        if (rule_ == DecidingEntry::first_difference_or_failure) decides(i);
    }

    void failed(std::size_t i) {
        verdicts_[i] = FileVerdict{Verdict::failed, std::current_exception()};
        decides(i);
    }

    void decides(std::size_t i) {
        std::size_t known = deciding_.load();
        while (i < known && !deciding_.compare_exchange_weak(known, i)) {}
    }

    const fs::path& root_;
    const std::vector<FileEntry>& files_;
    const DecidingEntry rule_;
    std::vector<FileVerdict> verdicts_;
    std::vector<std::optional<fs::path>> located_;
    std::vector<UniqueFile> held_;  // closed once every digest is taken
    std::vector<std::size_t> to_hash_;
    DigestQueue digests_;
    std::mutex gate_;
    std::condition_variable ordered_;
    unsigned sized_ = 0;
    unsigned digested_ = 0;
    bool digests_ready_ = false;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> next_closed_{0};
    std::atomic<std::size_t> deciding_{none};
};

}  // namespace

std::optional<fs::path> file_of_entry_size(const fs::path& root, const FileEntry& entry) {
    PlainFolders folders;
    return file_of_entry_size(root, entry, folders);
}

std::optional<fs::path> file_of_entry_size(const fs::path& root, const FileEntry& entry, PlainFolders& folders) {
    FoundFile found = find_under(root, entry.path, folders);
    // A changed size never costs a read.
    if (found.type != FileType::regular || found.size != entry.size) return std::nullopt;
    return std::move(found.path);
}

bool matches(const FileVerdict& file) {
    if (file.verdict == Verdict::failed) std::rethrow_exception(file.failure);
    return file.verdict == Verdict::matches;
}

CheckThreads check_threads(std::optional<bool> seek_penalty, unsigned workers) {
    if (seek_penalty == true) return CheckThreads{1, Reading::one_file_at_a_time};
    return CheckThreads{workers, Reading::files_at_once};
}

CheckThreads check_threads_for(const fs::path& folder) {
    return check_threads(volume_seek_penalty(folder), worker_count());
}

std::vector<FileVerdict> check_files(const fs::path& root, const std::vector<FileEntry>& files, DecidingEntry rule,
                                     const CheckThreads& threads) {
    const bool one_file = threads.reading == Reading::one_file_at_a_time;
    const ReadAhead ahead = one_file ? ReadAhead::next_block : ReadAhead::none;
    // More threads than entries would only cost their start.
    const unsigned workers =
        one_file ? 1u : static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, std::max(threads.workers, 1u)));
    Comparison comparison(root, files, rule);
    // Allocated here, so a worker never fails for want of memory outside its entries.
    std::vector<std::vector<char>> buffers(workers,
                                           std::vector<char>(one_file ? 2 * read_block_bytes : read_block_bytes));

    run_on_workers(workers, [&](unsigned worker, unsigned running) {
        comparison.compare_sizes(ahead);
        comparison.finish_sizes(running);
        comparison.compare_digests(buffers[worker], ahead);
        comparison.close_held(running);
    });
    return std::move(comparison).verdicts();
}

}  // namespace valmorine
