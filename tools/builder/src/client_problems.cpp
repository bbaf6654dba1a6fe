/*
 * Gathers refusals as finished lines of text, then throws them as one Error. The walk adds
 * refusals path by path, check_together adds those that need the full list of files, and
 * refuse_if_any comes last. The advice for a path refusal is found by the exact text of the
 * exception, so the messages here must stay equal to those the path rules throw.
 */
#include "client_problems.h"

#include "client_walk.h"
#include "core/ascii.h"
#include "core/error.h"
#include "formats/path_rules.h"
#include "manifest_culprits.h"

namespace valmorine::builder {
namespace {

struct Fix {
    std::string_view message;
    std::string_view fix;
};

// What the operator does about each refusal of the path rules.
constexpr Fix path_rule_fixes[] = {
    {"Chemin invalide", "180 octets au plus, ni vide ni commencant ou finissant par / : raccourcir ou renommer"},
    {"Caractere de chemin interdit",
     "renommer avec seulement des lettres ASCII, des chiffres, des espaces, '.', '-' et '_' (ni accent ni \\)"},
    {"Composant de chemin dangereux",
     "nom cache (point initial), vide, ou finissant par un point ou un espace : renommer ou retirer"},
    {"Nom Windows reserve", "CON, PRN, AUX, NUL, COM1 a COM9 et LPT1 a LPT9 sont des peripheriques Windows : renommer"},
    {"Executable additionnel interdit dans le manifeste jeu",
     "seul metin2client.exe, en haut du dossier client, est publie : retirer ce fichier"},
    {"Fichier reserve au systeme ou au patcher",
     "Windows ou le patcher fournit ce fichier ; le publier masquerait le sien : retirer ce fichier"},
};

// A message that matches no row, such as one reworded in the path rules, still gets this general
// advice.
std::string_view fix_for(std::string_view message) {
    for (const Fix& fix : path_rule_fixes) {
        if (fix.message == message) return fix.fix;
    }
    return "renommer ou retirer ce fichier";
}

}  // namespace

void ClientProblems::add(std::string_view message, std::string_view path, std::string_view fix) {
    lines_.push_back(std::string(message) + " : " + std::string(path) + " (" + std::string(fix) + ")");
}

void ClientProblems::add_path_rule(const std::exception& failure, std::string_view path) {
    add(failure.what(), path, fix_for(failure.what()));
}

bool ClientProblems::add_folder_rule(std::string_view relative) {
    try {
        check_manifest_path(relative);
        return false;
    } catch (const Error& failure) {
        const std::string_view message = failure.what();
        // These two refusals are set aside for a folder: false sends the walk inside it, where
        // each file is checked under its full path.
        if (message == "Executable additionnel interdit dans le manifeste jeu" ||
            message == "Fichier reserve au systeme ou au patcher") {
            return false;
        }
        // The added slash tells the operator that the name is a folder's.
        add_path_rule(failure, std::string(relative) + "/");
        return true;
    }
}

void ClientProblems::check_together(const std::vector<SourceFile>& files) {
    std::vector<ReleaseEntry> entries;
    for (const SourceFile& file : files) {
        entries.push_back({file.path, false});
        // Lowered first, so that "Valmorine.INI" is refused too: Windows treats both names as one
        // file.
        if (ascii_lower(file.path) == "valmorine.ini") {
            add("Configuration patcher interdite dans le manifeste jeu", file.path, configuration_fix);
        }
        if (file.size > largest_file) {
            lines_.push_back(oversize_problem(file.path, file.size) + " (le decouper ou le retirer)");
        }
    }
    for (const auto& [first, second] : folded_duplicates(entries)) {
        add("Chemin duplique ou conflit de casse", described(first) + " et " + described(second), duplicate_fix);
    }
    for (const auto& [file, inside] : file_folder_conflicts(entries)) {
        add("Conflit fichier/dossier", described(file) + " et " + described(inside), file_folder_fix);
    }
}

void ClientProblems::refuse_if_any() const {
    if (lines_.empty()) return;
    // A lone problem is thrown as it stands, with no count and no indent before it.
    if (lines_.size() == 1) throw Error(lines_.front());
    std::string text = std::to_string(lines_.size()) + " problemes dans le dossier client, rien n'a ete publie :";
    for (const std::string& line : lines_) text += "\n  " + line;
    throw Error(text);
}

}  // namespace valmorine::builder
