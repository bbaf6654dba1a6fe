// The moves that put a new patcher executable in place and take it back, each under the
// installation lock and the exclusive session lock. Every move is one durable rename, so a
// crash between two of them leaves both executables on disk and the recovery mode (run from
// the helper copy) puts the old one back. `reached` is told each step as it completes; the
// crash tests stop a process there.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace valmorine {

// The paths a helper works on, fixed at its start.
struct SwapPaths {
    std::filesystem::path installation;
    std::filesystem::path target;     // ValmorinePatcher.exe
    std::filesystem::path candidate;  // .valmorine/self/candidate.bin
    std::filesystem::path previous;   // .valmorine/self/previous.bin
};

SwapPaths swap_paths(const std::filesystem::path& installation);

using SwapStep = std::function<void(std::string_view step)>;

// Records the old executable's digest, moves it to the previous path and the candidate into
// its place; if the second move fails the old executable goes back. Steps: "locked",
// "digest-written", "target-saved", "candidate-placed".
void swap_in_candidate(const SwapPaths& paths, const SwapStep& reached = {});

// Takes an unconfirmed new executable back: the target returns to the candidate path and the
// previous file to the target. Steps: "locked", "target-taken-back", "previous-restored".
void restore_previous(const SwapPaths& paths, const SwapStep& reached = {});

// After a confirmed replacement: the backup, its digest and the staged descriptor go, in that
// order, so that an interruption never leaves a backup without its records.
void drop_replaced_backup(const SwapPaths& paths);

// The recovery's moves: an unconfirmed target is kept as "self/unconfirmed.bin", the previous
// file returns to the target and the self-update's records go. Steps: "locked",
// "target-set-aside", "previous-restored", "records-removed".
void recover_previous(const SwapPaths& paths, const SwapStep& reached = {});

}  // namespace valmorine
