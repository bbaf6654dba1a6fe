// What became of the last hand-over to a new patcher, and what is remembered of a published
// executable that was started and did not confirm. One small text file, "self/handover.txt",
// written by whichever process learns the outcome (the old patcher, the helper, the new patcher,
// the recovery), read by the next staging and shown once by the window.
//
// The rules, in order:
// - Only a start of the executable is held against it: it ended before confirming, could not be
//   started, never confirmed in the helper's wait, or was set aside by the recovery. Transfers,
//   a missing display, a helper that did not answer in time say nothing about the executable.
// - What is held against it expires: automatic checks pass over it for a day after its last
//   failure, a player's explicit request tries it at once, and a release that needs a newer
//   patcher than this one makes every check try it again (it is the only way forward).
// - A confirmation of that executable forgets every failure of it.
// The decisions are plain functions of the record and a time given by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace valmorine {

struct SelfFiles;

enum class HandoverOutcome {
    confirmed,          // the new version confirmed its start (in time or late)
    rolled_back,        // it ended before confirming; the old one is back
    not_started,        // it could not be started; the old one is back
    unconfirmed,        // no confirmation in the helper's wait; ended, the old one is back
    backup_kept,        // no confirmation, and the old one could not be put back: recovery needed
    no_display,         // it ended before confirming in a session without a display; old one back
    interrupted,        // the hand-over stopped before the new version was started
    recovered,          // the recovery put the old one back over an unconfirmed new one
    kept_by_recovery,   // the recovery found the new one confirmed and kept it
};

// The word written for the outcome ("confirmed", "rolled-back", ...), and back.
std::string_view outcome_word(HandoverOutcome outcome);
std::optional<HandoverOutcome> outcome_from_word(std::string_view word);

// True for the outcomes that count against the executable that was started.
bool blames_candidate(HandoverOutcome outcome);

struct HandoverRecord {
    HandoverOutcome outcome = HandoverOutcome::interrupted;
    std::string reason;        // the message that says why (UTF-8, one line)
    std::int64_t time = 0;     // seconds since 1970 (UTC) of the outcome
    std::string sha256;        // the executable the hand-over was about; may be empty
    std::uint32_t version = 0; // its version, 0 when unknown
    bool shown = false;        // the window has shown this outcome once
    // The failure memory: the last executable held against, when, and how many times in a row.
    std::string failed_sha256;
    std::int64_t failed_time = 0;
    std::uint32_t failures = 0;
};

// "key=value" lines, LF-ended, in a fixed order. The reason loses any line break.
std::string handover_record_text(const HandoverRecord& record);
// Nothing for a text that is not such a record (an unreadable record never holds anything back).
std::optional<HandoverRecord> parse_handover_record(std::string_view text);

// The record after an outcome about `sha256` at `now`: the outcome replaces the last one, the
// failure memory counts one more failure of the same executable, starts again for another one,
// is forgotten when that executable confirmed, and otherwise stays as it was.
HandoverRecord record_outcome(const std::optional<HandoverRecord>& before, HandoverOutcome outcome,
                              std::string_view reason, std::string_view sha256, std::uint32_t version,
                              std::int64_t now);

// How long automatic checks pass over an executable that failed to start.
inline constexpr std::int64_t failed_candidate_hold_seconds = 24 * 60 * 60;

// Why a staging asks: a check the patcher makes by itself, or an explicit request (the window's
// patcher-update button, --self-update-only).
enum class StagingRequest { automatic, asked };

enum class RetryDecision {
    stage,        // nothing held against it, or the memory no longer applies
    hold_back,    // failed recently: an automatic check passes over it
};

// `required`: a release needs a newer patcher than this one. A time before the failure (a clock
// set back) cannot be judged and holds nothing back.
RetryDecision retry_decision(const std::optional<HandoverRecord>& record, std::string_view sha256, std::int64_t now,
                             StagingRequest request, bool required);

// The recovery keeps the installed executable when a confirmation names it and it is the
// executable the staged descriptor describes.
bool recovery_keeps_new(std::optional<std::string_view> confirmed_sha256, std::string_view installed_sha256,
                        std::string_view staged_sha256);

// The files --------------------------------------------------------------------------------

// The record of the installation, or nothing when there is none or it is unreadable. The file
// of the earlier format ("self/failed.sha256", a bare digest without time or reason) is
// removed: it cannot say when or why, and must not keep holding anything back.
std::optional<HandoverRecord> read_handover_record(const SelfFiles& files);

// Seconds since 1970 (UTC) now.
std::int64_t seconds_now();

// Writes the outcome (record_outcome over what is there) and adds its line to "patcher.log".
// Best effort: a record that cannot be written must never stop a rollback or a confirmation.
void note_handover(const std::filesystem::path& installation, HandoverOutcome outcome, std::string_view reason,
                   std::string_view sha256, std::uint32_t version) noexcept;

// The line the log and the window give for a record.
std::string handover_summary(const HandoverRecord& record);

// The outcome not shown yet, marked as shown; nothing when there is none. Best effort.
std::optional<HandoverRecord> take_unshown_handover(const std::filesystem::path& installation) noexcept;

}  // namespace valmorine
