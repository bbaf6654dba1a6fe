#include "install/delta_download.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/block_reader.h"
#include "core/error.h"
#include "files/durable_files.h"
#include "files/file_system.h"
#include "files/own_file.h"
#include "formats/block_map.h"
#include "formats/block_match.h"
#include "install/delta_choice.h"
#include "install/delta_plan.h"
#include "install/download_scheduler.h"
#include "transport/transport.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

// Serves as both the copy buffer's size and the ceiling of one ReadFile.
constexpr std::size_t copy_chunk = 1U << 20;

// The installed copy, read front to back by the scan, then at the offsets the plan copies.
class OldFile {
public:
    OldFile(const fs::path& path, const CancelPredicate& cancelled)
        : file_(open_shared_for_reading(path)), cancelled_(cancelled) {
        if (!file_) throw Error("Lecture impossible de l'ancien fichier");
    }

    // Every read first looks at the cancellation: the scan of a large file takes seconds,
    // and the copies read it again.
    std::size_t read(char* buffer, std::size_t capacity) {
        if (cancelled_()) throw Error("Telechargement annule");
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, copy_chunk));
        if (!ReadFile(file_.get(), buffer, wanted, &got, nullptr))
            throw Error("Lecture impossible de l'ancien fichier");
        return got;
    }

    std::uint64_t size() const {
        const std::optional<std::uint64_t> size = size_of_open_file(file_);
        if (!size) throw Error("Lecture impossible de l'ancien fichier");
        return *size;
    }

    void seek(std::uint64_t offset) {
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file_.get(), position, nullptr, FILE_BEGIN)) {
            throw Error("Lecture impossible de l'ancien fichier");
        }
    }

private:
    UniqueFile file_;
    const CancelPredicate& cancelled_;
};

// The rebuilt file. Ranges land at their offsets as they arrive, from any connection; then
// the file is completed front to back, each copied run hashed as it is written and each
// fetched run read back once (a few per cent of the file) and hashed, so that the whole file
// is never read again to be checked.
class WorkFile {
public:
    explicit WorkFile(const fs::path& path)
        : file_(open_own_file(path, GENERIC_READ | GENERIC_WRITE, 0, OwnFile::truncate)) {
        if (!file_) throw Error("Fichier temporaire verrouille ou inaccessible");
    }

    // At `offset`, from any thread: each call names its own position.
    void write_at(std::uint64_t offset, std::string_view bytes) {
        OVERLAPPED at = position(offset);
        DWORD written = 0;
        if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) ||
            written != bytes.size()) {
            throw Error("Ecriture interrompue ou disque plein");
        }
    }

    // The next run of the file, written here and hashed.
    void append(std::string_view bytes) {
        write_at(size_, bytes);
        hash_.update(bytes);
        size_ += bytes.size();
    }

    // The next run of the file, already written by a range: read back and hashed.
    void take_written(std::uint64_t length, std::string& buffer) {
        for (std::uint64_t left = length; left != 0;) {
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
            OVERLAPPED at = position(size_);
            DWORD got = 0;
            if (!ReadFile(file_.get(), buffer.data(), want, &got, &at) || got == 0) {
                throw Error("Fichier temporaire verrouille ou inaccessible");
            }
            hash_.update(std::string_view(buffer.data(), got));
            size_ += got;
            left -= got;
        }
    }

    // Size and digest checked, then flushed and closed.
    void finish(const FileEntry& entry) {
        if (size_ != entry.size || hex_encode(to_bytes(hash_.finish())) != entry.sha256) {
            throw Error("Integrite du telechargement invalide");
        }
        // Flushed before the caller moves it, so that the destination name does not come to stand
        // for data still in the system's cache.
        if (!FlushFileBuffers(file_.get())) throw Error("Synchronisation du telechargement impossible");
        file_.reset();
    }

private:
    static OVERLAPPED position(std::uint64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }
    static std::string_view to_bytes(const detail::Sha256Digest& digest) {
        return {reinterpret_cast<const char*>(digest.data()), digest.size()};
    }

    UniqueFile file_;
    detail::Sha256Engine hash_;
    std::uint64_t size_ = 0;  // the front of the file written and hashed in order
};

// Thrown when the ranges left are expected to take longer than the whole object would.
struct WholeIsFaster {};

// The plan's ranges into the work file, `connections` requests at a time (download_scheduler.h),
// each at its offset; progress and counters on this thread. A rebuild's rest is weighed after
// each range (`weigh_rest`); a whole object fetched in parts is not.
void fetch_ranges(Transport& transport, const FileEntry& entry, const DeltaPlan& plan, unsigned connections,
                  unsigned sharing, bool weigh_rest, WorkFile& rebuilt, const CancelPredicate& cancelled,
                  const std::function<void()>& report, DeltaOutcome& outcome) {
    // Per range: bytes taken and received, latest as reported.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counted(plan.ranges.size());
    const std::uint64_t before = outcome.transferred;
    DownloadJobs jobs;
    jobs.count = plan.ranges.size();
    jobs.connections = connections;
    jobs.cancelled_text = "Telechargement annule";
    jobs.run = [&](std::size_t k, const CancelPredicate& stopped, const ProgressCallback& progress) {
        const ByteRange& range = plan.ranges[k];
        std::uint64_t taken = 0, received = 0;
        try {
            transport.fetch_range(
                entry, range,
                [&](std::string_view bytes) {
                    rebuilt.write_at(range.start + taken, bytes);
                    taken += bytes.size();
                    progress(Progress{"", taken, 0, received});
                },
                stopped, received);
        } catch (...) {
            // What arrived crossed the network, fetched in full or not.
            progress(Progress{"", taken, 0, received});
            throw;
        }
        progress(Progress{"", taken, 0, received});
    };
    const auto add_up = [&] {
        outcome.fetched = 0;
        outcome.transferred = before;
        for (const auto& [taken, received] : counted) {
            outcome.fetched += taken;
            outcome.transferred += received;
        }
    };
    jobs.on_report = [&](std::size_t k, const Progress& record) {
        counted[k] = {record.done, record.transferred};
        add_up();
        report();
    };
    // After each range, what is left is weighed again with what the line has shown since.
    std::size_t finished = 0;
    jobs.on_finished = [&](std::size_t) {
        ++finished;
        if (!weigh_rest || finished == plan.ranges.size()) return;
        const RebuildWork rest{plan.fetch_bytes - outcome.fetched, plan.ranges.size() - finished, connections, 0,
                               entry.size - plan.fetch_bytes, sharing};
        if (!rebuild_still_wins(transport.line(), entry.size, rest)) throw WholeIsFaster{};
    };
    try {
        run_downloads(jobs, cancelled);
    } catch (...) {
        add_up();
        throw;
    }
}

// Called while an error is being handled: a failed delete is dropped so that it does not replace
// that error.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// False when the line favours the whole object (delta_choice.h). Every other way to the whole
// download is a failure with its reason, for the log: no map (a publication older than maps),
// a broken one, and one whose blocks the old file does not hold (a file rewritten through, or
// a map whose sums are wrong), which leaves nothing to gain.
bool rebuild(Transport& transport, const FileEntry& entry, const fs::path& old_file, const fs::path& work,
             unsigned range_connections, unsigned sharing, const CancelPredicate& cancelled,
             const ProgressCallback& progress, DeltaOutcome& outcome) {
    OldFile old(old_file, cancelled);
    const std::uint64_t old_size = old.size();
    const std::uint64_t map_size =
        block_map_header_bytes + block_count(entry.size, block_size_for(entry.size)) * block_map_entry_bytes;
    if (!rebuild_may_win(transport.line(), entry.size, old_size, map_size, sharing)) {
        outcome.line_favours_whole = true;
        return false;
    }
    const std::optional<std::string> map_bytes = transport.fetch_block_map(entry, outcome.transferred);
    if (!map_bytes) throw Error("Carte de blocs absente");
    const BlockMap map = read_block_map(*map_bytes, entry.size);

    // On a line with a long round trip, a few more bytes cost less than another request.
    const DeltaPlan plan =
        plan_delta(map,
                   match_blocks(
                       map, [&](char* buffer, std::size_t capacity) { return old.read(buffer, capacity); },
                       delta_scan_give_up(old_size), cancelled),
                   join_gap_for(transport.line(), sharing, delta_join_gap));
    if (cancelled()) throw Error("Telechargement annule");
    if (plan.fetch_bytes == entry.size) throw Error("Aucun bloc de la carte dans la copie installee");
    // What the scan found may still cost more requests than the bytes it saves are worth.
    const RebuildWork rest{plan.fetch_bytes, plan.ranges.size(), range_connections, 0, entry.size - plan.fetch_bytes,
                           sharing};
    if (!rebuild_still_wins(transport.line(), entry.size, rest)) {
        outcome.line_favours_whole = true;
        return false;
    }
    const auto report = [&] {
        progress(Progress{"Telechargement", outcome.fetched, plan.fetch_bytes, outcome.transferred});
    };
    report();

    WorkFile rebuilt(work);
    try {
        fetch_ranges(transport, entry, plan, range_connections, sharing, true, rebuilt, cancelled, report, outcome);
    } catch (const WholeIsFaster&) {
        outcome.line_favours_whole = true;
        return false;
    }
    std::string buffer(copy_chunk, '\0');
    for (const DeltaPiece& piece : plan.pieces) {
        if (cancelled()) throw Error("Telechargement annule");
        if (piece.fetched) {
            rebuilt.take_written(piece.length, buffer);
            continue;
        }
        old.seek(piece.old_offset);
        for (std::uint64_t left = piece.length; left != 0;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            std::size_t got = 0;
            while (got < want) {
                const std::size_t n = old.read(buffer.data() + got, want - got);
                if (n == 0) throw Error("Lecture impossible de l'ancien fichier");
                got += n;
            }
            rebuilt.append(std::string_view(buffer.data(), got));
            left -= got;
        }
    }
    rebuilt.finish(entry);
    return true;
}

}  // namespace

std::string delta_work_name(std::size_t job) { return ".delta-" + std::to_string(job); }

namespace {

// Builds `work` with `build` and moves it to `destination` when it says built; the work file
// removed otherwise. Any Error but a cancellation ends unbuilt, its message in `fallback`.
DeltaOutcome build_in_work(const fs::path& work, const fs::path& destination, const CancelPredicate& cancelled,
                           const std::function<bool(DeltaOutcome&)>& build) {
    DeltaOutcome outcome;
    // A work file a killed run left is of no use: the build starts over.
    remove_file(work);
    try {
        if (build(outcome)) {
            replace_durable(work, destination);
            outcome.built = true;
        } else {
            remove_quietly(work);  // what ranges came in before the line was seen to favour the whole
        }
    } catch (const Error& failure) {
        remove_quietly(work);
        if (cancelled()) throw;
        outcome.fallback = failure.what();
    } catch (...) {
        remove_quietly(work);
        throw;
    }
    return outcome;
}

}  // namespace

DeltaOutcome stage_by_delta(Transport& transport, const FileEntry& entry, const fs::path& old_file,
                            const fs::path& work, const fs::path& destination, const RebuildConnections& connections,
                            const CancelPredicate& cancelled, const ProgressCallback& progress) {
    return build_in_work(work, destination, cancelled, [&](DeltaOutcome& outcome) {
        return rebuild(transport, entry, old_file, work, connections.ranges, connections.sharing, cancelled, progress,
                       outcome);
    });
}

DeltaOutcome stage_in_parts(Transport& transport, const FileEntry& entry, const fs::path& work,
                            const fs::path& destination, unsigned parts, const CancelPredicate& cancelled,
                            const ProgressCallback& progress) {
    return build_in_work(work, destination, cancelled, [&](DeltaOutcome& outcome) {
        DeltaPlan plan;
        plan.ranges = whole_first_parts(entry.size, parts);
        for (std::size_t k = 0; k != plan.ranges.size(); ++k) plan.pieces.push_back(DeltaPiece{true, plan.ranges[k].length, 0, k});
        plan.fetch_bytes = entry.size;
        const auto report = [&] {
            progress(Progress{"Telechargement", outcome.fetched, plan.fetch_bytes, outcome.transferred});
        };
        report();
        WorkFile file(work);
        fetch_ranges(transport, entry, plan, static_cast<unsigned>(plan.ranges.size()), 1, false, file, cancelled,
                     report, outcome);
        if (cancelled()) throw Error("Telechargement annule");
        // Read back once and hashed: the parts landed out of order.
        std::string buffer(copy_chunk, '\0');
        file.take_written(entry.size, buffer);
        file.finish(entry);
        return true;
    });
}

}  // namespace valmorine
