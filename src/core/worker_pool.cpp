#include "core/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace valmorine {

namespace {
constexpr unsigned most_workers = 8;

// Holds the started threads until every one knows how many run, and joins them all on
// every way out of the call.
class Crew {
public:
    Crew() = default;
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
        start(static_cast<unsigned>(threads_.size()) + 1);  // never leaves a thread waiting
        for (std::thread& thread : threads_) thread.join();
    }

    std::vector<std::thread>& threads() { return threads_; }

    unsigned wait_for_start() {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [&] { return running_ != 0; });
        return running_;
    }

    void start(unsigned running) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (running_ != 0) return;
            running_ = running;
        }
        started_.notify_all();
    }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable started_;
    unsigned running_ = 0;
};
}  // namespace

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, most_workers); }

void run_on_workers(unsigned workers, const std::function<void(unsigned worker, unsigned running)>& work) {
    Crew crew;
    crew.threads().reserve(workers);
    for (unsigned worker = 1; worker < workers; ++worker) {
        try {
            crew.threads().emplace_back([&crew, &work, worker] { work(worker, crew.wait_for_start()); });
        } catch (const std::exception&) {
            break;  // no thread or no memory for one: slower, never different
        }
    }
    const unsigned running = static_cast<unsigned>(crew.threads().size()) + 1;
    crew.start(running);
    work(0, running);
}

}  // namespace valmorine
