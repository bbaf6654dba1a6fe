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

std::optional<FileStamp> stamp_of(const std::filesystem::path& installation, std::string_view name) noexcept {
    try {
        return file_stamp(state_file_path(installation, name));
    } catch (const std::exception&) {
        return std::nullopt;  // a state folder that cannot be used holds no earlier outcome
    }
}

}  // namespace

std::string result_json(std::uint64_t sequence, std::uint64_t transferred) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"transferred\":" + std::to_string(transferred) +
           ",\"complete\":true}";
}

void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred) {
    write_whole(installation, result_name, "result.next", result_json(sequence, transferred));
}

bool write_operation_error(const std::filesystem::path& installation, std::string_view message) noexcept {
    try {
        // A failure may come before the start-up made the state folder (a configuration
        // that cannot be read on a fresh installation).
        ensure_state_folder(installation);
        write_whole(installation, error_name, "operation-error.next", message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

HeadlessOutcome::HeadlessOutcome(std::filesystem::path installation) noexcept
    : installation_(std::move(installation)),
      earlier_result_(stamp_of(installation_, result_name)),
      earlier_error_(stamp_of(installation_, error_name)) {}

void HeadlessOutcome::remove_if_earlier(std::string_view name, const std::optional<FileStamp>& earlier) const {
    if (earlier && stamp_of(installation_, name) == earlier) remove_file(state_file_path(installation_, name));
}

void HeadlessOutcome::succeeded(std::uint64_t sequence, std::uint64_t transferred) {
    remove_if_earlier(error_name, earlier_error_);
    write_result(installation_, sequence, transferred);
}

void HeadlessOutcome::succeeded_without_result() {
    remove_if_earlier(error_name, earlier_error_);
    remove_if_earlier(result_name, earlier_result_);
}

bool HeadlessOutcome::failed(std::string_view message) noexcept {
    try {
        remove_if_earlier(result_name, earlier_result_);
    } catch (const std::exception&) {
        // An earlier result that cannot go still leaves room for this run's message.
    }
    return write_operation_error(installation_, message);
}

}  // namespace valmorine
