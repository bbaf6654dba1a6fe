/*
 * Checks the French texts built for the player from raw counts, durations, versions, exit codes
 * and error messages, and the checks applied to edited settings. The functions are called directly
 * with fixed values and no window is opened. Expected strings are compared whole in most places,
 * so a change of wording, spacing or rounding in the texts must be made here too.
 */
#include "app/window_texts.h"

#include <gtest/gtest.h>

#include "app/settings_dialog.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

using namespace std::chrono_literals;

// 1536000 of 3000000 is 51.2 %: the label drops the fraction and the bar, which counts in
// thousandths, gets 512. The network line uses its own count, 2000000 bytes over 2 s, not the
// progress of the files.
TEST(WindowTexts, ProgressDisplay) {
    ProgressTexts texts = progress_texts({"T\u00e9l\u00e9chargement", 1536000, 3000000, 2000000}, 2s);
    EXPECT_EQ(texts.files, L"Progression : 1,54 Mo / 3,00 Mo");
    EXPECT_EQ(texts.network, L"R\u00e9seau : 2,00 Mo  \u00b7  1,00 Mo/s");
    EXPECT_EQ(texts.phase, L"Mise \u00e0 jour du client\t51 %");
    EXPECT_EQ(texts.bar, 512);

    // A total of zero has no percentage, so a dash takes its place and the bar stays at 0; zero
    // elapsed time likewise gives a rate of 0.
    texts = progress_texts({"Controle des fichiers", 0, 0, 0}, 0ns);
    EXPECT_EQ(texts.phase, L"Mise \u00e0 jour du client\t\u2014");
    EXPECT_EQ(texts.bar, 0);
    EXPECT_EQ(texts.network, L"R\u00e9seau : 0 octet  \u00b7  0 octet/s");
}

TEST(WindowTexts, TheTimeLeftEndsTheNetworkLine) {
    const ProgressTexts texts = progress_texts({"T", 1000000, 3000000, 1000000}, 1s, 150s);
    EXPECT_EQ(texts.network, L"R\u00e9seau : 1,00 Mo  \u00b7  1,00 Mo/s  \u00b7  reste 2 min 30 s");
}

// The failure's own text stays whole on the first line, the advice on the second; the countdown
// of an automatic retry takes the network line.
TEST(WindowTexts, FailuresSayWhatToDo) {
    EXPECT_EQ(failure_lines("Erreur HTTPS/TLS: 12029"),
              L"Erreur HTTPS/TLS: 12029\nServeur injoignable : v\u00e9rifiez votre connexion");
    EXPECT_EQ(retry_countdown_line(30s), L"Nouvel essai automatique dans 30 s");
    EXPECT_EQ(retry_countdown_line(270s), L"Nouvel essai automatique dans 4 min 30 s");
    EXPECT_EQ(failure_lines("Espace disque insuffisant"),
              L"Espace disque insuffisant\nDisque plein : lib\u00e9rez de la place");
    EXPECT_TRUE(failure_lines("Erreur \xE9").starts_with(L"Erreur "));
}

TEST(WindowTexts, Throughput) {
    // No elapsed time gives 0 instead of a division by zero.
    EXPECT_EQ(throughput(1000, 0ns), 0u);
    EXPECT_EQ(throughput(1000, 3s), 333u);  // truncated
    EXPECT_EQ(throughput(1500, 500ms), 3000u);
}

TEST(WindowTexts, VersionsAndSessionEnds) {
    EXPECT_EQ(versions_text("", "r7"), L"Install\u00e9e : aucune\nDisponible : r7");
    EXPECT_EQ(versions_text("r6", "r7"), L"Install\u00e9e : r6\nDisponible : r7");
    // The unsigned exit code is shown as a signed 32-bit number, so 0xFFFFFFFF reads as -1 and
    // 0x80000000 as the lowest value.
    EXPECT_EQ(session_end_text(0xFFFFFFFFu), "Session terminee avec le code -1");
    EXPECT_EQ(session_end_text(0x80000000u), "Session terminee avec le code -2147483648");
    EXPECT_EQ(session_end_text(3), "Session terminee avec le code 3");
}

TEST(WindowTexts, PreloadLine) {
    // Nothing to preload counts as finished, unlike the dash that the progress display shows for a
    // zero total. Units are decimal: 2048 bytes are 2.048 Ko, shown as 2,05.
    EXPECT_EQ(preload_progress_text(0, 0), L"Pr\u00e9chargement : 100 % de 0 octet");
    EXPECT_EQ(preload_progress_text(512, 2048), L"Pr\u00e9chargement : 25 % de 2,05 Ko");
    EXPECT_EQ(preload_done_text("Saison_2"), L"Prochaine version pr\u00e9charg\u00e9e : Saison_2");
}

TEST(WindowTexts, InvalidUtf8IsStillShown) { EXPECT_FALSE(display_text("Erreur \xE9").empty()); }

// The port arrives as typed text and is converted before the range check. Text that is no number,
// or too large for the conversion, therefore fails with the message of stoul, while 65536 converts
// and is refused as a port.
TEST(SettingsChecks, AuthenticationRulesOfTheDialog) {
    Config base;
    base.auth_host = "10.0.0.2";
    const struct {
        bool development, tickets;
        std::string host, port;
        std::string outcome;
    } cases[] = {
        {false, false, "10.0.0.2", "11000",
         "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder"},
        {true, true, "10.0.0.2", "", "Adresse et port du serveur auth invalides"},  // empty port is 0
        {true, true, "10.0.0.2 ", "11000", "Adresse et port du serveur auth invalides"},
        {true, false, "10.0.0.2 ", "11000", test::no_error},  // accepted unchanged without tickets
        {true, true, "10.0.0.2", "65535", test::no_error},
        {true, true, "10.0.0.2", "65536", "Adresse et port du serveur auth invalides"},
        {true, true, "10.0.0.2", "abc", "invalid stoul argument"},
        {true, true, "10.0.0.2", "99999999999", "stoul argument out of range"},
    };
    for (const auto& c : cases) {
        Config edited = base;
        edited.development = c.development;
        edited.server_authorization = c.tickets;
        edited.auth_host = c.host;
        EXPECT_EQ(test::error_message([&] { checked_settings(edited, c.port); }), c.outcome) << c.host << "|" << c.port;
    }
    // With tickets off the host is returned as typed, trailing space included, and the port text
    // still ends up in auth_port.
    Config edited = base;
    edited.auth_host = "10.0.0.2 ";
    edited.server_authorization = false;
    EXPECT_EQ(checked_settings(edited, "12").auth_host, "10.0.0.2 ");
    EXPECT_EQ(checked_settings(edited, "12").auth_port, 12u);
}

}  // namespace
}  // namespace valmorine
