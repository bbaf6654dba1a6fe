/*
 * Keeps block maps beside the objects of a publication, each in the blocks folder under the same
 * SHA-256 name as its object. Publishing computes missing maps from the objects, so these must be
 * in place first; checking computes them again and adds what differs to a list of problems;
 * pruning deletes the maps whose names are not kept.
 */
#include "block_maps.h"

#include <fstream>

#include "core/error.h"
#include "platform.h"
#include "publication_files.h"
#include "trust/hex.h"

namespace valmorine::builder {
namespace fs = std::filesystem;

namespace {

fs::path blocks_of(const fs::path& publication) { return publication / "blocks"; }

}  // namespace

BlockMap block_map_of_file(const fs::path& file, std::uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error("Lecture impossible : " + utf8_path(file));
    // Returns what gcount says: less than asked for when the file ends within the buffer, and 0
    // after that.
    const ReadFunction read = [&in](char* buffer, std::size_t capacity) {
        in.read(buffer, static_cast<std::streamsize>(capacity));
        return static_cast<std::size_t>(in.gcount());
    };
    return block_map_of(size, read);
}

void publish_block_maps(const fs::path& publication, const std::vector<FileEntry>& files) {
    const fs::path blocks = blocks_of(publication);
    fs::create_directories(blocks);
    std::set<std::string> done;
    for (const FileEntry& entry : files) {
        // Several paths can share one content: the set lets the first entry do the work and skips
        // the rest.
        if (!block_map_wanted(entry.size) || !done.insert(entry.sha256).second) continue;
        const fs::path map = blocks / entry.sha256;
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(map, error))) continue;
        const std::string bytes =
            block_map_bytes(block_map_of_file(publication / "objects" / entry.sha256, entry.size));
        // Written under another name first, so a run that stops halfway leaves no partial map
        // under the final name, where the test above would accept it unread.
        const fs::path next = blocks / (entry.sha256 + ".next");
        write_file_durable(next, bytes);
        replace_file(next, map);
    }
}

void check_block_maps(const fs::path& publication, const std::vector<FileEntry>& files,
                      std::vector<std::string>& problems) {
    const fs::path blocks = blocks_of(publication);
    std::error_code error;
    if (!fs::is_directory(blocks, error)) return;
    std::set<std::string> done;
    for (const FileEntry& entry : files) {
        const fs::path map = blocks / entry.sha256;
        // A missing map is no problem here; only those present are checked.
        if (!done.insert(entry.sha256).second || !fs::exists(fs::symlink_status(map, error))) continue;
        const std::string what = entry.sha256 + " (" + entry.path + ")";
        try {
            if (!fs::is_regular_file(fs::symlink_status(map))) throw Error("Carte de blocs invalide");
            const BlockMap read = read_block_map(read_file(map, block_map_max_bytes + 1), entry.size);
            const fs::path object = publication / "objects" / entry.sha256;
            // The contents are compared only when the object is there with the expected size.
            if (fs::is_regular_file(fs::symlink_status(object, error)) && fs::file_size(object) == entry.size &&
                read != block_map_of_file(object, entry.size)) {
                problems.push_back("Carte de blocs fausse : " + what);
            }
        } catch (const std::exception& failure) {
            // Caught for each entry, so one unreadable map does not keep the others from being
            // checked.
            problems.push_back(std::string("Carte de blocs illisible : ") + what + " : " + failure.what());
        }
    }
    for (const auto& found : fs::directory_iterator(blocks)) {
        const std::string name = utf8_path(found.path().filename());
        try {
            check_sha256_text(name);
        } catch (const Error&) {
            problems.push_back("Fichier parasite dans blocks : " + name);
        }
    }
}

std::uint64_t prune_block_maps(const fs::path& publication, const std::set<std::string>& kept, bool dry_run) {
    const fs::path blocks = blocks_of(publication);
    std::error_code error;
    if (!fs::is_directory(blocks, error)) return 0;
    std::uint64_t removed = 0;
    for (const auto& found : fs::directory_iterator(blocks)) {
        const std::string name = utf8_path(found.path().filename());
        // Links and folders stay, whatever their names.
        if (kept.count(name) != 0 || !fs::is_regular_file(found.symlink_status())) continue;
        // Added before the removal, while the size can still be read; a dry run returns the sum
        // without deleting.
        removed += found.file_size();
        if (!dry_run) fs::remove(found.path());
    }
    return removed;
}

}  // namespace valmorine::builder
