/*
 * Builds signed releases and file trees for tests, reads trees back for comparison, and answers
 * transport calls from memory with the cuts, refusals and meetings a test has set up. Objects
 * added from Files are keyed by the SHA-256 of their content, which is also the digest on the
 * release's FILE lines, so an entry leads straight to its bytes. Ranges arrive in two halves, and
 * downloads do too when a meeting is set. Objects, metadata and maps must be in place before
 * parallel calls start, because adding them takes no lock.
 */
#include "install_test_support.h"

#include <algorithm>
#include <chrono>

#include "core/error.h"
#include "formats/block_map.h"
#include "formats/block_sums.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace fs = std::filesystem;

// The text is signed exactly as built, and the Release comes from verify_release on that same text
// rather than being filled in by hand. For sequence 3 and a.txt holding "abc", the FILE line
// carries size 3 and the digest of "abc".
SignedRelease make_release(std::uint64_t sequence, const Files& files,
                           const std::vector<std::pair<std::string, std::string>>& deletes) {
    std::string text = "VALMORINE\t1\nRELEASE\t" + std::to_string(sequence) + "\trel-" + std::to_string(sequence) +
                       "\tSaison_" + std::to_string(sequence) + "\t6\n";
    for (const auto& [path, content] : files) {
        text += "FILE\t" + path + "\t" + std::to_string(content.size()) + "\t" + sha256_hex(content) + "\n";
    }
    for (const auto& [path, content] : deletes) text += "DELETE\t" + path + "\t" + sha256_hex(content) + "\n";
    SignedRelease result;
    result.signature = sign_with_test_key(text);
    result.release = verify_release(text, result.signature, test_public_key(), 0);
    return result;
}

void write_tree(const fs::path& root, const Files& files) {
    for (const auto& [path, content] : files) {
        const fs::path file = root / fs::path(path);
        fs::create_directories(file.parent_path());
        write_bytes(file, content);
    }
}

namespace {
// Paths are handed over relative to root and with forward slashes, so they compare equal to the
// keys of Files on Windows too.
template <typename Visit>
void walk(const fs::path& root, Visit visit) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Only a top-level entry of this name is left out; one deeper down is visited. Without
        // disable_recursion_pending, the walk would skip the folder itself but still descend into
        // it.
        if (it.depth() == 0 && it->path().filename() == L".valmorine") {
            it.disable_recursion_pending();
            continue;
        }
        visit(*it, fs::relative(it->path(), root).generic_string());
    }
}
}  // namespace

Files snapshot(const fs::path& root) {
    Files files;
    walk(root, [&](const fs::directory_entry& entry, const std::string& relative) {
        if (entry.is_regular_file()) files[relative] = read_bytes(entry.path());
    });
    return files;
}

std::vector<std::string> folders(const fs::path& root) {
    std::vector<std::string> result;
    walk(root, [&](const fs::directory_entry& entry, const std::string& relative) {
        if (entry.is_directory()) result.push_back(relative);
    });
    // Directory iteration has no guaranteed order, so the list is sorted to be comparable.
    std::sort(result.begin(), result.end());
    return result;
}

void FakeTransport::add(const Files& files) {
    for (const auto& [path, content] : files) objects_[sha256_hex(content)] = content;
}

void FakeTransport::add_folder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The file name becomes the key as it stands; the content is not hashed.
        objects_[entry.path().filename().string()] = read_bytes(entry.path());
    }
}

std::string FakeTransport::fetch_metadata(std::string_view resource, std::uint32_t limit) {
    const auto found = metadata_.find(std::string(resource));
    // A resource of exactly limit bytes passes; one byte more fails with the same error as an
    // absent one.
    if (found == metadata_.end() || found->second.size() > limit) {
        throw Error("Objet indisponible ou statut HTTP invalide");
    }
    return found->second;
}

// arrived_ never goes down, so the meeting happens once: with meet at 2, a third call finds 3
// arrived and passes at once, unless hold keeps it. A call with stays false leaves as soon as the
// meeting is complete, even under hold.
void FakeTransport::meet_the_others(const CancelPredicate& cancelled, bool stays) {
    std::unique_lock lock(mutex_);
    if (++arrived_ == meet) {
        // The hook runs with mutex_ held, so it must not call set_line, line or anything else that
        // locks it.
        if (on_event) on_event("in-flight");
        met_.notify_all();
    }
    // The stop is a predicate, not an event: it is asked again now and then.
    while (arrived_ < meet || (hold && stays)) {
        if (cancelled()) throw Error("Telechargement annule");
        met_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void FakeTransport::download_object(const FileEntry& entry, const fs::path& temporary, const CancelPredicate& cancelled,
                                    const ProgressCallback& progress) {
    std::unique_lock lock(mutex_);
    requested.push_back(entry.path);
    const auto object = objects_.find(entry.sha256);
    if (object == objects_.end()) throw Error("Objet indisponible ou statut HTTP invalide");
    const std::string& bytes = object->second;
    std::optional<std::uint64_t> cut;
    // A cut serves one download only and is used up here, even if the temporary file turns out to
    // be complete.
    if (const auto found = cuts_.find(entry.path); found != cuts_.end()) {
        cut = found->second;
        cuts_.erase(found);
    }
    // meet_the_others locks mutex_ again, so holding it further would deadlock; it would also keep
    // parallel downloads from overlapping.
    lock.unlock();

    std::string held = fs::exists(temporary) ? read_bytes(temporary) : std::string();
    // A partial file is resumed only if it is an exact prefix of the object; otherwise the
    // download restarts from zero.
    if (held.size() > bytes.size() || bytes.compare(0, held.size(), held) != 0) held.clear();
    if (held == bytes && held.size() == entry.size) return;  // complete: no request

    if (cancelled()) throw Error("Telechargement annule");
    std::uint64_t end = bytes.size();
    // The cut counts from the resume point. With 20 of 100 bytes held and a cut of 50, end is 70;
    // a meeting then comes at 45, with 25 bytes received, and the last report says 70 with 50
    // received.
    if (cut) end = std::min<std::uint64_t>(end, held.size() + *cut);
    std::uint64_t received = 0;
    if (meet != 0) {
        // Half the object, then the meeting.
        const std::uint64_t half = held.size() + (end - held.size()) / 2;
        const std::string first = bytes.substr(held.size(), half - held.size());
        write_bytes(temporary, held + first);
        held += first;
        received = first.size();
        progress(Progress{"Telechargement", half, entry.size, received});
        // A download that is to be cut goes on to its cut, the others stay when told to.
        meet_the_others(cancelled, !cut);
    }
    const std::string rest = bytes.substr(held.size(), end - held.size());
    write_bytes(temporary, held + rest);
    progress(Progress{"Telechargement", end, entry.size, received + rest.size()});
    // The bytes up to the cut are already on disk, so the next attempt can resume from them. A cut
    // beyond the object's end still fails, with the whole object written.
    if (cut) throw Error("Erreur HTTPS/TLS: 12030");
}

// Covers the objects present at the time of the call; those added later get no map. It also
// overwrites a map replaced earlier for the same digest, so replace_block_map comes after it.
void FakeTransport::serve_block_maps() {
    for (const auto& [digest, bytes] : objects_) {
        if (block_map_wanted(bytes.size())) maps_[digest] = block_map_bytes(testing_blocks::map_of(bytes));
    }
}

std::optional<std::string> FakeTransport::fetch_block_map(const FileEntry& entry, std::uint64_t& received) {
    std::lock_guard lock(mutex_);
    const auto map = maps_.find(entry.sha256);
    if (map == maps_.end()) return std::nullopt;
    if (on_event) on_event("map");
    if (map_cut_) {
        // Bytes that arrived before the cut still count as received, although the caller gets no
        // map.
        received += std::min<std::uint64_t>(*map_cut_, map->second.size());
        map_cut_.reset();
        throw Error("Erreur HTTPS/TLS: 12030");
    }
    received += map->second.size();
    return map->second;
}

void FakeTransport::fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                                const CancelPredicate& cancelled, std::uint64_t& received) {
    const auto object = objects_.find(entry.sha256);
    if (object == objects_.end() || maps_.count(entry.sha256) == 0 || refuse_ranges) {
        throw Error("Plage refusee par le serveur");
    }
    if (cancelled()) throw Error("Telechargement annule");
    const std::string bytes = object->second.substr(range.start, range.length);
    std::string event;
    {
        std::lock_guard lock(mutex_);
        // The number is taken under the same lock as the push, so "range-2" names ranges[2] even
        // with parallel calls. Refused or already cancelled ranges get no number.
        event = "range-" + std::to_string(ranges.size());
        ranges.push_back(range);
    }
    // An odd length puts the extra byte in the second half: 5 bytes go out as 2, then 3. A stop
    // during the meeting leaves only the first half delivered and counted.
    const std::string_view first = std::string_view(bytes).substr(0, bytes.size() / 2);
    received += first.size();
    sink(first);
    if (on_event) on_event(event);
    if (meet != 0) meet_the_others(cancelled, true);
    received += bytes.size() - first.size();
    sink(std::string_view(bytes).substr(first.size()));
}

}  // namespace valmorine::test
