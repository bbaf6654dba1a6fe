// Several downloads of one plan in flight at once, over a few connections to the one origin.
//
// The model. run_downloads runs the jobs 0 to count - 1 (the plan's entries, in plan order)
// on up to `connections` threads, one connection each:
//   - jobs start in plan order, each as soon as a connection is free, and run on one thread
//     from start to end; at most `connections` run at once, whatever the plan's size, so the
//     memory in use is that many transfers' buffers;
//   - the caller's thread runs no job while others run: it alone calls the caller's
//     cancellation predicate and the on_report and on_finished callbacks, so whatever the
//     caller does with them (the progress throttle, the window's messages, the log, its
//     counters) stays on its own thread, as with one download at a time;
//   - a job passes records to `report`; the caller's thread gets, for each running job, its
//     latest record (the counters of a record include those before it, so nothing is lost
//     when two are merged), and then on_finished once the job has returned, after its last
//     record;
//   - every job is handed a stop predicate, which turns true once the caller's predicate has
//     answered true or once any job has failed; transfers ask it before each read, so every
//     connection stops within one read, and no job starts once it is true;
//   - the first failure in time is the one rethrown, on the caller's thread, once every
//     running job has returned; a job that fails after the stop (its transfer cut by it) is
//     not that failure, unless the stop came from a cancellation and no job failed on its
//     own: then the first cut is rethrown ("Telechargement annule" of the transport, as when
//     one download is cancelled), or, when none was cut, `cancelled_text`;
//   - jobs share nothing but this object: each writes only the files of its own entry, so
//     what a failure or a cancellation leaves on disk is what each transfer left, resumable.
// With one connection (or when the system starts no thread) the jobs run on the caller's
// thread, one after another, the caller's predicate asked before each: the loop one entry at
// a time, exactly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/progress.h"

namespace valmorine {

struct DownloadJobs {
    std::size_t count = 0;
    unsigned connections = 1;
    // Thrown when a cancellation stops the downloads before any transfer was cut.
    std::string cancelled_text;
    // Job k, on a connection's thread; it asks `stopped` before each read.
    std::function<void(std::size_t job, const CancelPredicate& stopped, const ProgressCallback& report)> run;
    // On the caller's thread.
    std::function<void(std::size_t job, const Progress& latest)> on_report;
    std::function<void(std::size_t job)> on_finished;
};

void run_downloads(const DownloadJobs& jobs, const CancelPredicate& cancelled);

}  // namespace valmorine
