// Releases, installations and a fake update server for the transaction tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/signed_release.h"
#include "install/installer.h"
#include "transport/transport.h"

namespace valmorine {

// The one way into the installer's step hook; only test programs define it.
struct InstallerTestPeer {
    static void on_step(Installer& installer, std::function<void(const std::string&)> hook) {
        installer.checkpoint_ = [hook = std::move(hook)](std::string_view step, std::size_t position) {
            hook(position == Installer::no_position ? std::string(step)
                                                    : std::string(step) + "-" + std::to_string(position));
        };
    }
};

namespace test {

// Relative path (manifest form) to content.
using Files = std::map<std::string, std::string>;

struct SignedRelease {
    Release release;
    std::string signature;
};

// A signed release of the files, in the map's order, then DELETE lines (path, content the
// file to delete is expected to hold).
SignedRelease make_release(std::uint64_t sequence, const Files& files,
                           const std::vector<std::pair<std::string, std::string>>& deletes = {});

void write_tree(const std::filesystem::path& root, const Files& files);

// Every regular file under root outside ".valmorine", with its bytes.
Files snapshot(const std::filesystem::path& root);

// Every folder under root outside ".valmorine", as relative paths.
std::vector<std::string> folders(const std::filesystem::path& root);

// Serves objects from memory, resumes a partial temporary file as the real transport does,
// and can be told to stop part-way through an object.
class FakeTransport : public Transport {
public:
    FakeTransport() = default;
    explicit FakeTransport(const Files& files) { add(files); }

    void add(const Files& files);
    void add_object(const std::string& digest, std::string bytes) { objects_[digest] = std::move(bytes); }
    // The next download of `path` writes `bytes` bytes, then fails as a cut connection does.
    void cut_after(const std::string& path, std::uint64_t bytes) { cuts_[path] = bytes; }
    // Objects loaded from a folder of files named by their digest.
    void add_folder(const std::filesystem::path& folder);
    // A metadata resource ("self.rpm", ...); the others stay unavailable.
    void add_metadata(const std::string& name, std::string bytes) { metadata_[name] = std::move(bytes); }

    // From now on, every object of at least 1 MiB has its block map, and ranges are served.
    void serve_block_maps();
    // The map served for the object `digest` instead of its own (which ranges need too).
    void replace_block_map(const std::string& digest, std::string bytes) { maps_[digest] = std::move(bytes); }
    // Ranges are refused as by a server that ignores Range.
    bool refuse_ranges = false;
    // The next map arrives with only its first `bytes` bytes, then fails as a cut connection.
    void cut_map_after(std::uint64_t bytes) { map_cut_ = bytes; }
    // Called at "map" (the map is about to be answered) and "range-<i>" (half of the i-th
    // range of this transport is delivered), so that a test can stop the process there.
    std::function<void(const std::string& event)> on_event;

    // Calls that may run at once (the scheduler's connections); 1 runs the plan in order.
    unsigned parallel = 1;
    unsigned connections() const override { return parallel; }
    // What the line is said to have measured (nothing unless set); may change at any time.
    void set_line(const LineFigures& figures) {
        std::lock_guard lock(mutex_);
        line_ = figures;
    }
    LineFigures line() const override {
        std::lock_guard lock(mutex_);
        return line_;
    }
    // When not 0, each download (and each range) writes the first half of its bytes, reports
    // it, and waits
    // there until this many downloads have reached that point together; the last to arrive
    // sends the event "in-flight". With `hold`, they then stay until the downloads are
    // stopped, and fail as cancelled transfers do; one told to be cut (cut_after) goes on to
    // its cut instead.
    std::size_t meet = 0;
    bool hold = false;

    std::string fetch_metadata(std::string_view resource, std::uint32_t limit) override;
    void download_object(const FileEntry& entry, const std::filesystem::path& temporary,
                         const CancelPredicate& cancelled, const ProgressCallback& progress) override;
    std::optional<std::string> fetch_block_map(const FileEntry& entry, std::uint64_t& received) override;
    void fetch_range(const FileEntry& entry, const ByteRange& range, const RangeSink& sink,
                     const CancelPredicate& cancelled, std::uint64_t& received) override;

    std::vector<std::string> requested;  // the paths whose object was asked for, in order
    std::vector<ByteRange> ranges;       // the ranges asked for, in order

private:
    void meet_the_others(const CancelPredicate& cancelled, bool stays);

    mutable std::mutex mutex_;  // every member below and the two lists above, between parallel calls
    LineFigures line_;
    std::condition_variable met_;
    std::size_t arrived_ = 0;
    std::map<std::string, std::string> objects_;
    std::map<std::string, std::uint64_t> cuts_;
    std::map<std::string, std::string> metadata_;
    std::map<std::string, std::string> maps_;
    std::optional<std::uint64_t> map_cut_;
};

}  // namespace test
}  // namespace valmorine
