#include "selfupdate/handover_record.h"

#include <array>
#include <chrono>
#include <utility>

#include "files/durable_files.h"
#include "files/file_system.h"
#include "selfupdate/self_files.h"
#include "state/patcher_log.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t record_limit = 4096;

struct Named {
    HandoverOutcome outcome;
    std::string_view word;
};

constexpr std::array<Named, 9> outcome_words{{
    {HandoverOutcome::confirmed, "confirmed"},
    {HandoverOutcome::rolled_back, "rolled-back"},
    {HandoverOutcome::not_started, "not-started"},
    {HandoverOutcome::unconfirmed, "unconfirmed"},
    {HandoverOutcome::backup_kept, "backup-kept"},
    {HandoverOutcome::no_display, "no-display"},
    {HandoverOutcome::interrupted, "interrupted"},
    {HandoverOutcome::recovered, "recovered"},
    {HandoverOutcome::kept_by_recovery, "kept-by-recovery"},
}};

std::optional<std::int64_t> read_number(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string_view outcome_word(HandoverOutcome outcome) {
    for (const Named& named : outcome_words) {
        if (named.outcome == outcome) return named.word;
    }
    return "interrupted";
}

std::optional<HandoverOutcome> outcome_from_word(std::string_view word) {
    for (const Named& named : outcome_words) {
        if (named.word == word) return named.outcome;
    }
    return std::nullopt;
}

bool blames_candidate(HandoverOutcome outcome) {
    switch (outcome) {
        case HandoverOutcome::rolled_back:
        case HandoverOutcome::not_started:
        case HandoverOutcome::unconfirmed:
        case HandoverOutcome::backup_kept:
        case HandoverOutcome::recovered: return true;
        default: return false;
    }
}

std::string handover_record_text(const HandoverRecord& record) {
    std::string text;
    const auto line = [&](std::string_view key, std::string_view value) {
        text.append(key).append("=").append(value).append("\n");
    };
    line("outcome", outcome_word(record.outcome));
    line("time", std::to_string(record.time));
    line("version", std::to_string(record.version));
    line("sha256", record.sha256);
    line("shown", record.shown ? "1" : "0");
    line("failed-sha256", record.failed_sha256);
    line("failed-time", std::to_string(record.failed_time));
    line("failures", std::to_string(record.failures));
    line("reason", one_line(record.reason));
    return text;
}

std::optional<HandoverRecord> parse_handover_record(std::string_view text) {
    HandoverRecord record;
    bool has_outcome = false;
    bool has_time = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short while written
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "outcome") {
            const auto outcome = outcome_from_word(value);
            if (!outcome) return std::nullopt;
            record.outcome = *outcome;
            has_outcome = true;
        } else if (key == "time" || key == "failed-time" || key == "version" || key == "failures") {
            const auto number = read_number(value);
            if (!number) return std::nullopt;
            if (key == "time") {
                record.time = *number;
                has_time = true;
            } else if (key == "failed-time") {
                record.failed_time = *number;
            } else if (key == "version") {
                if (*number > 4294967295) return std::nullopt;
                record.version = static_cast<std::uint32_t>(*number);
            } else {
                if (*number > 4294967295) return std::nullopt;
                record.failures = static_cast<std::uint32_t>(*number);
            }
        } else if (key == "sha256" || key == "failed-sha256") {
            if (!value.empty() && !is_digest(value)) return std::nullopt;
            (key == "sha256" ? record.sha256 : record.failed_sha256) = std::string(value);
        } else if (key == "shown") {
            if (value != "0" && value != "1") return std::nullopt;
            record.shown = value == "1";
        } else if (key == "reason") {
            record.reason = std::string(value);
        }
        // Other keys belong to a later format and are left alone.
    }
    if (!has_outcome || !has_time) return std::nullopt;
    return record;
}

HandoverRecord record_outcome(const std::optional<HandoverRecord>& before, HandoverOutcome outcome,
                              std::string_view reason, std::string_view sha256, std::uint32_t version,
                              std::int64_t now) {
    HandoverRecord record;
    if (before) {
        record.failed_sha256 = before->failed_sha256;
        record.failed_time = before->failed_time;
        record.failures = before->failures;
    }
    record.outcome = outcome;
    record.reason = one_line(reason);
    record.time = now;
    record.sha256 = std::string(sha256);
    record.version = version;
    record.shown = false;
    const bool same = !sha256.empty() && record.failed_sha256 == sha256;
    if (blames_candidate(outcome) && !sha256.empty()) {
        record.failures = same ? record.failures + 1 : 1;
        record.failed_sha256 = std::string(sha256);
        record.failed_time = now;
    } else if ((outcome == HandoverOutcome::confirmed || outcome == HandoverOutcome::kept_by_recovery) && same) {
        record.failed_sha256.clear();
        record.failed_time = 0;
        record.failures = 0;
    }
    return record;
}

RetryDecision retry_decision(const std::optional<HandoverRecord>& record, std::string_view sha256, std::int64_t now,
                             StagingRequest request, bool required) {
    if (!record || record->failures == 0 || record->failed_sha256 != sha256) return RetryDecision::stage;
    if (request == StagingRequest::asked || required) return RetryDecision::stage;
    if (now < record->failed_time) return RetryDecision::stage;
    if (now - record->failed_time >= failed_candidate_hold_seconds) return RetryDecision::stage;
    return RetryDecision::hold_back;
}

bool recovery_keeps_new(std::optional<std::string_view> confirmed_sha256, std::string_view installed_sha256,
                        std::string_view staged_sha256) {
    return confirmed_sha256 && *confirmed_sha256 == installed_sha256 && installed_sha256 == staged_sha256;
}

std::optional<HandoverRecord> read_handover_record(const SelfFiles& files) {
    try {
        if (path_exists(files.failed)) remove_file(files.failed);
    } catch (const std::exception&) {
        // It is ignored all the same.
    }
    try {
        if (!path_exists(files.handover)) return std::nullopt;
        return parse_handover_record(read_bounded(files.handover, record_limit));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

void write_record(const SelfFiles& files, const HandoverRecord& record) {
    make_directories(files.folder);
    write_durable(files.handover_next, handover_record_text(record));
    replace_durable(files.handover_next, files.handover);
}

}  // namespace

void note_handover(const fs::path& installation, HandoverOutcome outcome, std::string_view reason,
                   std::string_view sha256, std::uint32_t version) noexcept {
    try {
        const SelfFiles files(installation);
        const HandoverRecord record =
            record_outcome(read_handover_record(files), outcome, reason, sha256, version, seconds_now());
        try {
            write_record(files, record);
        } catch (const std::exception&) {
            // The log below still tells it.
        }
        append_log(installation, handover_summary(record));
    } catch (...) {
        // Best effort: nothing here may stop the step that learnt the outcome.
    }
}

std::string handover_summary(const HandoverRecord& record) {
    std::string text = "Mise a jour du patcher";
    if (record.version != 0) text += " (version " + std::to_string(record.version) + ")";
    text += " : ";
    switch (record.outcome) {
        case HandoverOutcome::confirmed: text += "nouvelle version installee"; break;
        case HandoverOutcome::kept_by_recovery: text += "nouvelle version confirmee, conservee par la recuperation"; break;
        case HandoverOutcome::backup_kept: text += "sauvegarde conservee, recuperation a lancer"; break;
        case HandoverOutcome::interrupted: text += "remplacement non effectue, nouvel essai a la prochaine verification"; break;
        case HandoverOutcome::no_display:
            text += "version actuelle conservee, nouvel essai au prochain lancement avec affichage";
            break;
        default: text += "version actuelle remise en place"; break;
    }
    if (!record.reason.empty()) text += " (" + record.reason + ")";
    return text;
}

std::optional<HandoverRecord> take_unshown_handover(const fs::path& installation) noexcept {
    try {
        const SelfFiles files(installation);
        std::optional<HandoverRecord> record = read_handover_record(files);
        if (!record || record->shown) return std::nullopt;
        HandoverRecord shown = *record;
        shown.shown = true;
        write_record(files, shown);
        return record;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace valmorine
