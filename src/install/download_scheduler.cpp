#include "install/download_scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"

namespace valmorine {

namespace {

// How often the caller's thread asks the caller's predicate while no job reports: a stalled
// line sends nothing to wake it.
constexpr std::chrono::milliseconds cancel_poll{50};

void one_at_a_time(const DownloadJobs& jobs, const CancelPredicate& cancelled) {
    for (std::size_t job = 0; job < jobs.count; ++job) {
        if (cancelled()) throw Error(jobs.cancelled_text);
        jobs.run(job, cancelled, [&](const Progress& record) { jobs.on_report(job, record); });
        jobs.on_finished(job);
    }
}

class Flight {
public:
    Flight(const DownloadJobs& jobs, unsigned connections) : jobs_(jobs), slots_(connections) {}

    // The body of connection `slot`'s thread: jobs in plan order until none is left or the stop.
    void work(unsigned slot) noexcept {
        const CancelPredicate stopped = [this] { return stop_.load(); };
        for (;;) {
            std::size_t job = 0;
            {
                std::lock_guard lock(mutex_);
                if (stop_.load() || next_ == jobs_.count) break;
                job = next_++;
                slots_[slot].job = job;
                slots_[slot].fresh = false;
            }
            const ProgressCallback report = [this, slot](const Progress& record) {
                {
                    std::lock_guard lock(mutex_);
                    slots_[slot].latest = record;
                    slots_[slot].fresh = true;
                }
                changed_.notify_one();
            };
            try {
                jobs_.run(job, stopped, report);
                finish(slot, job);
            } catch (...) {
                fail(std::current_exception());
            }
        }
        {
            std::lock_guard lock(mutex_);
            ++exited_;
        }
        changed_.notify_one();
    }

    // The caller's thread: hands every record and every end to the caller, asks the caller's
    // predicate, and returns once every connection's thread is through.
    void coordinate(const CancelPredicate& cancelled, unsigned started) {
        for (;;) {
            std::vector<std::pair<std::size_t, Progress>> reports;
            std::vector<Ended> ended;
            bool all_out = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, cancel_poll, [&] {
                    return exited_ == started || !ended_.empty() ||
                           std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fresh; });
                });
                for (Slot& slot : slots_) {
                    if (!slot.fresh) continue;
                    reports.emplace_back(slot.job, std::move(slot.latest));
                    slot.fresh = false;
                }
                ended.swap(ended_);
                all_out = exited_ == started;
            }
            for (const auto& [job, record] : reports) jobs_.on_report(job, record);
            for (const Ended& end : ended) {
                if (end.last) jobs_.on_report(end.job, *end.last);
                jobs_.on_finished(end.job);
            }
            if (all_out) return;
            if (!stop_.load() && cancelled()) {
                std::lock_guard lock(mutex_);
                cancel_seen_ = true;
                stop_.store(true);
            }
        }
    }

    void stop() { stop_.store(true); }

    // Once every thread is joined.
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
        if (cut_) std::rethrow_exception(cut_);
        if (cancel_seen_ && next_ < jobs_.count) throw Error(jobs_.cancelled_text);
    }

private:
    struct Slot {
        std::size_t job = 0;
        bool fresh = false;  // `latest` not yet handed to the caller
        Progress latest;
    };
    struct Ended {
        std::size_t job = 0;
        std::optional<Progress> last;  // its record the caller has not seen yet
    };

    void finish(unsigned slot, std::size_t job) {
        {
            std::lock_guard lock(mutex_);
            Ended end{job, std::nullopt};
            if (slots_[slot].fresh) end.last = std::move(slots_[slot].latest);
            slots_[slot].fresh = false;
            ended_.push_back(std::move(end));
        }
        changed_.notify_one();
    }

    void fail(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex_);
            if (!stop_.load()) {
                failure_ = std::move(failure);
            } else if (!failure_ && !cut_ && cancel_seen_) {
                cut_ = std::move(failure);
            }
            stop_.store(true);
        }
        changed_.notify_one();
    }

    const DownloadJobs& jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    bool cancel_seen_ = false;
    std::size_t next_ = 0;
    unsigned exited_ = 0;
    std::vector<Slot> slots_;
    std::vector<Ended> ended_;
    std::exception_ptr failure_;  // the first failure of a job on its own
    std::exception_ptr cut_;      // the first job cut by a cancellation
};

// Joins every started thread on every way out, stopping the jobs first when leaving early.
class Connections {
public:
    explicit Connections(Flight& flight) : flight_(flight) {}
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() {
        if (!joined_) flight_.stop();
        join();
    }

    void start(unsigned count) {
        threads_.reserve(count);
        for (unsigned slot = 0; slot < count; ++slot) {
            try {
                threads_.emplace_back([this, slot] { flight_.work(slot); });
            } catch (const std::system_error&) {
                break;  // no thread for it: fewer connections, same outcome
            }
        }
    }

    unsigned started() const { return static_cast<unsigned>(threads_.size()); }

    void join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        joined_ = true;
    }

private:
    Flight& flight_;
    std::vector<std::thread> threads_;
    bool joined_ = false;
};

}  // namespace

void run_downloads(const DownloadJobs& jobs, const CancelPredicate& cancelled) {
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(jobs.connections, jobs.count));
    if (wanted <= 1) {
        one_at_a_time(jobs, cancelled);
        return;
    }
    // As before the first download one at a time: nothing starts once cancelled.
    if (cancelled()) throw Error(jobs.cancelled_text);
    Flight flight(jobs, wanted);
    {
        Connections connections(flight);
        connections.start(wanted);
        if (connections.started() == 0) {
            connections.join();
            one_at_a_time(jobs, cancelled);
            return;
        }
        flight.coordinate(cancelled, connections.started());
        connections.join();
    }
    flight.rethrow();
}

}  // namespace valmorine
