#include "core/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace valmorine {

namespace {
constexpr unsigned most_workers = 8;

// Joins every started thread on every way out of the call.
class JoinedThreads {
public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() {
        for (std::thread& thread : threads_) thread.join();
    }
    std::vector<std::thread>& threads() { return threads_; }

private:
    std::vector<std::thread> threads_;
};
}  // namespace

unsigned worker_count() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, most_workers);
}

void run_on_workers(unsigned workers, const std::function<void(unsigned worker)>& work) {
    JoinedThreads started;
    started.threads().reserve(workers);
    for (unsigned worker = 1; worker < workers; ++worker) {
        try {
            started.threads().emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // fewer threads: slower, never different
        }
    }
    work(0);
}

}  // namespace valmorine
