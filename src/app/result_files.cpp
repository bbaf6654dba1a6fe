#include "app/result_files.h"

#include <exception>

#include "files/durable_files.h"
#include "state/state_folder.h"

namespace valmorine {

namespace {

// Written beside the file, then moved over it: a failed write (a full disk) leaves the
// earlier file whole instead of truncated.
void write_whole(const std::filesystem::path& installation, std::string_view name, std::string_view next_name,
                 std::string_view bytes) {
    const std::filesystem::path next = state_file_path(installation, next_name);
    write_durable(next, bytes);
    replace_durable(next, state_file_path(installation, name));
}

}  // namespace

std::string result_json(std::uint64_t sequence, std::uint64_t transferred) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"transferred\":" + std::to_string(transferred) +
           ",\"complete\":true}";
}

void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred) {
    write_whole(installation, "result.json", "result.next", result_json(sequence, transferred));
}

bool write_operation_error(const std::filesystem::path& installation, std::string_view message) noexcept {
    try {
        write_whole(installation, "operation-error.txt", "operation-error.next", message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace valmorine
