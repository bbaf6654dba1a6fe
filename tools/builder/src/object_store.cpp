/*
 * Stores file contents under their SHA-256 digests, so that an object's name can be checked
 * against its bytes. ObjectBatch::store either confirms that an existing object already matches
 * the client file or copies the file to a temporary, and place_all later gives those temporaries
 * their final names. store_bytes_object does the same in one step for bytes held in memory. Each
 * route flushes the content, then renames, then syncs the folder.
 */
#include "object_store.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "publication_files.h"
#include "sha256_stream.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t block_size = 1 << 20;
// The temporary object of `self`; runs into one folder never overlap (publication lock).
constexpr std::string_view incoming_name = "incoming.next";

[[noreturn]] void changed_while_read(std::string_view relative) {
    throw Error("Fichier modifie pendant la publication : " + std::string(relative) +
                " (publier un dossier client au repos)");
}

}  // namespace

bool object_in_place(const fs::path& objects, const std::string& sha256, std::uint64_t size) {
    std::error_code error;
    const fs::path object = objects / sha256;
    if (!fs::is_regular_file(fs::symlink_status(object, error))) return false;
    const std::uint64_t found = fs::file_size(object, error);
    // A failed file_size call also returns a number, so the error is tested along with the size.
    return !error && found == size;
}

bool object_holds(const fs::path& objects, const std::string& sha256, std::uint64_t size) {
    if (!object_in_place(objects, sha256, size)) return false;
    // Only the bytes tell: an object cut short and padded, or overwritten in place, keeps its size.
    ClientFile object(objects, sha256);
    std::vector<char> block(block_size);
    Sha256Stream hash;
    while (const std::size_t count = object.read(block.data(), block.size())) {
        hash.update(std::string_view(block.data(), count));
    }
    return hash.finish() == sha256;
}

ObjectBatch::ObjectBatch(fs::path objects) : objects_(std::move(objects)) {}

// Runs after a successful place_all too, when the list is empty. The error_code overload keeps a
// failed removal from throwing out of a destructor.
ObjectBatch::~ObjectBatch() {
    for (const Pending& object : pending_) {
        std::error_code ignored;
        fs::remove(object.temporary, ignored);
    }
}

StoredObject ObjectBatch::store(ClientFile& file, std::string_view relative,
                                const std::optional<std::string>& expected) {
    std::vector<char> block(block_size);
    // Bytes read a second time (a file that differs from its object) are not counted again.
    std::uint64_t counted = 0;
    // Only progress beyond the highest point already reported is added. A 3 MiB file hashed in
    // full and then copied reports 3 MiB in the first pass and nothing in the second, because
    // `read_so_far` restarts below `counted`.
    const auto count_read = [&](std::uint64_t read_so_far) {
        if (progress_ && read_so_far > counted) progress_->add_bytes(read_so_far - counted);
        counted = std::max(counted, read_so_far);
    };
    if (expected && object_in_place(objects_, *expected, file.size())) {
        Sha256Stream hash;
        std::uint64_t total = 0;
        while (const std::size_t count = file.read(block.data(), block.size())) {
            hash.update(std::string_view(block.data(), count));
            total += count;
            count_read(total);
        }
        // The tests run from left to right, so the stored object is read back only once the client
        // file has matched in length and digest. Reading it back matters because object_in_place
        // looked at its size alone.
        if (total == file.size() && hash.finish() == *expected && object_holds(objects_, *expected, total)) {
            if (progress_) progress_->file_done();
            return {*expected, total};
        }
        // The comparison has consumed the file; without the rewind the copy below would start at
        // its end.
        file.rewind();
    }
    // The number is the count of pending objects, so names do not collide within a batch:
    // "incoming-0.next", then "incoming-1.next".
    const fs::path temporary = objects_ / path_from_utf8("incoming-" + std::to_string(pending_.size()) + ".next");
    // Registered before the file is created, so the destructor can remove it if the copy throws.
    // Digest and size are filled in only after the last byte.
    pending_.push_back({temporary, {}, 0});
    Sha256Stream hash;
    std::uint64_t total = 0;
    NewFile copy(temporary);
    while (const std::size_t count = file.read(block.data(), block.size())) {
        const std::string_view bytes(block.data(), count);
        hash.update(bytes);
        copy.write(bytes);
        total += count;
        count_read(total);
    }
    // The entry still has no digest when this throws, so the batch must then be abandoned, not
    // placed.
    if (total != file.size()) changed_while_read(relative);
    pending_.back().sha256 = hash.finish();
    pending_.back().size = total;
    if (progress_) progress_->file_done();
    return {pending_.back().sha256, total};
}

void ObjectBatch::place_all() {
    std::vector<fs::path> temporaries;
    for (const Pending& object : pending_) temporaries.push_back(object.temporary);
    // All contents are flushed before the first rename; renaming earlier could leave, after a
    // power cut, a digest naming incomplete bytes.
    flush_files(temporaries);
    std::set<std::string> placed;
    for (const Pending& object : pending_) {
        // The same content twice in one client: the first copy is already in place. Any object
        // already there under that name is replaced by the bytes just hashed, which are known.
        if (!placed.insert(object.sha256).second) {
            fs::remove(object.temporary);
        } else {
            rename_file(object.temporary, objects_ / object.sha256);
        }
    }
    // Reached only when every temporary has been renamed or removed. If a step above throws, the
    // list stays for the destructor, which passes over names that are already gone.
    pending_.clear();
    sync_folder(objects_);
}

void store_bytes_object(const fs::path& objects, std::string_view bytes, const std::string& sha256) {
    if (object_holds(objects, sha256, bytes.size())) return;
    const fs::path incoming = objects / path_from_utf8(incoming_name);
    {
        // The inner scope ends this object before the rename, and the flush comes before the
        // digest name exists.
        NewFile copy(incoming);
        copy.write(bytes);
        copy.flush();
    }
    rename_file(incoming, objects / sha256);
    sync_folder(objects);
}

std::vector<fs::path> unfinished_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The extension is the part from the last dot, so "incoming.next" and "incoming-0.next"
        // both match. Files are only listed here, and a folder that does not exist gives an empty
        // list.
        if (entry.path().extension() == ".next") found.push_back(entry.path());
    }
    return found;
}

}  // namespace valmorine::builder
