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
#include "core/error.h"
#include "core/worker_pool.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "files/volume_seek_penalty.h"
#include "release/named_failure.h"
#include "trust/sha256.h"
#include "trust/sha256_open_file.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// Under Wine every file costs round trips to one server process that all threads share (its
// opening, its descriptor at the first read, its closing), and a hashing thread that waits on
// them while the others keep the cores busy waits long: the hashing took four times as long
// as with the files opened beforehand, and opening them all beforehand still added those round
// trips before and after the hashing. So while the others hash, one thread opens the files of
// the right size ahead of them, in the order they take them, asking each size through the
// handle (which also hands the process the descriptor), and closes the files they are done
// with. The files held open at once are bounded (handles, and descriptors under Wine); a
// hashing thread that finds its file not yet opened opens it itself.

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

    // The order the claims will most likely take: the large files, then the manifest's.
    template <typename Visit>
    void in_likely_order(Visit visit) const {
        for (const std::size_t i : large_) visit(i);
        for (const std::size_t i : in_order_) visit(i);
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
// claimed it (its held file by the opening thread, until it hands it over through its state);
// the deciding position only ever goes down.
class Comparison {
public:
    Comparison(const fs::path& root, const std::vector<FileEntry>& files, DecidingEntry rule,
               const CancelPredicate& cancelled)
        : root_(root),
          files_(files),
          rule_(rule),
          cancelled_(cancelled),
          verdicts_(files.size()),
          located_(files.size()),
          held_(files.size()),
          opening_(files.size()),
          digests_(files.size()) {
        to_hash_.reserve(files.size());
        returned_.reserve(files.size());
        closing_.reserve(files.size());
    }

    // First pass, on one thread, in manifest order: where each file lies and whether its size
    // is right. Under Wine these questions contend with each other: one thread answers them
    // several times faster than eight.
    void compare_sizes() {
        PlainFolders folders;
        for (std::size_t i = 0; i < files_.size() && !after_deciding(i); ++i) {
            try {
                located_[i] = file_of_entry_size(root_, files_[i], folders);
                if (!located_[i]) differs(i);
            } catch (...) {
                failed(i);
            }
        }
    }

    // Between the passes: the thread that compared the sizes queues the files of the right
    // size before the deciding entry, while the others wait for the queue.
    void queue_digests(unsigned running) {
        for (std::size_t i = 0; i < files_.size() && !after_deciding(i); ++i) {
            if (located_[i]) to_hash_.push_back(i);  // reserved: no allocation here
        }
        digests_.fill(
            to_hash_, [&](std::size_t i) { return files_[i].size; }, running);
        std::lock_guard<std::mutex> lock(gate_);
        digests_ready_ = true;
        changed_.notify_all();
    }

    void wait_for_digests() {
        std::unique_lock<std::mutex> lock(gate_);
        changed_.wait(lock, [&] { return digests_ready_; });
    }

    // The opening thread's part, before it hashes too: the files in the order the others take
    // them, each opened unless a hashing thread got to it first, and the files handed back
    // closed whenever the limit is reached.
    void open_ahead(ReadAhead ahead, std::size_t most_held_open) {
        std::size_t held = 0;
        digests_.in_likely_order([&](std::size_t i) {
            if (held >= most_held_open) held -= close_returned(true);
            if (after_deciding(i)) return;
            Opening expected = Opening::not_yet;
            if (!opening_[i].compare_exchange_strong(expected, Opening::by_opener)) return;
            try {
                held_[i] = held_for_hashing(*located_[i], files_[i].size, ahead);
            } catch (...) {
                // Left to the hashing thread, which meets the same failure where it counts.
            }
            if (held_[i]) ++held;
            {
                std::lock_guard<std::mutex> lock(gate_);
                opening_[i].store(Opening::opened);
            }
            changed_.notify_all();
        });
    }

    // Second pass: the digests, each worker through its own buffer; the opening thread closes
    // the files handed back between two digests of its own.
    void compare_digests(std::span<char> buffer, ReadAhead ahead, bool closes) {
        for (DigestQueue::Claim claim = digests_.claim({}); claim.entry != none; claim = digests_.claim(claim)) {
            const std::size_t i = claim.entry;
            const auto abandon = [&] { return after_deciding(i); };
            const bool held = wait_for_opening(i);
            try {
                const std::optional<std::string> digest = held ? sha256_open_file_hex(held_[i], buffer, abandon, ahead)
                                                               : sha256_file_hex(*located_[i], buffer, abandon, ahead);
                if (digest && *digest != files_[i].sha256) differs(i);
            } catch (...) {
                failed(i, naming_the_file(files_[i].path));
            }
            if (held) hand_back(i);
            if (closes) close_returned(false);
        }
    }

    std::vector<FileVerdict> verdicts() && {
        const std::size_t last = deciding_.load();
        if (last != none) verdicts_.resize(last + 1);
        return std::move(verdicts_);
    }

private:
    enum class Opening : unsigned char { not_yet, by_opener, opened, by_hasher };

    // Whether entry i's file is held open for its hashing thread; waits while the opening
    // thread is opening it, takes the opening over when it has not started.
    bool wait_for_opening(std::size_t i) {
        Opening expected = Opening::not_yet;
        if (opening_[i].compare_exchange_strong(expected, Opening::by_hasher)) return false;
        if (expected == Opening::by_opener) {
            std::unique_lock<std::mutex> lock(gate_);
            changed_.wait(lock, [&] { return opening_[i].load() == Opening::opened; });
        }
        return static_cast<bool>(held_[i]);
    }

    void hand_back(std::size_t i) {
        std::lock_guard<std::mutex> lock(gate_);
        returned_.push_back(i);  // reserved: no allocation here
        changed_.notify_all();
    }

    // Closes the files handed back, after waiting for one if `wait`; how many it closed. Only
    // the opening thread calls it.
    std::size_t close_returned(bool wait) {
        {
            std::unique_lock<std::mutex> lock(gate_);
            if (wait) changed_.wait(lock, [&] { return !returned_.empty(); });
            closing_.swap(returned_);  // both reserved for every entry
        }
        for (const std::size_t i : closing_) held_[i].reset();
        const std::size_t closed = closing_.size();
        closing_.clear();
        return closed;
    }

    // A cancellation stops every entry: nothing the comparison says counts any more.
    bool after_deciding(std::size_t i) const {
        return i > deciding_.load(std::memory_order_relaxed) || was_cancelled();
    }

public:
    bool was_cancelled() const {
        if (stopped_.load(std::memory_order_relaxed)) return true;
        if (!cancelled_ || !cancelled_()) return false;
        stopped_.store(true);
        return true;
    }

private:

    void differs(std::size_t i) {
        verdicts_[i].verdict = Verdict::differs;
        if (rule_ == DecidingEntry::first_difference_or_failure) decides(i);
    }

    void failed(std::size_t i, std::exception_ptr failure = std::current_exception()) {
        verdicts_[i] = FileVerdict{Verdict::failed, std::move(failure)};
        decides(i);
    }

    void decides(std::size_t i) {
        std::size_t known = deciding_.load();
        while (i < known && !deciding_.compare_exchange_weak(known, i)) {}
    }

    const fs::path& root_;
    const std::vector<FileEntry>& files_;
    const DecidingEntry rule_;
    const CancelPredicate& cancelled_;
    mutable std::atomic<bool> stopped_{false};
    std::vector<FileVerdict> verdicts_;
    std::vector<std::optional<fs::path>> located_;
    std::vector<UniqueFile> held_;  // any left are closed with the comparison
    std::vector<std::atomic<Opening>> opening_;
    std::vector<std::size_t> to_hash_;
    std::vector<std::size_t> returned_;  // digested, held open, waiting to be closed
    std::vector<std::size_t> closing_;
    DigestQueue digests_;
    std::mutex gate_;
    std::condition_variable changed_;
    bool digests_ready_ = false;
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
    return check_files(root, files, rule, threads, CancelPredicate{});
}

std::vector<FileVerdict> check_files(const fs::path& root, const std::vector<FileEntry>& files, DecidingEntry rule,
                                     const CheckThreads& threads, const CancelPredicate& cancelled) {
    const bool one_file = threads.reading == Reading::one_file_at_a_time;
    const ReadAhead ahead = one_file ? ReadAhead::next_block : ReadAhead::none;
    // More threads than entries would only cost their start.
    const unsigned workers =
        one_file ? 1u : static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, std::max(threads.workers, 1u)));
    Comparison comparison(root, files, rule, cancelled);
    // Allocated here, so a worker never fails for want of memory outside its entries.
    std::vector<std::vector<char>> buffers(workers,
                                           std::vector<char>(one_file ? 2 * read_ahead_block_bytes : read_block_bytes));

    run_on_workers(workers, [&](unsigned worker, unsigned running) {
        // Worker 0 compares the sizes, then opens ahead of the others while they hash, then
        // hashes beside them; alone, it opens each file as it hashes it.
        if (worker == 0) {
            comparison.compare_sizes();
            comparison.queue_digests(running);
            if (running > 1) comparison.open_ahead(ahead, std::max<std::size_t>(threads.most_held_open, 1));
        } else {
            comparison.wait_for_digests();
        }
        comparison.compare_digests(buffers[worker], ahead, worker == 0 && running > 1);
    });
    if (comparison.was_cancelled()) throw Error("Annule");
    return std::move(comparison).verdicts();
}

}  // namespace valmorine
