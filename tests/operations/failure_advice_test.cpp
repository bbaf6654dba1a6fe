/*
 * Checks how a failure's text is turned into a kind, a line of advice and the decision to retry.
 * The first test looks up sample messages, the second walks the rules themselves, and the third
 * searches the troubleshooting guide for them. Order matters among the rules, because an earlier
 * prefix can hide a later one. Rewording a rule means changing the guide too, and the first test's
 * table if the quoted fragment is touched.
 */
#include "operations/failure_advice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/portable_support.h"

namespace valmorine {
namespace {

struct Case {
    // The full message, including what may follow a rule's prefix, such as the path in "Lecture
    // pour SHA-256 impossible : data/a.bin".
    std::string failure;
    FailureKind kind;
    // The decision is taken from the kind alone, so two failures of the same kind cannot differ
    // here.
    bool retried;
    std::string advice_part;  // the advice holds it
};

TEST(FailureAdvice, EachFailureGetsItsAdviceAndItsRetry) {
    // Messages that begin alike must still part on their ending: HTTP 404 is a publication
    // failure, while 403 and 503 are server failures with different advice. The network, server,
    // publication and busy kinds are retried; the others are not.
    const std::vector<Case> cases = {
        {"Erreur HTTPS/TLS: 12029", FailureKind::network, true,
         "Serveur injoignable : v\u00e9rifiez votre connexion"},
        {"Erreur HTTPS/TLS: 12002", FailureKind::network, true, "ne r\u00e9pond pas"},
        {"Erreur HTTPS/TLS: 12007", FailureKind::network, true, "introuvable"},
        {"Erreur HTTPS/TLS: 12030", FailureKind::network, true, "coup\u00e9e"},
        {"Erreur HTTPS/TLS: 12157", FailureKind::server, true, "s\u00e9curis\u00e9e"},
        {"Erreur HTTPS/TLS: 12045", FailureKind::server, true, "Certificat"},
        {"Erreur HTTPS/TLS: 12152", FailureKind::server, true, "illisible"},
        // A code without a rule of its own is still the line to the server.
        {"Erreur HTTPS/TLS: 12017", FailureKind::network, true, "Serveur injoignable"},
        {"Erreur WinHTTP: 12001", FailureKind::network, true, "R\u00e9seau indisponible"},
        {"Telechargement partiel", FailureKind::network, true, "gard\u00e9e"},
        {"Serveur de mises a jour : HTTP 503", FailureKind::server, true, "Serveur indisponible"},
        {"Serveur de mises a jour : HTTP 500", FailureKind::server, true, "Serveur indisponible"},
        {"Serveur de mises a jour : HTTP 404", FailureKind::publication, true, "remplacement"},
        {"Serveur de mises a jour : HTTP 403", FailureKind::server, true, "refus\u00e9e"},
        {"Signature du manifeste invalide", FailureKind::publication, true, "remplacement"},
        {"Objet indisponible ou statut HTTP invalide", FailureKind::publication, true, "remplacement"},
        {"Integrite du telechargement invalide", FailureKind::publication, true, "remplacement"},
        {"Retour a une ancienne publication refuse", FailureKind::publication, true, "plus ancienne"},
        {"Une autre operation du patcher est en cours ; reessayez dans un instant", FailureKind::busy, true,
         "autre patcher"},
        {"Espace disque insuffisant", FailureKind::disk, false, "Disque plein"},
        {"Ecriture interrompue ou disque plein", FailureKind::disk, false, "Disque plein"},
        {"Remplacement impossible (fichier verrouille ?)", FailureKind::locked, false, "bloque ces fichiers"},
        {"Ecriture impossible ou fichier verrouille", FailureKind::locked, false, "bloque ces fichiers"},
        {"Lecture pour SHA-256 impossible : data/a.bin", FailureKind::locked, false, "bloque ce fichier"},
        {"Mise a jour differee : fermez toutes les sessions de jeu de cette installation. Le patcher reessaiera "
         "automatiquement.",
         FailureKind::games, false, "Fermez vos parties"},
        {"Fichiers modifies depuis verification : reparer le client", FailureKind::files, false,
         "V\u00e9rifier / r\u00e9parer"},
        {"Suppression refusee : fichier local modifie : data/x.bin", FailureKind::files, false, "D\u00e9placez ce fichier"},
        {"Telechargement annule", FailureKind::cancelled, false, "reprend"},
        {"Annule : telechargements conserves pour reprise", FailureKind::cancelled, false, "reprend"},
        {"Serveur non configure : exporter valmorine.ini depuis le Builder ou ouvrir Parametres", FailureKind::setup,
         false, "Param\u00e8tres"},
        {"Seule une origine HTTPS approuvee est autorisee", FailureKind::setup, false, "Param\u00e8tres"},
        {"Mise a jour du patcher requise", FailureKind::setup, false, "Mettre \u00e0 jour (patcher)"},
        {"Autorisation refusee par le serveur", FailureKind::game, false, "compte"},
        {"Serveur d'autorisation inaccessible ou incompatible", FailureKind::game, false, "Serveur du jeu"},
        {"Autorisation locale refusee par le moteur", FailureKind::game, false, "relancez JOUER"},
        {"Session terminee avec le code -1", FailureKind::game, false, "Relancez JOUER"},
        // The standard library's own failures, and anything unknown.
        {"remove: Permission denied: \"Z:/jeu/x\"", FailureKind::other, false, "Journaux"},
        {"", FailureKind::other, false, "Journaux"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        const FailureAdvice advice = advice_for(c.failure);
        EXPECT_EQ(advice.kind, c.kind);
        EXPECT_EQ(retried_automatically(advice.kind), c.retried);
        // Only a fragment is compared, so the rest of the line can be reworded without touching
        // the table.
        EXPECT_NE(std::string(advice.advice).find(c.advice_part), std::string::npos) << advice.advice;
    }
}

TEST(FailureAdvice, EveryRuleIsReachableAndShort) {
    const auto rules = advice_rules();
    // Stops the test on an empty table, because back() below needs at least one rule.
    ASSERT_FALSE(rules.empty());
    EXPECT_TRUE(rules.back().prefix.empty()) << "the last rule answers every other failure";
    // Every text starts with the empty prefix, so this loop also fails if the catch-all stands
    // anywhere but last. A repeated prefix fails as well, since a text starts with itself.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(std::string(rules[i].prefix));
        // An earlier rule whose prefix begins this one would hide it.
        for (std::size_t earlier = 0; earlier < i; ++earlier)
            EXPECT_FALSE(rules[i].prefix.starts_with(rules[earlier].prefix)) << "hidden by " << rules[earlier].prefix;
        // A prefix used as the whole failure must come back to its own rule. For the last rule
        // this looks up the empty text.
        EXPECT_EQ(advice_for(rules[i].prefix).advice, rules[i].advice);
        // One short line beside the failure (the window's tests measure it in its font).
        EXPECT_LE(rules[i].advice.size(), 60u);
    }
}

// The troubleshooting guide lists the same table: every advice line is there word for word.
TEST(FailureAdvice, TheTroubleshootingGuideListsEveryAdvice) {
    // The search is byte for byte, so an advice line wrapped over two lines in the guide, or
    // accented in another encoding, is not found.
    const std::string guide = test::read_bytes(test::source_file("docs/troubleshooting.md"));
    for (const AdviceRule& rule : advice_rules()) {
        EXPECT_NE(guide.find(std::string(rule.advice)), std::string::npos) << rule.advice;
        // An empty prefix would be found in any text, so checking it would prove nothing.
        if (!rule.prefix.empty()) {
            EXPECT_NE(guide.find(std::string(rule.prefix)), std::string::npos) << rule.prefix;
        }
    }
}

}  // namespace
}  // namespace valmorine
