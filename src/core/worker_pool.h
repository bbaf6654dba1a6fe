// A few threads that share one piece of work for the length of one call: started by it,
// joined before it returns, so nothing outlives the operation that needed them.
#pragma once

#include <functional>

namespace valmorine {

// The threads one operation may use on this machine: its hardware threads, at most 8
// (more would only queue on the disk), at least 1.
unsigned worker_count();

// Runs `work(worker, running)` on `workers` threads at once, the calling thread being worker
// 0, and returns when every one has returned; `running` is how many run it. `work` must not
// throw: each worker keeps its own failures. A thread the system refuses to start is done
// without (`running` is then smaller) and the others share its part, so the outcome never
// depends on how many threads ran. Starting a thread costs some milliseconds under Wine:
// callers start them once per call.
void run_on_workers(unsigned workers, const std::function<void(unsigned worker, unsigned running)>& work);

}  // namespace valmorine
