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

#include "core/worker_pool.h"
#include "files/block_reader.h"
#include "files/file_system.h"
#include "files/safe_paths.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// One comparison's shared state. Each entry's slots are written by the one worker that
// claimed it; the deciding position only ever goes down.
class Comparison {
public:
    Comparison(const fs::path& root, const std::vector<FileEntry>& files, DecidingEntry rule)
        : root_(root), files_(files), rule_(rule), verdicts_(files.size()), located_(files.size()) {
        digests_.reserve(files.size());
    }

    // First pass, in manifest order: where each file lies and whether its size is right.
    void compare_sizes() {
        for (std::size_t i; (i = next_.fetch_add(1)) < files_.size() && !after_deciding(i);) {
            try {
                located_[i] = file_of_entry_size(root_, files_[i]);
                if (!located_[i]) differs(i);
            } catch (...) {
                failed(i);
            }
        }
    }

    // Between the passes: the last worker to finish its sizes lists the files of the right
    // size before the deciding entry, largest first (manifest order among equals), while
    // the others wait for that list.
    void finish_sizes(unsigned running) {
        std::unique_lock<std::mutex> lock(gate_);
        if (++sized_ < running) {
            ordered_.wait(lock, [&] { return digests_ready_; });
            return;
        }
        for (std::size_t i = 0; i < files_.size() && !after_deciding(i); ++i) {
            if (located_[i]) digests_.push_back(i);  // reserved: no allocation here
        }
        std::stable_sort(digests_.begin(), digests_.end(),
                         [&](std::size_t a, std::size_t b) { return files_[a].size > files_[b].size; });
        next_ = 0;
        digests_ready_ = true;
        ordered_.notify_all();
    }

    // Second pass: the digests, each worker through its own buffer.
    void compare_digests(std::span<char> buffer) {
        for (std::size_t k; (k = next_.fetch_add(1)) < digests_.size();) {
            const std::size_t i = digests_[k];
            try {
                const std::optional<std::string> digest =
                    sha256_file_hex(*located_[i], buffer, [&] { return after_deciding(i); });
                if (digest && *digest != files_[i].sha256) differs(i);
            } catch (...) {
                failed(i);
            }
        }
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
        while (i < known && !deciding_.compare_exchange_weak(known, i)) {
        }
    }

    const fs::path& root_;
    const std::vector<FileEntry>& files_;
    const DecidingEntry rule_;
    std::vector<FileVerdict> verdicts_;
    std::vector<std::optional<fs::path>> located_;
    std::vector<std::size_t> digests_;
    std::mutex gate_;
    std::condition_variable ordered_;
    unsigned sized_ = 0;
    bool digests_ready_ = false;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> deciding_{none};
};

}  // namespace

std::optional<fs::path> file_of_entry_size(const fs::path& root, const FileEntry& entry) {
    fs::path path = join_under(root, entry.path);
    if (file_status(path) != FileType::regular) return std::nullopt;
    // A changed size never costs a read.
    if (fs::file_size(path) != entry.size) return std::nullopt;
    return path;
}

std::vector<FileVerdict> check_files(const fs::path& root, const std::vector<FileEntry>& files,
                                     DecidingEntry rule, unsigned workers) {
    // More threads than entries would only cost their start.
    workers = static_cast<unsigned>(std::clamp<std::size_t>(files.size(), 1, std::max(workers, 1u)));
    Comparison comparison(root, files, rule);
    // Allocated here, so a worker never fails for want of memory outside its entries.
    std::vector<std::vector<char>> buffers(workers, std::vector<char>(read_block_bytes));

    run_on_workers(workers, [&](unsigned worker, unsigned running) {
        comparison.compare_sizes();
        comparison.finish_sizes(running);
        comparison.compare_digests(buffers[worker]);
    });
    return std::move(comparison).verdicts();
}

}  // namespace valmorine
