/*
 * Builds the operator's messages for a lock held by another run, replaced again and again while
 * being taken, or lost during a run.
 */
#include "publication_lock.h"

namespace valmorine::builder {

std::string lock_held_message(std::string_view lock_file) {
    return "Publication deja en cours dans ce dossier : le verrou " + std::string(lock_file) +
           " est tenu par un autre valmorine-builder ; attendre la fin de celui-ci, puis relancer";
}

std::string lock_replaced_message(std::string_view lock_file) {
    return "Verrou de publication supprime ou remplace sans cesse pendant sa prise : " + std::string(lock_file) +
           " ; arreter le programme qui le supprime (nettoyage, synchronisation), puis relancer";
}

// The text says that nothing went online, so it fits only a check made before the run's files go
// live.
std::string lock_lost_message(std::string_view lock_file) {
    return "Verrou de publication supprime pendant la publication : " + std::string(lock_file) +
           " ; rien n'a ete mis en ligne par cette execution. Ne jamais supprimer ce fichier ; verifier la "
           "publication (verify), puis relancer";
}

}  // namespace valmorine::builder
