// The texts the main window builds from what its operations report, apart from the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "selfupdate/handover_record.h"

namespace valmorine {

struct ProgressTexts {
    std::wstring files;    // "Progression : <done> / <total>"
    std::wstring network;  // "Réseau : <transferred>  ·  <throughput>/s"
    std::wstring phase;    // "Mise à jour du client" TAB percentage, or a dash when total is 0
    int bar = 0;           // 0 to 1000
};

// Bytes per second over the operation so far, truncated; 0 before any time has passed.
std::uint64_t throughput(std::uint64_t transferred, std::chrono::nanoseconds elapsed);

// `left`, when known, ends the network line with the time the update has left.
ProgressTexts progress_texts(const Progress& progress, std::chrono::nanoseconds elapsed,
                             std::optional<std::chrono::seconds> left = std::nullopt);

// A failure as the step line shows it: its text, then on a second line what the player can do
// (operations/failure_advice.h).
std::wstring failure_lines(std::string_view failure);

// The network line while the window waits to try again by itself: "Nouvel essai automatique
// dans 30 s". (The step line has room for the failure and its advice only.)
std::wstring retry_countdown_line(std::chrono::seconds left);

// "Installée : <installed or aucune>" LF "Disponible : <available>".
std::wstring versions_text(std::string_view installed_label, std::string_view available_label);

// The preload's one line: "Préchargement : <percent> % de <total>",
// and once done "Prochaine version préchargée : <label>".
std::wstring preload_progress_text(std::uint64_t done, std::uint64_t total);
std::wstring preload_done_text(std::string_view label);

// A game that ended with a non-zero code: the code read as a signed 32-bit number.
std::string session_end_text(std::uint32_t exit_code);

// UTF-8 for a control; a text that is not valid UTF-8 is shown as the ANSI code page reads it
// rather than failing inside the failure display.
std::wstring display_text(std::string_view text);

// One line for the outcome of the last patcher hand-over ("Patcher mis à jour : version 7
// installée", ...); the log and ".valmorine/self/handover.txt" say why.
std::wstring handover_text(const HandoverRecord& record);

}  // namespace valmorine
