#include "app/result_files.h"

#include <exception>

#include "files/durable_files.h"
#include "files/file_system.h"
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

constexpr std::string_view result_name = "result.json";
constexpr std::string_view error_name = "operation-error.txt";

void remove_state_file(const std::filesystem::path& installation, std::string_view name) {
    remove_file(state_file_path(installation, name));
}

}  // namespace

std::string result_json(std::uint64_t sequence, std::uint64_t transferred) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"transferred\":" + std::to_string(transferred) +
           ",\"complete\":true}";
}

void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred) {
    remove_state_file(installation, error_name);
    write_whole(installation, result_name, "result.next", result_json(sequence, transferred));
}

bool write_operation_error(const std::filesystem::path& installation, std::string_view message,
                           KeepResult keep) noexcept {
    try {
        // A failure may come before the start-up made the state folder (a configuration
        // that cannot be read on a fresh installation).
        ensure_state_folder(installation);
        if (keep == KeepResult::no) remove_state_file(installation, result_name);
    } catch (const std::exception&) {
        // A stale result that cannot go still leaves room for this run's message.
    }
    try {
        write_whole(installation, error_name, "operation-error.next", message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void remove_outcome_files(const std::filesystem::path& installation) {
    remove_state_file(installation, error_name);
    remove_state_file(installation, result_name);
}

}  // namespace valmorine
