/*
 * Turns the text of a failure into a kind and one line of advice, by walking a constant table from
 * the top and taking the first rule whose prefix begins the text. The kind then decides, in a
 * separate call, whether the failure is one to retry. Prefixes are plain ASCII and must equal the
 * start of the message byte for byte, while the advice carries accents. Rewording a message
 * without changing its rule raises no error: the failure drops to a broader rule or to the last
 * one, whose kind is not retried.
 */
#include "operations/failure_advice.h"

#include <array>

namespace valmorine {
namespace {

// Shared by the rule for code 12029 and the rule for the whole "Erreur HTTPS/TLS: " family, so a
// code without a rule of its own gets this advice too.
constexpr std::string_view unreachable = "Serveur injoignable : v\u00e9rifiez votre connexion";
// While a release is being replaced, the manifest, its signature and the objects may not belong
// together. That is why a bad signature, a wrong digest or size and a 404 all share this text and
// the publication kind, which is retried.
constexpr std::string_view replaced = "Publication en cours de remplacement";
constexpr std::string_view secure_channel = "Connexion s\u00e9curis\u00e9e bloqu\u00e9e (proxy, antivirus ?)";
// The rules that use it are of kind server, so a refused certificate is retried although the text
// also points to causes on the player's side.
constexpr std::string_view certificate = "Certificat refus\u00e9 (proxy, antivirus ?)";
// Used with kind files only: no automatic retry follows, the player has to act on it.
constexpr std::string_view repair = "Cliquez sur V\u00e9rifier / r\u00e9parer";

// Order decides the result within a family. "Serveur de mises a jour : HTTP 404" stops at its own
// rule as publication, HTTP 503 goes on to the "HTTP 5" rule, and HTTP 403 reaches the general
// "HTTP " rule. A new narrow rule therefore goes above its family, and every rule goes above the
// empty prefix, past which nothing is tried. The array takes its element type and its length from
// the entries, so each one is written out as an AdviceRule.
constexpr std::array rules{
    // The line to the server. WinHTTP's codes: time-out, name not resolved, cannot connect,
    // connection cut or reset.
    AdviceRule{"Erreur HTTPS/TLS: 12002", FailureKind::network, "Le serveur ne r\u00e9pond pas pour le moment"},
    AdviceRule{"Erreur HTTPS/TLS: 12007", FailureKind::network, "Serveur introuvable : v\u00e9rifiez votre connexion"},
    AdviceRule{"Erreur HTTPS/TLS: 12029", FailureKind::network, unreachable},
    AdviceRule{"Erreur HTTPS/TLS: 12030", FailureKind::network, "Connexion coup\u00e9e : v\u00e9rifiez votre connexion"},
    AdviceRule{"Erreur HTTPS/TLS: 12031", FailureKind::network, "Connexion coup\u00e9e : v\u00e9rifiez votre connexion"},
    // The secure channel or the certificate: a proxy or an antivirus in between, or the server's
    // certificate; both may be mended without the player.
    AdviceRule{"Erreur HTTPS/TLS: 12157", FailureKind::server, secure_channel},
    AdviceRule{"Erreur HTTPS/TLS: 12037", FailureKind::server, certificate},
    AdviceRule{"Erreur HTTPS/TLS: 12038", FailureKind::server, certificate},
    AdviceRule{"Erreur HTTPS/TLS: 12044", FailureKind::server, certificate},
    AdviceRule{"Erreur HTTPS/TLS: 12045", FailureKind::server, certificate},
    AdviceRule{"Erreur HTTPS/TLS: 12175", FailureKind::server, certificate},
    AdviceRule{"Erreur HTTPS/TLS: 12152", FailureKind::server, "R\u00e9ponse du serveur illisible (proxy ?)"},
    AdviceRule{"Erreur HTTPS/TLS: ", FailureKind::network, unreachable},
    AdviceRule{"Erreur WinHTTP: ", FailureKind::network, "R\u00e9seau indisponible : v\u00e9rifiez votre connexion"},
    AdviceRule{"Reseau Windows indisponible", FailureKind::network, "R\u00e9seau indisponible : v\u00e9rifiez votre connexion"},
    AdviceRule{"Telechargement partiel", FailureKind::network, "T\u00e9l\u00e9chargement coup\u00e9, la partie re\u00e7ue est gard\u00e9e"},
    // The server's answers.
    AdviceRule{"Serveur de mises a jour : HTTP 404", FailureKind::publication, replaced},
    AdviceRule{"Serveur de mises a jour : HTTP 5", FailureKind::server, "Serveur indisponible pour le moment"},
    AdviceRule{"Serveur de mises a jour : HTTP ", FailureKind::server, "Demande refus\u00e9e par le serveur"},
    AdviceRule{"Signature du manifeste invalide", FailureKind::publication, replaced},
    AdviceRule{"Objet indisponible ou statut HTTP invalide", FailureKind::publication, replaced},
    AdviceRule{"Integrite du telechargement invalide", FailureKind::publication, replaced},
    AdviceRule{"Objet plus grand que le manifeste", FailureKind::publication, replaced},
    AdviceRule{"Manifeste tronque ou trop grand", FailureKind::publication, replaced},
    AdviceRule{"Retour a une ancienne publication refuse", FailureKind::publication, "Publication plus ancienne : pr\u00e9venez l\u2019\u00e9quipe"},
    AdviceRule{"Sequence reutilisee pour une autre publication", FailureKind::publication, "Publication incoh\u00e9rente : pr\u00e9venez l\u2019\u00e9quipe"},
    AdviceRule{"Content-Range invalide", FailureKind::server, "Un proxy modifie les t\u00e9l\u00e9chargements"},
    AdviceRule{"Plage refusee par le serveur", FailureKind::server, "Un proxy modifie les t\u00e9l\u00e9chargements"},
    AdviceRule{"Transformation HTTP interdite", FailureKind::server, "Un proxy modifie les t\u00e9l\u00e9chargements"},
    AdviceRule{"Entete HTTP", FailureKind::server, "R\u00e9ponse du serveur illisible (proxy ?)"},
    AdviceRule{"Une autre operation du patcher est en cours", FailureKind::busy, "Un autre patcher est en cours"},
    // The player's disk and files: not tried again, the player acts first.
    AdviceRule{"Espace disque insuffisant", FailureKind::disk, "Disque plein : lib\u00e9rez de la place"},
    AdviceRule{"Ecriture interrompue ou disque plein", FailureKind::disk, "Disque plein : lib\u00e9rez de la place"},
    AdviceRule{"Espace insuffisant pour executable", FailureKind::disk, "Disque plein : lib\u00e9rez de la place"},
    AdviceRule{"Ecriture ou synchronisation impossible", FailureKind::disk, "\u00c9criture refus\u00e9e : disque plein ou ab\u00eem\u00e9 ?"},
    AdviceRule{"Remplacement impossible (fichier verrouille ?)", FailureKind::locked, "Fermez le programme qui bloque ces fichiers"},
    AdviceRule{"Ecriture impossible ou fichier verrouille", FailureKind::locked, "Fermez le programme qui bloque ces fichiers"},
    AdviceRule{"Fichier temporaire verrouille ou inaccessible", FailureKind::locked, "Fermez le programme qui bloque ces fichiers"},
    AdviceRule{"Lecture pour SHA-256 impossible", FailureKind::locked, "Fermez le programme qui bloque ce fichier"},
    AdviceRule{"Cible non reguliere : ", FailureKind::files, "D\u00e9placez ce fichier, puis r\u00e9essayez"},
    AdviceRule{"Mise a jour differee", FailureKind::games, "Fermez vos parties : reprise automatique"},
    AdviceRule{"Fichiers modifies depuis verification", FailureKind::files, repair},
    AdviceRule{"Client signe absent ou modifie", FailureKind::files, repair},
    AdviceRule{"Suppression refusee : fichier local modifie : ", FailureKind::files, "D\u00e9placez ce fichier modifi\u00e9, puis r\u00e9essayez"},
    AdviceRule{"Dossier requis occupe par un fichier local : ", FailureKind::files, "D\u00e9placez ce fichier, puis r\u00e9essayez"},
    AdviceRule{"Verrou installation indisponible", FailureKind::files, "V\u00e9rifiez les droits du dossier du jeu"},
    AdviceRule{"Verrou des sessions indisponible", FailureKind::files, "V\u00e9rifiez les droits du dossier du jeu"},
    // The player's own action.
    AdviceRule{"Telechargement annule", FailureKind::cancelled, "V\u00e9rifier / r\u00e9parer reprend o\u00f9 il s\u2019est arr\u00eat\u00e9"},
    AdviceRule{"Annule", FailureKind::cancelled, "V\u00e9rifier / r\u00e9parer reprend o\u00f9 il s\u2019est arr\u00eat\u00e9"},
    // What must change first.
    AdviceRule{"Serveur non configure", FailureKind::setup, "Indiquez le serveur dans Param\u00e8tres"},
    AdviceRule{"Seule une origine HTTPS approuvee est autorisee", FailureKind::setup, "Adresse refus\u00e9e : corrigez-la dans Param\u00e8tres"},
    AdviceRule{"URL approuvee absente ou invalide", FailureKind::setup, "Adresse refus\u00e9e : corrigez-la dans Param\u00e8tres"},
    AdviceRule{"Mise a jour du patcher requise", FailureKind::setup, "Cliquez sur Mettre \u00e0 jour (patcher)"},
    AdviceRule{"Publication incomplete", FailureKind::setup, "Publication incompl\u00e8te : pr\u00e9venez l\u2019\u00e9quipe"},
    AdviceRule{"Moteur V1 non protege", FailureKind::setup, "Client non prot\u00e9g\u00e9 : pr\u00e9venez l\u2019\u00e9quipe"},
    // The game session.
    AdviceRule{"Serveur d'autorisation", FailureKind::game, "Serveur du jeu injoignable : r\u00e9essayez"},
    AdviceRule{"Autorisation locale refusee par le moteur", FailureKind::game, "Connexion refus\u00e9e : relancez JOUER"},
    AdviceRule{"Autorisation refusee par le serveur", FailureKind::game, "Connexion refus\u00e9e : v\u00e9rifiez votre compte"},
    AdviceRule{"Session terminee avec le code ", FailureKind::game, "Relancez JOUER ; sinon ouvrez Journaux"},
    AdviceRule{"Fenetre de jeu non observee", FailureKind::game, "Relancez JOUER ; sinon ouvrez Journaux"},
    AdviceRule{"", FailureKind::other, "R\u00e9essayez ; sinon ouvrez Journaux"},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const AdviceRule> advice_rules() { return rules; }

// The match is case-sensitive and tied to the start of the text: a message with words put in
// front, such as "Annonce (next.rpm) refusee : " before a signature failure, finds only the last
// rule.
FailureAdvice advice_for(std::string_view failure) {
    for (const AdviceRule& rule : rules) {
        // The advice views a literal of the table, not the failure text, so it may outlive that
        // text. For example, the "Publication incomplete : moteur natif..." error of the readiness
        // check stops at "Publication incomplete" and comes back as setup.
        if (failure.starts_with(rule.prefix)) return {rule.kind, rule.advice};
    }
    return {};  // not reached: the last rule matches every text
}

// Lists the kinds that are retried, so a kind added to the enum is not retried until it is named
// here. The games kind is absent although its advice promises an automatic resumption: that wait
// belongs to DeferralRetry, which asks whether sessions are still active.
bool retried_automatically(FailureKind kind) {
    return kind == FailureKind::network || kind == FailureKind::server || kind == FailureKind::publication ||
           kind == FailureKind::busy;
}

}  // namespace valmorine
