/*
 * Turns counts, labels and outcome records into the lines the window shows, nearly all as French
 * wide text. The functions keep no state between calls. Sizes go through format_bytes, durations
 * through countdown_text, and labels and failure texts through display_text. Accented letters in
 * the literals are written as escapes, so they do not depend on the encoding of the source.
 */
#include "app/window_texts.h"

#include "app/error_box.h"
#include "core/text.h"
#include "operations/automatic_retry.h"
#include "operations/failure_advice.h"
#include "skin/format_bytes.h"

namespace valmorine {

std::uint64_t throughput(std::uint64_t transferred, std::chrono::nanoseconds elapsed) {
    const double seconds = static_cast<double>(elapsed.count()) / 1000000000.0;
    // Keeps the division below from a zero or negative span. With time on the clock, 3,000,000
    // bytes in 1.5 s give 2,000,000.
    if (seconds <= 0) return 0;
    return static_cast<std::uint64_t>(static_cast<double>(transferred) / seconds);
}

ProgressTexts progress_texts(const Progress& progress, std::chrono::nanoseconds elapsed,
                             std::optional<std::chrono::seconds> left) {
    ProgressTexts texts;
    texts.files = L"Progression : " + format_bytes(progress.done) + L" / " + format_bytes(progress.total);
    texts.network = L"R\u00e9seau : " + format_bytes(progress.transferred) + L"  \u00b7  " +
                    format_bytes(throughput(progress.transferred, elapsed)) + L"/s";
    if (left) texts.network += L"  \u00b7  reste " + utf8_to_utf16(countdown_text(*left));
    // Integer division truncates, so 100 % appears only once done reaches total: 2 of 3 gives 66 %
    // and a bar of 666. A total of 0 cannot be divided by, hence the dash here and the empty bar
    // below.
    texts.phase =
        L"Mise \u00e0 jour du client\t" +
        (progress.total != 0 ? std::to_wstring(progress.done * 100 / progress.total) + L" %" : std::wstring(L"\u2014"));
    texts.bar = progress.total != 0 ? static_cast<int>(progress.done * 1000 / progress.total) : 0;
    return texts;
}

std::wstring failure_lines(std::string_view failure) {
    return display_text(failure) + L"\n" + utf8_to_utf16(advice_for(failure).advice);
}

std::wstring retry_countdown_line(std::chrono::seconds left) {
    return L"Nouvel essai automatique dans " + utf8_to_utf16(countdown_text(left));
}

std::wstring versions_text(std::string_view installed_label, std::string_view available_label) {
    return L"Install\u00e9e : " + (installed_label.empty() ? std::wstring(L"aucune") : display_text(installed_label)) +
           L"\nDisponible : " + display_text(available_label);
}

std::wstring preload_progress_text(std::uint64_t done, std::uint64_t total) {
    // Unlike the dash of the update's line, a total of 0 counts as finished here and shows 100 %.
    const std::uint64_t percent = total != 0 ? done * 100 / total : 100;
    // The share and the whole: with the bytes done as well, the line of a large release would
    // not fit the network line.
    return L"Pr\u00e9chargement : " + std::to_wstring(percent) + L" % de " + format_bytes(total);
}

std::wstring preload_done_text(std::string_view label) {
    return L"Prochaine version pr\u00e9charg\u00e9e : " + display_text(label);
}

std::string session_end_text(std::uint32_t exit_code) {
    // Codes with the top bit set come out negative: 0xC0000005 gives -1073741819, while 1 stays 1.
    return "Session terminee avec le code " + std::to_string(static_cast<std::int32_t>(exit_code));
}

std::wstring display_text(std::string_view text) { return error_box_text(text); }

std::wstring handover_text(const HandoverRecord& record) {
    // A record whose version is 0 gets the name without a number in the lines that start with it.
    const std::wstring patcher =
        record.version != 0 ? L"Patcher v" + std::to_wstring(record.version) : std::wstring(L"Patcher");
    switch (record.outcome) {
        case HandoverOutcome::confirmed:
        case HandoverOutcome::kept_by_recovery:
            return L"Patcher mis \u00e0 jour : version " + std::to_wstring(record.version) + L" install\u00e9e";
        case HandoverOutcome::interrupted: return patcher + L" non install\u00e9 : nouvel essai \u00e0 la prochaine v\u00e9rification";
        case HandoverOutcome::no_display: return patcher + L" non confirm\u00e9 sans affichage : nouvel essai ici";
        case HandoverOutcome::backup_kept: return patcher + L" non confirm\u00e9 : r\u00e9cup\u00e9ration \u00e0 lancer (Journaux)";
        // An outcome not named above is told as a return to the current version; a new enumerator
        // for which that is untrue needs its own case.
        default: return patcher + L" en \u00e9chec : version actuelle remise en place";
    }
}

}  // namespace valmorine
