// What a headless mode leaves in the state folder: "result.json" or "operation-error.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace valmorine {

std::string result_json(std::uint64_t sequence, std::uint64_t transferred);

void write_result(const std::filesystem::path& installation, std::uint64_t sequence, std::uint64_t transferred);

// Never throws: an unattended caller waits for the exit code, never for an error box, so a
// file that cannot be written (a folder in its place, a full disk) only loses the message.
// False when it was not written.
bool write_operation_error(const std::filesystem::path& installation, std::string_view message) noexcept;

// The outcome of one headless run, and only of that run. What stood in the two files when the
// run began is an earlier run's: this run's outcome removes it, before its own file is written,
// so that a run cut short leaves no outcome rather than a wrong one. A file written while this
// run went on is another run's (an update that interrupted a preload) or this run's own (the
// start-up validation's result, before its launch failed), and stays.
class HeadlessOutcome {
public:
    explicit HeadlessOutcome(std::filesystem::path installation) noexcept;

    // "result.json"; throws what writing it throws.
    void succeeded(std::uint64_t sequence, std::uint64_t transferred);
    // A success that writes no file (the headless self-update).
    void succeeded_without_result();
    // "operation-error.txt"; false when it could not be written. Never throws.
    bool failed(std::string_view message) noexcept;

private:
    void remove_if_earlier(std::string_view name, const std::optional<FileStamp>& earlier) const;

    std::filesystem::path installation_;
    std::optional<FileStamp> earlier_result_;
    std::optional<FileStamp> earlier_error_;
};

}  // namespace valmorine
