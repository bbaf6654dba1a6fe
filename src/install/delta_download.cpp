#include "install/delta_download.h"

#include <windows.h>

#include <algorithm>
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
#include "install/delta_plan.h"
#include "transport/transport.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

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

// The rebuilt file, hashed as it is written so that it is not read again to be checked.
class WorkFile {
public:
    explicit WorkFile(const fs::path& path) : file_(open_own_file(path, GENERIC_WRITE, 0, OwnFile::truncate)) {
        if (!file_) throw Error("Fichier temporaire verrouille ou inaccessible");
    }

    void write(std::string_view bytes) {
        DWORD written = 0;
        if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            throw Error("Ecriture interrompue ou disque plein");
        }
        hash_.update(bytes);
        size_ += bytes.size();
    }

    // Size and digest checked, then flushed and closed.
    void finish(const FileEntry& entry) {
        if (size_ != entry.size || hex_encode(to_bytes(hash_.finish())) != entry.sha256) {
            throw Error("Integrite du telechargement invalide");
        }
        if (!FlushFileBuffers(file_.get())) throw Error("Synchronisation du telechargement impossible");
        file_.reset();
    }

private:
    static std::string_view to_bytes(const detail::Sha256Digest& digest) {
        return {reinterpret_cast<const char*>(digest.data()), digest.size()};
    }

    UniqueFile file_;
    detail::Sha256Engine hash_;
    std::uint64_t size_ = 0;
};

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Every way to the whole download is a failure with its reason, for the log: no map (a
// publication older than maps), a broken one, and one whose blocks the old file does not hold
// (a file rewritten through, or a map whose sums are wrong), which leaves nothing to gain.
void rebuild(Transport& transport, const FileEntry& entry, const fs::path& old_file, const fs::path& work,
             const CancelPredicate& cancelled, const ProgressCallback& progress, DeltaOutcome& outcome) {
    const std::optional<std::string> map_bytes = transport.fetch_block_map(entry, outcome.transferred);
    if (!map_bytes) throw Error("Carte de blocs absente");
    const BlockMap map = read_block_map(*map_bytes, entry.size);

    OldFile old(old_file, cancelled);
    const DeltaPlan plan = plan_delta(
        map, match_blocks(
                 map, [&](char* buffer, std::size_t capacity) { return old.read(buffer, capacity); },
                 delta_scan_give_up(old.size()), cancelled));
    if (cancelled()) throw Error("Telechargement annule");
    if (plan.fetch_bytes == entry.size) throw Error("Aucun bloc de la carte dans la copie installee");
    const auto report = [&] {
        progress(Progress{"Telechargement", outcome.fetched, plan.fetch_bytes, outcome.transferred});
    };
    report();

    WorkFile rebuilt(work);
    std::string buffer(copy_chunk, '\0');
    for (const DeltaPiece& piece : plan.pieces) {
        if (cancelled()) throw Error("Telechargement annule");
        if (piece.fetched) {
            transport.fetch_range(
                entry, plan.ranges[piece.range],
                [&](std::string_view bytes) {
                    rebuilt.write(bytes);
                    outcome.fetched += bytes.size();
                    report();
                },
                cancelled, outcome.transferred);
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
            rebuilt.write(std::string_view(buffer.data(), got));
            left -= got;
        }
    }
    rebuilt.finish(entry);
}

}  // namespace

DeltaOutcome stage_by_delta(Transport& transport, const FileEntry& entry, const fs::path& old_file,
                            const fs::path& work, const fs::path& destination, const CancelPredicate& cancelled,
                            const ProgressCallback& progress) {
    DeltaOutcome outcome;
    // A work file a killed run left is of no use: the rebuild starts over.
    remove_file(work);
    try {
        rebuild(transport, entry, old_file, work, cancelled, progress, outcome);
        replace_durable(work, destination);
        outcome.built = true;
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

}  // namespace valmorine
