/*
 * Writes each record twice, under a name specific to the game process and under a shared launch
 * name that the next session overwrites. Both files go to the installation's state folder.
 */
#include "launch/session_records.h"

#include <exception>

#include "files/durable_files.h"
#include "state/state_folder.h"

namespace valmorine {

std::string session_record_name(std::uint32_t game_process_id, std::string_view kind) {
    // Process 1234 with kind "status" gives "session-1234-status.txt", so another process's
    // records stay apart.
    return "session-" + std::to_string(game_process_id) + "-" + std::string(kind) + ".txt";
}

std::string launch_record_name(std::string_view kind) { return "launch-" + std::string(kind) + ".txt"; }

SessionRecords::SessionRecords(std::filesystem::path installation, std::uint32_t game_process_id)
    : installation_(std::move(installation)), game_process_id_(game_process_id) {}

void SessionRecords::write_session_record(std::string_view kind, std::string_view text) const {
    // Left outside the try block so that a failure reaches the caller.
    write_durable(state_file_path(installation_, session_record_name(game_process_id_, kind)), text);
    try {
        write_durable(state_file_path(installation_, launch_record_name(kind)), text);
    } catch (const std::exception&) {
        // The launch file only mirrors the latest session; the session file holds the record.
    }
}

}  // namespace valmorine
