/*
 * Turns the tool's command line into calls on the publication code and its outcome into an exit
 * code. run_builder looks the first argument up in the table of commands, parses the others into
 * Options against the sets that command accepts, and calls its function with the output and error
 * streams. Those functions validate options, load and check keys, and then hand over a request or
 * a path. Failures travel as exceptions: a UsageError prints the command's help and gives
 * exit_usage, any other standard exception gives exit_failure. Commands that sign pass their key
 * through the test key guard before they publish.
 */
#include "commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "build_settings.h"
#include "config_export.h"
#include "content_publication.h"
#include "core/error.h"
#include "formats/canonical_number.h"
#include "formats/limits.h"
#include "formats/manifest.h"
#include "interrupted_switch.h"
#include "json_text.h"
#include "key_file.h"
#include "operator_text.h"
#include "platform.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "publication_status.h"
#include "release_history.h"
#include "release_promotion.h"
#include "release_publication.h"
#include "release_rollback.h"
#include "self_publication.h"
#include "test_key_guard.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// A mistake in the command line itself, as opposed to a failure while working. It is a separate
// type so that run_builder can answer it with the command's help and exit_usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parsed arguments of one command, as a map from option name to value. A flag is present with
// an empty value, so has() tells whether it was given and get() is meant for options that carry a
// value.
class Options {
public:
    Options(const std::vector<std::string>& arguments, const std::set<std::string>& allowed,
            const std::set<std::string>& flags) {
        // Starts at 1 because arguments[0] is the command's name.
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& name = arguments[i];
            const bool flag = flags.count(name) != 0;
            if (!flag && allowed.count(name) == 0) throw UsageError("option inconnue : " + name);
            // Refused rather than letting the last one win: with two --sequence values the
            // operator could not tell which was signed.
            if (values_.count(name) != 0) {
                throw UsageError("option donnee deux fois : " + name + " ; ne la donner qu'une fois");
            }
            if (flag) {
                values_[name] = "";
                continue;
            }
            if (i + 1 >= arguments.size()) throw UsageError("valeur manquante pour " + name);
            // Takes the next argument as the value whatever it looks like and steps over it. For
            // "--label X --stage", i moves from --label to X, and the loop then goes on at
            // --stage.
            values_[name] = arguments[++i];
        }
    }
    std::optional<std::string> get(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    bool has(std::string_view flag) const { return values_.count(std::string(flag)) != 0; }
    // The lookup happens when a command asks, so an absent option is reported at that point of its
    // run, after the checks that stand before it.
    std::string required(const std::string& name) const {
        const auto value = get(name);
        if (!value) throw UsageError("option obligatoire manquante : " + name);
        return *value;
    }
    fs::path path(const std::string& name) const { return path_from_utf8(required(name)); }
    // Reads an option whose value is 0 or 1, such as --development 1; the options without a value
    // go through has(). The fallback applies just when the option is absent: a value such as
    // "true" is a usage error.
    bool flag(const std::string& name, bool fallback) const {
        const auto value = get(name);
        if (!value) return fallback;
        if (*value != "0" && *value != "1") throw UsageError(name + " attend 0 ou 1");
        return *value == "1";
    }
    bool test_key_allowed() const { return has(test_key_option); }

private:
    std::map<std::string, std::string> values_;
};

// Reads the key pair and proves that its two halves belong together before a command uses it. A
// failure here is an Error and not a UsageError, since the command line was well formed and the
// file is at fault.
KeyPair load_private_key(const fs::path& file) {
    KeyPair key;
    try {
        key = parse_private_key_pem(read_file(file, 65536));
    } catch (const Error& failure) {
        // Reading and parsing do not know which option the file came from, so the option and the
        // path are added to their message here.
        throw Error(std::string(failure.what()) + " : --private-key " + utf8_path(file));
    }
    // A file whose public point is not its private key's would sign what no patcher accepts.
    constexpr std::string_view probe = "valmorine-builder key check";
    // The probe is signed with the private half and verified with the public text of the same
    // pair, which succeeds just when they match. It runs at load time, so a mismatch stops the
    // command before it publishes.
    if (!verify_signature(probe, sign_message(probe, key), public_key_text(key))) {
        throw Error("Cle privee : point public incoherent");
    }
    return key;
}

// A public key given as text, in the one form every patcher build takes; a malformed one is a
// usage error naming the option.
std::string checked_public_key(const std::string& option, const std::string& text) {
    // Checks the form alone: 128 digits stand for 64 bytes, and capitals are refused rather than
    // lowered, so that keys can be compared as plain text. The message gives the length found,
    // because a truncated copy is hard to see by eye.
    if (text.size() != 128 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw UsageError(option + " : Cle publique P-256 requise : 128 caracteres hexadecimaux minuscules (" +
                         std::to_string(text.size()) + " caracteres donnes), celle qu'affiche keygen");
    }
    return text;
}

// The key that signed the live documents before a key change, when the operator names it.
std::optional<std::string> previous_key_option(const Options& options) {
    const auto text = options.get("--previous-public-key");
    if (!text) return std::nullopt;
    return checked_public_key("--previous-public-key", *text);
}

// Takes the key from exactly one of two sources. Both together are refused even if they agree, and
// neither is a usage error, so commands for which the key is optional must test for the options
// before calling this.
std::string public_key_option(const Options& options) {
    if (options.get("--public-key") && options.get("--public-key-file")) {
        throw UsageError("--public-key et --public-key-file donnes ensemble : n'en donner qu'un");
    }
    if (const auto text = options.get("--public-key")) return checked_public_key("--public-key", *text);
    if (const auto file = options.get("--public-key-file")) {
        // keygen ends the file it writes with a newline, and editors may add more, so line ends
        // and spaces are cut from the end. Blanks at the start stay and fail the check below.
        std::string text = read_file(path_from_utf8(*file), 4096);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        return checked_public_key("--public-key-file " + *file, text);
    }
    throw UsageError("option obligatoire manquante : --public-key ou --public-key-file");
}

// The folder a command reads or repairs, which must exist (verify says what is missing in it).
fs::path publication_folder(const Options& options) {
    const fs::path publication = options.path("--publication");
    // Asks just for a folder, not for a manifest in it, so that status, repair and prune can be
    // run on an incomplete publication and give their own answer.
    if (!fs::is_directory(publication)) throw Error("Dossier de publication introuvable : " + utf8_path(publication));
    return publication;
}

// The folder a command adds to must already hold a publication: a mistyped path would
// otherwise start a new folder that no patcher reads.
fs::path existing_publication(const Options& options) {
    const fs::path publication = options.path("--publication");
    // manifest.rpm is the mark of a publication because a release puts it in place last: a folder
    // that has it has been through at least one release.
    if (!fs::is_regular_file(publication / "manifest.rpm")) {
        throw Error("--publication " + utf8_path(publication) +
                    " : aucune publication ici (manifest.rpm absent) ; verifier le chemin, ou publier d'abord "
                    "une release avec valmorine-builder release");
    }
    return publication;
}

// The publication folder must not lie inside the client folder, nor the reverse: the tool's
// own files would be published as game files, or the publication would publish itself.
void refuse_nested_folders(const fs::path& client, const fs::path& publication) {
    // Both paths are made absolute and resolved through links and "..", so that two spellings of
    // one folder compare equal. The weak form is needed because the publication folder may not
    // exist yet before a first release.
    const fs::path a = fs::weakly_canonical(fs::absolute(client));
    const fs::path b = fs::weakly_canonical(fs::absolute(publication));
    // Compares whole path components, not characters. With outer /srv/game, inner /srv/game/pub
    // uses up all of outer and counts as inside, while /srv/game2 differs at its last component
    // and does not. A folder is also inside itself, so giving the same folder twice is refused.
    const auto inside = [](const fs::path& inner, const fs::path& outer) {
        const auto [end, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
        return end == outer.end();
    };
    if (inside(b, a) || inside(a, b)) {
        // The condition is evaluated again to choose the wording. For two equal folders both
        // directions hold, and the first wording is used.
        throw UsageError("--publication " + utf8_path(publication) + " et --client " + utf8_path(client) +
                         (inside(b, a) ? " : la publication est dans le dossier client"
                                       : " : le dossier client est dans la publication") +
                         " ; choisir deux dossiers separes");
    }
}

// A number option, written as the manifest writes numbers; a bad value is a usage error that
// names the option.
std::uint64_t number_option(const std::string& name, const std::string& text, std::uint64_t maximum) {
    try {
        // The parser's Error is turned into a UsageError here, so that a badly written number gets
        // the command's help and exit_usage like other option mistakes. Only the upper bound is
        // passed on: a command that cannot take zero must refuse it itself, as prune does.
        return parse_canonical_number(text, maximum);
    } catch (const Error& failure) {
        throw UsageError(name + " \"" + text + "\" : " + failure.what() + " (un entier decimal sans zero initial, " +
                         std::to_string(maximum) + " au plus)");
    }
}

std::uint32_t u32_option(const Options& options, const std::string& name) {
    // The cast loses nothing as long as max_version fits in 32 bits; raising that limit beyond
    // them would cut values silently here.
    return static_cast<std::uint32_t>(number_option(name, options.required(name), max_version));
}

// One row of the table. The two sets are what Options accepts, so an option read by run but named
// in neither set can never be given: it is refused as unknown first. Rows are filled by position,
// which fixes the order of the members, and flags comes last so that a command without any can
// leave it out.
struct Command {
    std::set<std::string> options;  // each followed by its value
    std::string help;
    std::function<int(const Options&, std::ostream&, std::ostream&)> run;
    std::set<std::string> flags = {};  // options without a value
};

// Held as a std::string because the sets of flags and the help text are built from strings.
const std::string test_flag(test_key_option);

// More releases than any folder records: a larger --keep keeps them all.
constexpr std::uint64_t max_kept_releases = 1000000;

// The live manifest of a folder signed with the repository's test key.
bool signed_with_test_key(const fs::path& publication) {
    // The error code form answers false for a signature file that is absent or cannot be examined,
    // where the other form could throw.
    std::error_code error;
    if (!fs::is_regular_file(publication / "manifest.sig", error)) return false;
    return is_published_test_key_signature(read_file(publication / "manifest.rpm", manifest_limit),
                                           read_file(publication / "manifest.sig", signature_bytes + 1));
}

// Patch day: the announced release goes live as signed, or the previous one comes back.
Command promote_command() {
    return {{"--publication", "--public-key", "--public-key-file"},
            "valmorine-builder promote --publication DOSSIER (--public-key HEX | --public-key-file FICHIER)\n"
            "  Met en ligne la release annoncee (release --stage) : manifest.rpm et manifest.sig\n"
            "  deviennent octet pour octet next.rpm et next.sig (signature d'abord, manifeste en\n"
            "  dernier), puis l'annonce est retiree. Rien n'est relu du dossier client, rien n'est\n"
            "  signe a nouveau : la cle privee n'est pas demandee.\n",
            [](const Options& options, std::ostream& out, std::ostream& err) {
                // Checked before the key is read, so a mistyped folder is reported ahead of a
                // problem with the key.
                const fs::path publication = existing_publication(options);
                // The release that comes back is the one put online, and the line below is printed
                // from it rather than from options, as the operator gave neither sequence nor
                // label.
                const Release release = promote_announcement(publication, public_key_option(options), err);
                out << "Publication " << release.sequence << " (" << release.release_id << ", " << release.label
                    << ") en ligne\n";
                return exit_success;
            }};
}

// Builds the rollback row. Its options fill a RollbackRequest in which sequence and label stay
// unset unless given, which leaves the choice of both to roll_back_release.
Command rollback_command() {
    return {{"--publication", "--private-key", "--sequence", "--label"},
            "valmorine-builder rollback --publication DOSSIER --private-key FICHIER [--sequence N]\n"
            "    [--label LIBELLE]\n"
            "  Remet en ligne le contenu de la publication precedente (gardee dans releases/) sous\n"
            "  une sequence nouvelle, plus haute (par defaut la suivante de la publication en ligne\n"
            "  et de l'annonce), signee, avec le libelle precedent suivi de -retour. Les fichiers\n"
            "  ajoutes depuis sont supprimes chez les joueurs. Le dossier client n'est pas relu ;\n"
            "  une annonce en attente est retiree.\n",
            [](const Options& options, std::ostream& out, std::ostream& err) {
                RollbackRequest request;
                request.publication = existing_publication(options);
                if (const auto text = options.get("--sequence")) {
                    // The full 64-bit range is accepted here, since this function knows nothing of
                    // the sequence already online.
                    request.sequence = number_option("--sequence", *text, UINT64_MAX);
                }
                request.label = options.get("--label");
                const KeyPair key = load_private_key(options.path("--private-key"));
                // The guard works on the public text derived from the loaded key, so it recognises
                // the test key whatever the file is called. It has to stay before
                // roll_back_release, which signs.
                refuse_test_key(public_key_text(key), options.test_key_allowed(), "--private-key");
                const Release release = roll_back_release(request, key, err);
                out << "Publication " << release.sequence << " (" << release.release_id << ", " << release.label
                    << ") en ligne : " << release.files.size() << " fichiers, " << release.deletes.size()
                    << " suppressions\n";
                return exit_success;
            },
            {test_flag}};
}

// The table is built on the first call and kept. Being local to the function, it is filled after
// test_flag, which its rows copy, has been initialised. The references that run_builder takes into
// it stay valid until the program ends.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"keygen",
         {{"--private-key", "--public-key-file"},
          "valmorine-builder keygen --private-key FICHIER [--public-key-file FICHIER]\n"
          "  Cree une paire de cles ECDSA P-256. La cle privee (PEM, lisible par son seul\n"
          "  proprietaire) n'est jamais affichee ; un fichier existant n'est jamais ecrase.\n"
          "  La cle publique est affichee sous la forme de 128 caracteres hexadecimaux que la\n"
          "  compilation du patcher prend comme VALMORINE_TRUSTED_KEY.\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              const fs::path private_file = options.path("--private-key");
              const auto public_file = options.get("--public-key-file");
              // Tested before a pair is generated: replacing the file would destroy a private key
              // that nothing can restore, and with it the means to sign for patchers that trust
              // it.
              if (fs::exists(private_file))
                  throw Error("Fichier deja present, jamais ecrase : " + utf8_path(private_file));
              const KeyPair key = generate_key_pair();
              // The private key is stored before the public one is written or shown. If this step
              // throws, no public key has been given out that has no private key behind it.
              write_owner_only(private_file, private_key_pem(key));
              const std::string text = public_key_text(key);
              if (public_file) write_file_durable(path_from_utf8(*public_file), text + "\n");
              // Printed alone on its line, with no label, so that a build script can take the
              // output as it is.
              out << text << "\n";
              return exit_success;
          }}},
        {"release",
         {{"--client", "--publication", "--private-key", "--sequence", "--release-id", "--label",
           "--min-patcher-version", "--delete-list", "--previous-public-key"},
          "valmorine-builder release --client DOSSIER --publication DOSSIER --private-key FICHIER\n"
          "    --sequence N --release-id ID --label LIBELLE --min-patcher-version N\n"
          "    [--delete-list FICHIER] [--dry-run] [--previous-public-key HEX] [--stage]\n"
          "    [--lock-out-older-patchers]\n"
          "  Publie le dossier client : objects/<sha256> pour chaque fichier, puis manifest.rpm et\n"
          "  manifest.sig, remplaces en dernier. La sequence doit depasser celle deja publiee.\n"
          "  Sans --delete-list, les suppressions sont calculees contre le manifeste deja publie\n"
          "  (fichiers disparus et suppressions precedentes). La liste donne une ligne par\n"
          "  fichier : chemin, ou chemin<TAB>sha256 quand le manifeste publie ne le connait pas.\n"
          "  --dry-run : dit ce qui serait publie, supprime et reutilise, sans rien ecrire.\n"
          "  La publication et le dossier client doivent etre deux dossiers separes.\n"
          "  --min-patcher-version ne peut depasser la version du patcher publie (self.rpm) qu'avec\n"
          "  --lock-out-older-patchers : aucun joueur ne pourrait installer la publication.\n"
          "  --previous-public-key HEX : premiere release apres un changement de cle ; la release\n"
          "  en ligne est signee avec HEX, l'ancienne cle, et le patcher publie (self --new-trusted-key)\n"
          "  doit faire confiance a la cle de --private-key.\n"
          "  --stage : annonce la release sans la mettre en ligne : objets, cartes de blocs, puis\n"
          "  next.rpm et next.sig ; manifest.rpm ne change pas. Le canal de test l'installe, les\n"
          "  patchers la prechargent ; promote la met en ligne.\n",
          [](const Options& options, std::ostream& out, std::ostream& err) {
              ReleaseRequest request;
              request.client = options.path("--client");
              // The path is not required to hold a publication, unlike in the commands that add to
              // one: a release may be the first in its folder.
              request.publication = options.path("--publication");
              request.sequence = number_option("--sequence", options.required("--sequence"), UINT64_MAX);
              request.release_id = options.required("--release-id");
              request.label = options.required("--label");
              request.min_patcher_version = u32_option(options, "--min-patcher-version");
              request.lock_out_older = options.has(lock_out_option);
              if (const auto list = options.get("--delete-list")) request.delete_list = path_from_utf8(*list);
              // Stays unset in the ordinary case, where one key has signed both the live release
              // and the new one.
              request.previous_public_key = previous_key_option(options);
              request.dry_run = options.has("--dry-run");
              request.stage = options.has("--stage");
              // Done before the key is loaded and before the client folder is walked, so nothing
              // has been read or written when it refuses.
              refuse_nested_folders(request.client, request.publication);
              const KeyPair key = load_private_key(options.path("--private-key"));
              refuse_test_key(public_key_text(key), options.test_key_allowed(), "--private-key");
              // A dry run branches off here, after the key has been loaded and guarded, so it
              // needs the private key too and shows a wrong one before the real run. It goes
              // through plan_release and never reaches publish_release.
              if (request.dry_run) {
                  describe_release_plan(plan_release(request, key, err), out);
                  return exit_success;
              }
              const Release release = publish_release(request, key, err);
              // With --stage the first word changes to say that the release is announced and not
              // online; the counts are printed the same way in both cases.
              out << (request.stage ? "Annonce " : "Publication ") << release.sequence << " (" << release.release_id << ") : " << release.files.size()
                  << " fichiers, " << release.deletes.size() << " suppressions\n";
              return exit_success;
          },
          {test_flag, "--dry-run", "--stage", std::string(lock_out_option)}}},
        {"promote", promote_command()},
        {"rollback", rollback_command()},
        {"self",
         {{"--executable", "--publication", "--private-key", "--version", "--min-version", "--new-trusted-key",
           "--previous-public-key"},
          "valmorine-builder self --executable ValmorinePatcher.exe --publication DOSSIER\n"
          "    --private-key FICHIER [--version N] [--min-version N] [--lock-out-older-patchers]\n"
          "    [--republish-not-newer] [--new-trusted-key HEX] [--previous-public-key HEX] [--dry-run]\n"
          "  Publie un executable du patcher : objects/<sha256>, self.rpm et self.sig, dans un\n"
          "  dossier qui tient deja une publication (release).\n"
          "  L'executable doit etre un ValmorinePatcher.exe entier (image PE, ressource de version\n"
          "  40001) dont la cle de confiance (ressource 40003) est la cle publique de --private-key.\n"
          "  --version, si donne, doit egaler la ressource 40001. La version doit depasser celle\n"
          "  deja publiee, sauf --republish-not-newer. --min-version vaut par defaut le minimum deja\n"
          "  publie (1 au premier) ; le relever exige --lock-out-older-patchers.\n"
          "  --new-trusted-key HEX : changement de cle ; l'executable fait confiance a HEX, la\n"
          "  nouvelle cle publique, et sa publication est signee avec l'ancienne (--private-key).\n"
          "  --previous-public-key HEX : premier patcher signe avec la nouvelle cle ; self.rpm en\n"
          "  ligne est signe avec HEX, l'ancienne, et son patcher fait confiance a --private-key.\n"
          "  Les patchers qui ne font confiance qu'a l'ancienne cle ne pourront plus se mettre a jour.\n"
          "  --dry-run : fait toutes les verifications et affiche le self.rpm qui serait publie, sans\n"
          "  rien ecrire.\n",
          [](const Options& options, std::ostream& out, std::ostream& err) {
              SelfRequest request;
              request.executable = options.path("--executable");
              request.publication = options.path("--publication");
              // Left unset when the option is absent, which is not the same as a number: the
              // version then comes from the executable alone. The same holds for --min-version
              // below, whose default depends on what is already published.
              if (options.get("--version")) request.version = u32_option(options, "--version");
              if (options.get("--min-version")) request.min_version = u32_option(options, "--min-version");
              request.lock_out_older = options.has(lock_out_option);
              request.allow_not_newer = options.has(not_newer_option);
              request.previous_public_key = previous_key_option(options);
              request.dry_run = options.has("--dry-run");
              if (const auto text = options.get(std::string(new_key_option))) {
                  request.new_trusted_key = checked_public_key(std::string(new_key_option), *text);
                  // The new key goes through the guard as well as the signing key further down.
                  // Otherwise a key change could hand every updated player over to the test key
                  // while the signature itself is made with a proper one.
                  refuse_test_key(*request.new_trusted_key, options.test_key_allowed(), new_key_option);
              }
              // Called for its check alone; the path it returns is the one already stored in the
              // request. It stands before the key is loaded, so a wrong folder is reported first.
              existing_publication(options);
              const KeyPair key = load_private_key(options.path("--private-key"));
              refuse_test_key(public_key_text(key), options.test_key_allowed(), "--private-key");
              // A dry run takes this same call, as the request carries the choice. The text to
              // print comes back from publish_self in both cases.
              out << publish_self(request, key, err);
              return exit_success;
          },
          {test_flag, std::string(lock_out_option), std::string(not_newer_option), "--dry-run"}}},
        {"content",
         {{"--launcher", "--publication"},
          "valmorine-builder content --launcher launcher.txt --publication DOSSIER\n"
          "  Verifie le contenu du lanceur (actualites, evenements, etat, communaute) et le copie\n"
          "  dans la publication, qui doit deja tenir une release. Toute ligne que le patcher\n"
          "  ignorerait est refusee.\n"
          "  --dry-run : verifie et dit ce qui changerait, sans rien ecrire.\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              const fs::path publication = existing_publication(options);
              // This command signs nothing and takes no key, so there is none on the command line
              // to examine. The folder's own signature is examined instead, and when it was made
              // with the test key the usual guard is called with that key, which gives the same
              // refusal and the same overriding flag as elsewhere.
              if (signed_with_test_key(publication)) {
                  refuse_test_key(published_test_key(), options.test_key_allowed(), "manifest.sig de --publication");
              }
              // Placed after the guard, so a trial run is refused in the same cases as a real one.
              if (options.has("--dry-run")) {
                  out << planned_content(options.path("--launcher"), publication);
                  return exit_success;
              }
              publish_content(options.path("--launcher"), publication);
              out << "launcher.txt publie\n";
              return exit_success;
          },
          {test_flag, "--dry-run"}}},
        {"export-config",
         {{"--output", "--url", "--public-key", "--public-key-file", "--website", "--auth-host", "--auth-port",
           "--server-authorization", "--development", "--channel"},
          "valmorine-builder export-config --output valmorine.ini --url https://HOTE/CHEMIN/\n"
          "    [--website URL] [--auth-host HOTE] [--auth-port N] [--server-authorization 0|1]\n"
          "    [--development 0|1] [--public-key HEX | --public-key-file FICHIER] [--channel live|test]\n"
          "  Ecrit le valmorine.ini a livrer a cote du patcher (hors du dossier publie).\n"
          "  Par defaut : pas de site, port auth 11000, validation serveur 1, developpement 0 ;\n"
          "  sans --auth-host, le patcher garde l'adresse compilee.\n"
          "  Aucune cle n'est ecrite : le patcher ne fait confiance qu'a sa cle compilee et ignore\n"
          "  toute cle d'un fichier de configuration. --public-key, s'il est donne, est seulement\n"
          "  verifie (forme, cle de test).\n"
          "  --channel test : installation de test, qui installe la release annoncee (release\n"
          "  --stage) tant qu'il y en a une, la release en ligne sinon (par defaut : live).\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              ExportedConfig config;
              config.url = options.required("--url");
              // The key is optional here, so both options are tested first: public_key_option
              // throws when neither is given.
              if (options.get("--public-key") || options.get("--public-key-file")) {
                  config.public_key = public_key_option(options);
                  refuse_test_key(*config.public_key, options.test_key_allowed(), "--public-key");
              }
              config.website = options.get("--website").value_or("");
              // Kept as an optional, so that an option not given remains distinct from any value:
              // without it the patcher uses its compiled address.
              config.auth_host = options.get("--auth-host");
              if (options.get("--auth-port")) config.auth_port = u32_option(options, "--auth-port");
              config.server_authorization = options.flag("--server-authorization", true);
              config.development = options.flag("--development", false);
              const std::string channel = options.get("--channel").value_or("live");
              // An exact match is demanded, so that "Test" or a typing error is refused instead of
              // quietly producing a live configuration.
              if (channel != "live" && channel != "test") throw UsageError("--channel attend live ou test");
              config.test_channel = channel == "test";
              // The whole text is produced before the output is touched: a setting refused while
              // it is built leaves an existing file as it was.
              const std::string text = config_file_text(config);
              const fs::path output = options.path("--output");
              fs::path next = output;
              // Adds to the file name itself, where the / operator would add a folder level:
              // valmorine.ini gives valmorine.ini.next in the same folder. The text is written
              // there in full, and only then takes the place of the old file.
              next += ".next";
              write_file_durable(next, text);
              replace_file(next, output);
              out << "valmorine.ini ecrit : " << utf8_path(output) << "\n";
              return exit_success;
          },
          {test_flag}}},
        {"verify",
         {{"--publication", "--public-key", "--public-key-file", "--previous-public-key"},
          "valmorine-builder verify --publication DOSSIER (--public-key HEX | --public-key-file FICHIER)\n"
          "    [--previous-public-key HEX]\n"
          "  Verifie la publication comme un patcher qui fait confiance a cette cle : signatures,\n"
          "  chaque objet present avec la bonne taille et la bonne empreinte, aucun fichier\n"
          "  parasite ni publication inachevee (que repair termine). Code de sortie 1 et liste\n"
          "  des problemes sinon.\n"
          "  --previous-public-key HEX : pendant un changement de cle, la cle remplacee ; un self.rpm\n"
          "  signe avec HEX est valide si son patcher fait confiance a la nouvelle cle (--public-key).\n"
          "  --json : le meme resultat en JSON, {\"valid\":...,\"problems\":[...],\"warnings\":[...]}.\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              const std::string public_key = public_key_option(options);
              const std::optional<std::string> previous_key = previous_key_option(options);
              const fs::path publication = options.path("--publication");
              // The path goes in without a check that the folder exists, unlike in status, repair
              // and prune. Problems and warnings are gathered by separate calls, and the second
              // runs even when the first found something, so one run reports both.
              const std::vector<std::string> problems = verify_publication(publication, public_key, previous_key);
              const std::vector<std::string> warnings = publication_warnings(publication, public_key, previous_key);
              if (options.has("--json")) {
                  out << "{\"valid\":" << json_bool(problems.empty()) << ",\"problems\":" << json_strings(problems)
                      << ",\"warnings\":" << json_strings(warnings) << "}\n";
                  // The same rule as for the text form: problems decide the exit code, warnings do
                  // not. A script can rely on the code without reading the JSON.
                  return problems.empty() ? exit_success : exit_failure;
              }
              for (const std::string& problem : problems) out << problem << "\n";
              for (const std::string& warning : warnings) out << warning << "\n";
              // Warnings have been printed by now but do not prevent the line below, so a
              // publication can be reported valid with warnings above it.
              if (!problems.empty()) return exit_failure;
              out << "Publication valide\n";
              return exit_success;
          },
          {"--json"}}},
        {"status",
         {{"--publication", "--public-key", "--public-key-file", "--previous-public-key"},
          "valmorine-builder status --publication DOSSIER (--public-key HEX | --public-key-file FICHIER)\n"
          "    [--previous-public-key HEX] [--json]\n"
          "  Dit, sans rien changer, ce que la publication offre aux joueurs : la publication en\n"
          "  ligne (sequence, identifiant, libelle, date, jouable ou non), le patcher publie (version,\n"
          "  minimum, cle a laquelle il fait confiance), l'empreinte de la cle (et de l'ancienne cle\n"
          "  pendant un changement), la publication en attente (next.rpm) et la taille des objets.\n"
          "  N'en verifie pas les objets : c'est le travail de verify.\n"
          "  --json : le meme etat en JSON, pour les scripts.\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              const std::string public_key = public_key_option(options);
              const fs::path publication = publication_folder(options);
              const PublicationStatus status = read_status(publication, public_key, previous_key_option(options));
              // Once the status has been read the command succeeds whatever it says, even for a
              // release that cannot be played. A script that needs a verdict has to use verify.
              out << (options.has("--json") ? status_json(status) : status_text(status));
              return exit_success;
          },
          {"--json"}}},
        {"repair",
         {{"--publication", "--public-key", "--public-key-file"},
          "valmorine-builder repair --publication DOSSIER (--public-key HEX | --public-key-file FICHIER)\n"
          "  Termine une publication interrompue entre le remplacement de manifest.sig et celui de\n"
          "  manifest.rpm (ou de self.sig et self.rpm), si la signature en ligne signe bien le\n"
          "  document en attente, et retire les restes (*.next) d'une execution interrompue.\n"
          "  La prochaine publication en fait autant d'elle-meme.\n"
          "  --dry-run : dit ce qui serait termine et retire, sans rien changer.\n",
          [](const Options& options, std::ostream& out, std::ostream&) {
              const fs::path publication = publication_folder(options);
              const std::string public_key = public_key_option(options);
              const bool dry_run = options.has("--dry-run");
              // An optional, so that the lock can be taken under a condition and still be held
              // until the function returns; declared inside the if, it would be released before
              // the repair began. A dry run changes nothing and goes without it.
              std::optional<PublicationLock> lock;
              if (!dry_run) lock.emplace(publication);
              const std::vector<std::string> done = repair_publication(publication, public_key, dry_run);
              if (dry_run) out << "Essai (--dry-run), rien n'a ete change.\n";
              for (const std::string& line : done) out << line << "\n";
              // Printed in a dry run too, after the notice that nothing was changed.
              if (done.empty()) out << "Rien a reparer\n";
              return exit_success;
          },
          {"--dry-run"}}},
        {"prune",
         {{"--publication", "--public-key", "--public-key-file", "--previous-public-key", "--keep"},
          "valmorine-builder prune --publication DOSSIER (--public-key HEX | --public-key-file FICHIER)\n"
          "    [--keep N] [--dry-run] [--previous-public-key HEX]\n"
          "  Retire de objects/ tout objet dont ni les N dernieres publications (la publication en\n"
          "  ligne et celles d'avant, gardees dans releases/ ; N = 2 par defaut : en ligne et\n"
          "  precedente), ni la publication en attente (next.rpm), ni le patcher publie (self.rpm)\n"
          "  n'ont besoin, et les manifestes d'historique plus anciens.\n"
          "  Refuse si la publication ne verifie pas avec la cle. --dry-run : liste ce qui serait\n"
          "  retire, sans rien retirer.\n"
          "  --previous-public-key HEX : apres un changement de cle, la cle remplacee, qui a signe\n"
          "  les publications precedentes et le patcher publie (s'il fait confiance a la nouvelle).\n",
          [](const Options& options, std::ostream& out, std::ostream& err) {
              const fs::path publication = publication_folder(options);
              const std::string public_key = public_key_option(options);
              const bool dry_run = options.has("--dry-run");
              // The number counts the live release itself: --keep 3 means the live one and the two
              // before it. The upper bound also keeps the cast to size_t free of loss.
              const std::size_t keep =
                  options.get("--keep")
                      ? static_cast<std::size_t>(number_option("--keep", *options.get("--keep"), max_kept_releases))
                      : default_kept_releases;
              // A written 0 is a well-formed number, so it gets through number_option and has to
              // be stopped here, before the lock is taken.
              if (keep == 0) throw UsageError("--keep 0 : la publication en ligne est toujours gardee ; au moins 1");
              // Taken before the folder is examined and held to the end, for a dry run too: what
              // is found to be unneeded must not become needed by a release published between the
              // examination and the removal.
              const PublicationLock lock(publication);
              const PruneReport report =
                  prune_publication(publication, public_key, dry_run, previous_key_option(options), keep);
              // Notes go to the error stream, which leaves the report alone on the output.
              for (const std::string& note : report.notes) err << note << "\n";
              if (dry_run) {
                  out << "Essai (--dry-run), rien n'a ete retire.\n";
                  // Names are listed just in a dry run, where they let the operator judge the
                  // removal beforehand; a real run prints the totals below.
                  for (const std::string& name : report.removed_names) out << "  retire " << name << "\n";
              }
              out << "Publications gardees :";
              for (const std::string& kept : report.kept_releases) out << " " << kept;
              out << "\n"
                  << (dry_run ? "A retirer : " : "Retires : ") << report.removed_objects << " objets ("
                  << report.removed_bytes << " octets), " << report.removed_history << " manifestes d'historique\n";
              return exit_success;
          },
          {"--dry-run"}}},
    };
    return table;
}

// The summary of command names is written by hand, so a new command has to be added to it as well
// as to the table. The detailed part below follows the table by itself.
std::string general_help() {
    std::string text =
        "valmorine-builder : outil de publication de Valmorine Patcher\n"
        "Commandes : keygen, release, promote, rollback, self, content, export-config, status, verify, repair,\n"
        "  prune\n"
        "Aide d'une commande : valmorine-builder COMMANDE --help ; version : valmorine-builder --version\n"
        "Les commandes qui signent ou exportent une cle refusent la cle de test du depot (tests/keys),\n"
        "sauf " +
        test_flag + " (essais seulement).\n\n";
    // The table is a std::map, so the help texts come out sorted by name, from content to verify,
    // and not in the order in which the rows are written.
    for (const auto& [name, command] : commands()) text += command.help + "\n";
    return text;
}

}  // namespace

// Entry point of the tool: answers the version and help requests itself, then runs one command. It
// writes to the two streams it is given and returns the exit code, and it turns standard
// exceptions thrown by a command into a message, so callers need no handler for those.
int run_builder(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (!arguments.empty() && arguments[0] == "--version") {
        // The tool publishes patchers of any version (it reads each one's own from resource 40001),
        // so its number is its tree's: the same from the Linux and the Windows build of one tree.
        out << "valmorine-builder " << build::tree_patcher_version
            << " (version du patcher de ces sources, cmake/patcher_version.cmake ; manifeste VALMORINE 1, "
               "descripteur VALMORINE-SELF 1)\n";
        return exit_success;
    }
    // The same text serves two cases. Help that was asked for goes to the output and succeeds; an
    // empty command line is a mistake, so it goes to the error stream with exit_usage and does not
    // end up in a script's captured output.
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        (arguments.empty() ? err : out) << general_help();
        return arguments.empty() ? exit_usage : exit_success;
    }
    const auto found = commands().find(arguments[0]);
    if (found == commands().end()) {
        err << "Commande inconnue : " << arguments[0] << "\n\n" << general_help();
        return exit_usage;
    }
    const Command& command = found->second;
    // Looked for in every position before the options are parsed, so that help appears even when
    // the rest of the line is incomplete or wrong, and nothing of the command is run.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            out << command.help;
            return exit_success;
        }
    }
    try {
        // Options is built inside the try, so an unknown or repeated option takes the same path as
        // a refusal made later by the command. The object lives until run returns, which lets
        // commands hold references to it.
        return command.run(Options(arguments, command.options, command.flags), out, err);
    } catch (const UsageError& failure) {
        err << "Erreur : " << failure.what() << "\n\n" << command.help;
        return exit_usage;
    } catch (const std::exception& failure) {
        // No help text here: the command line was accepted, and a page of options would bury the
        // reason for the failure.
        err << "Erreur : " << operator_text(failure) << "\n";
        return exit_failure;
    }
}

}  // namespace valmorine::builder
