#include "operations/failure_advice.h"

#include <array>

namespace valmorine {
namespace {

constexpr std::string_view unreachable = "Serveur injoignable : v\u00e9rifiez votre connexion";
constexpr std::string_view replaced =
    "Publication en cours de remplacement sur le serveur : elle sera reprise d\u00e8s qu\u2019elle est compl\u00e8te";
constexpr std::string_view secure_channel =
    "Connexion s\u00e9curis\u00e9e impossible : un proxy ou un antivirus peut la bloquer";
constexpr std::string_view certificate =
    "Certificat du serveur refus\u00e9 : un proxy ou un antivirus peut s\u2019interposer";
constexpr std::string_view repair = "Cliquez sur V\u00e9rifier / r\u00e9parer pour remettre le client en ordre";

constexpr std::array rules{
    // The line to the server. WinHTTP's codes: time-out, name not resolved, cannot connect,
    // connection cut or reset.
    AdviceRule{"Erreur HTTPS/TLS: 12002", FailureKind::network, "Le serveur ne r\u00e9pond pas : v\u00e9rifiez votre connexion"},
    AdviceRule{"Erreur HTTPS/TLS: 12007", FailureKind::network,
               "Adresse du serveur introuvable : v\u00e9rifiez votre connexion"},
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
    AdviceRule{"Erreur HTTPS/TLS: 12152", FailureKind::server,
               "R\u00e9ponse du serveur illisible : un proxy peut la modifier"},
    AdviceRule{"Erreur HTTPS/TLS: ", FailureKind::network, unreachable},
    AdviceRule{"Erreur WinHTTP: ", FailureKind::network, "R\u00e9seau de Windows indisponible : v\u00e9rifiez votre connexion"},
    AdviceRule{"Reseau Windows indisponible", FailureKind::network,
               "R\u00e9seau de Windows indisponible : v\u00e9rifiez votre connexion"},
    AdviceRule{"Telechargement partiel", FailureKind::network,
               "T\u00e9l\u00e9chargement interrompu : ce qui est arriv\u00e9 est gard\u00e9"},
    // The server's answers.
    AdviceRule{"Serveur de mises a jour : HTTP 404", FailureKind::publication, replaced},
    AdviceRule{"Serveur de mises a jour : HTTP 5", FailureKind::server,
               "Serveur de mises \u00e0 jour indisponible pour le moment"},
    AdviceRule{"Serveur de mises a jour : HTTP ", FailureKind::server,
               "Le serveur refuse la demande : signalez-le \u00e0 l\u2019\u00e9quipe du jeu si cela dure"},
    AdviceRule{"Signature du manifeste invalide", FailureKind::publication, replaced},
    AdviceRule{"Objet indisponible ou statut HTTP invalide", FailureKind::publication, replaced},
    AdviceRule{"Integrite du telechargement invalide", FailureKind::publication, replaced},
    AdviceRule{"Objet plus grand que le manifeste", FailureKind::publication, replaced},
    AdviceRule{"Manifeste tronque ou trop grand", FailureKind::publication, replaced},
    AdviceRule{"Retour a une ancienne publication refuse", FailureKind::publication,
               "Le serveur propose une version plus ancienne : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Sequence reutilisee pour une autre publication", FailureKind::publication,
               "Publication incoh\u00e9rente sur le serveur : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Content-Range invalide", FailureKind::server,
               "Le serveur ou un proxy modifie les t\u00e9l\u00e9chargements : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Plage refusee par le serveur", FailureKind::server,
               "Le serveur ou un proxy modifie les t\u00e9l\u00e9chargements : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Transformation HTTP interdite", FailureKind::server,
               "Le serveur ou un proxy modifie les t\u00e9l\u00e9chargements : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Entete HTTP", FailureKind::server,
               "R\u00e9ponse du serveur illisible : un proxy peut la modifier"},
    AdviceRule{"Une autre operation du patcher est en cours", FailureKind::busy,
               "Un autre patcher travaille sur cette installation"},
    // The player's disk and files: not tried again, the player acts first.
    AdviceRule{"Espace disque insuffisant", FailureKind::disk,
               "Disque plein : lib\u00e9rez de la place, puis cliquez sur V\u00e9rifier / r\u00e9parer"},
    AdviceRule{"Ecriture interrompue ou disque plein", FailureKind::disk,
               "Disque plein ou illisible : lib\u00e9rez de la place, puis cliquez sur V\u00e9rifier / r\u00e9parer"},
    AdviceRule{"Espace insuffisant pour executable", FailureKind::disk,
               "Disque plein : lib\u00e9rez de la place, puis cliquez sur Mettre \u00e0 jour"},
    AdviceRule{"Ecriture ou synchronisation impossible", FailureKind::disk,
               "\u00c9criture impossible sur le disque : v\u00e9rifiez la place libre et le disque"},
    AdviceRule{"Remplacement impossible (fichier verrouille ?)", FailureKind::locked,
               "Un autre programme (jeu, antivirus, \u00e9diteur) bloque des fichiers : fermez-le, puis r\u00e9essayez"},
    AdviceRule{"Ecriture impossible ou fichier verrouille", FailureKind::locked,
               "Un autre programme (jeu, antivirus, \u00e9diteur) bloque des fichiers : fermez-le, puis r\u00e9essayez"},
    AdviceRule{"Fichier temporaire verrouille ou inaccessible", FailureKind::locked,
               "Un autre programme (antivirus, sauvegarde) bloque des fichiers : fermez-le, puis r\u00e9essayez"},
    AdviceRule{"Mise a jour differee", FailureKind::games,
               "Fermez vos parties : la mise \u00e0 jour reprendra d\u2019elle-m\u00eame"},
    AdviceRule{"Fichiers modifies depuis verification", FailureKind::files, repair},
    AdviceRule{"Client signe absent ou modifie", FailureKind::files, repair},
    AdviceRule{"Suppression refusee : fichier local modifie : ", FailureKind::files,
               "Un fichier \u00e0 retirer a \u00e9t\u00e9 modifi\u00e9 : d\u00e9placez-le, puis cliquez sur V\u00e9rifier / r\u00e9parer"},
    AdviceRule{"Dossier requis occupe par un fichier local : ", FailureKind::files,
               "Un fichier occupe la place d\u2019un dossier du jeu : d\u00e9placez-le, puis r\u00e9essayez"},
    AdviceRule{"Verrou installation indisponible", FailureKind::files,
               "Dossier du jeu inaccessible : v\u00e9rifiez ses droits d\u2019\u00e9criture"},
    AdviceRule{"Verrou des sessions indisponible", FailureKind::files,
               "Dossier du jeu inaccessible : v\u00e9rifiez ses droits d\u2019\u00e9criture"},
    // The player's own action.
    AdviceRule{"Telechargement annule", FailureKind::cancelled,
               "Op\u00e9ration annul\u00e9e : V\u00e9rifier / r\u00e9parer reprend o\u00f9 elle s\u2019est arr\u00eat\u00e9e"},
    AdviceRule{"Annule", FailureKind::cancelled,
               "Op\u00e9ration annul\u00e9e : V\u00e9rifier / r\u00e9parer reprend o\u00f9 elle s\u2019est arr\u00eat\u00e9e"},
    // What must change first.
    AdviceRule{"Serveur non configure", FailureKind::setup, "Indiquez le serveur dans Param\u00e8tres"},
    AdviceRule{"Seule une origine HTTPS approuvee est autorisee", FailureKind::setup,
               "Adresse du serveur refus\u00e9e : corrigez-la dans Param\u00e8tres"},
    AdviceRule{"URL approuvee absente ou invalide", FailureKind::setup,
               "Adresse du serveur refus\u00e9e : corrigez-la dans Param\u00e8tres"},
    AdviceRule{"Mise a jour du patcher requise", FailureKind::setup,
               "Cliquez sur Mettre \u00e0 jour pour installer le nouveau patcher"},
    AdviceRule{"Publication incomplete", FailureKind::setup,
               "Publication incompl\u00e8te sur le serveur : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    AdviceRule{"Moteur V1 non protege", FailureKind::setup,
               "Client du jeu non prot\u00e9g\u00e9 : signalez-le \u00e0 l\u2019\u00e9quipe du jeu"},
    // The game session.
    AdviceRule{"Serveur d'autorisation injoignable", FailureKind::game,
               "Serveur de connexion du jeu injoignable : r\u00e9essayez dans un instant"},
    AdviceRule{"Autorisation refusee par le serveur", FailureKind::game,
               "Connexion refus\u00e9e par le jeu : v\u00e9rifiez votre compte, puis relancez JOUER"},
    AdviceRule{"Session terminee avec le code ", FailureKind::game,
               "Le jeu s\u2019est ferm\u00e9 sur une erreur : relancez JOUER, ou ouvrez Journaux"},
    AdviceRule{"Fenetre de jeu non observee", FailureKind::game,
               "Le jeu ne s\u2019est pas affich\u00e9 : relancez JOUER, ou ouvrez Journaux"},
    AdviceRule{"", FailureKind::other,
               "Cliquez sur V\u00e9rifier / r\u00e9parer ; si cela revient, ouvrez Journaux"},
};

}  // namespace

std::span<const AdviceRule> advice_rules() { return rules; }

FailureAdvice advice_for(std::string_view failure) {
    for (const AdviceRule& rule : rules) {
        if (failure.starts_with(rule.prefix)) return {rule.kind, rule.advice};
    }
    return {};  // not reached: the last rule matches every text
}

bool retried_automatically(FailureKind kind) {
    return kind == FailureKind::network || kind == FailureKind::server || kind == FailureKind::publication ||
           kind == FailureKind::busy;
}

}  // namespace valmorine
