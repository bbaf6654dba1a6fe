/*
 * Publishes a patcher executable as a content-addressed object and then switches the signed
 * descriptor that names it. The image is read and checked before the lock is taken. The live
 * descriptor then supplies the version and minimum that the new one is measured against. The
 * object is stored first, the descriptor is written beside the live one, read back and checked,
 * and only then put in place. A dry run goes through the same checks on the request and returns
 * before the object is stored.
 */
#include "self_publication.h"

#include "client_files.h"
#include "core/error.h"
#include "formats/limits.h"
#include "formats/self_descriptor.h"
#include "interrupted_switch.h"
#include "key_file.h"
#include "live_patcher.h"
#include "object_store.h"
#include "patcher_image.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "signed_document.h"
#include "trust/sha256.h"

#include <optional>

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// Far above any patcher executable; the whole image is read into memory to be checked.
constexpr std::uint64_t executable_limit = 512ULL * 1024 * 1024;

// The live patcher, whose version rules the new one must follow. Signed with the key it
// replaced only after a key change, which the operator names with --previous-public-key.
std::optional<LivePatcher> published_self(const SelfRequest& request, const KeyPair& key) {
    // Built before the attempt so that the handler can recognise this one failure by its text.
    const std::string not_changed = key_change_not_published("--private-key");
    try {
        return read_live_patcher(request.publication, public_key_text(key), request.previous_public_key,
                                 "--private-key");
    } catch (const std::exception& failure) {
        // This message goes out unchanged. Other failures are wrapped with advice on which options
        // to check, which would not fit here.
        if (failure.what() == not_changed) throw;
        throw Error(std::string("self.rpm en ligne : ") + failure.what() +
                    " avec la cle de --private-key ; verifier --publication et --private-key (valmorine-builder "
                    "verify) ; apres un changement de cle, --previous-public-key <ancienne cle>");
    }
}

// The lowest running version that may take the new patcher: the one published before, or
// every version.
std::uint32_t reachable_min_version(const std::optional<SelfDescriptor>& previous) {
    return previous ? previous->min_version : 1;
}

// Raising the minimum strands every patcher below it: only as the operator's named choice.
void require_chosen_min_version(const SelfRequest& request, std::uint32_t reachable, std::uint32_t min_version,
                                std::ostream& notes) {
    // With a published minimum of 3, asking for 5 is refused and the message names versions 3 to 4
    // as shut out. An equal or lower minimum passes without a note.
    if (min_version > reachable) {
        if (!request.lock_out_older) {
            throw Error("--min-version " + std::to_string(min_version) + " exclurait les patchers de version " +
                        std::to_string(reachable) + " a " + std::to_string(min_version - 1) +
                        " : ils echoueraient toute verification (ni client ni patcher). Sans --min-version, le "
                        "minimum reste " +
                        std::to_string(reachable) +
                        " ; pour exclure ces versions quand meme : " + std::string(lock_out_option));
        }
        notes << "Attention (" << lock_out_option << ") : les patchers de version inferieure a " << min_version
              << " ne pourront plus rien mettre a jour ; leurs joueurs devront reinstaller le patcher\n";
    }
}

}  // namespace

std::string publish_self(const SelfRequest& request, const KeyPair& key, std::ostream& notes) {
    const fs::path& executable = request.executable;
    const std::string name = utf8_path(executable);
    // The status is taken without following links, so a link to a regular file is refused as well.
    if (is_link(executable) || !fs::is_regular_file(fs::symlink_status(executable))) {
        throw Error("Executable introuvable (ou lien) : " + name);
    }
    // Read once: what is checked, hashed and published are the same bytes.
    std::string image;
    {
        // Made absolute so that a bare file name also has a parent folder, which the file is
        // opened relative to.
        const fs::path absolute = fs::absolute(executable);
        ClientFile file(absolute.parent_path(), utf8_path(absolute.filename()));
        // Checked before the buffer is sized, so an oversized file never causes the allocation.
        if (file.size() > executable_limit) throw Error("Executable trop grand pour un patcher : " + name);
        image.resize(static_cast<std::size_t>(file.size()));
        std::size_t filled = 0;
        // A read may return fewer bytes than asked for, so the loop continues from where the last
        // one ended. Zero bytes before the buffer is full means the file became shorter after its
        // size was taken.
        while (filled < image.size()) {
            const std::size_t count = file.read(image.data() + filled, image.size() - filled);
            if (count == 0) throw Error("Fichier modifie pendant la publication : " + name);
            filled += count;
        }
    }
    const PatcherImage patcher = read_patcher_image(image, name);
    if (request.new_trusted_key) {
        require_key_change(patcher, public_key_text(key), *request.new_trusted_key, name);
    } else {
        require_same_key(patcher, public_key_text(key), name);
    }
    // The version in the executable decides; the option can only confirm it.
    if (request.version && *request.version != patcher.version) {
        throw Error("--version " + std::to_string(*request.version) + " differe de la version de l'executable (" +
                    std::to_string(patcher.version) + ", ressource 40001) : ne pas donner --version");
    }
    const std::uint32_t version = patcher.version;

    // Declared outside the condition so that the lock lives until the function returns, covering
    // the read of the live descriptor as well as the switch. It stays empty in a dry run, which
    // also skips the repair because that could write.
    std::optional<PublicationLock> lock;
    if (!request.dry_run) {
        lock.emplace(request.publication);
        repair_publication(request.publication, public_key_text(key));
    }
    const std::optional<LivePatcher> live = published_self(request, key);
    const std::optional<SelfDescriptor> previous =
        live ? std::optional<SelfDescriptor>(live->descriptor) : std::nullopt;
    // With version 7 published, 6 and 7 are refused and 8 passes. A first publication has nothing
    // to compare with.
    if (previous && version <= previous->version && !request.allow_not_newer) {
        throw Error("Version " + std::to_string(version) + " pas plus recente que le patcher publie (version " +
                    std::to_string(previous->version) +
                    ") : les patchers deja a jour ne la prendraient pas. "
                    "Publier un executable de version superieure ; pour republier expres cette version : " +
                    std::string(not_newer_option));
    }
    const std::uint32_t reachable = reachable_min_version(previous);
    // Without the option the published minimum carries over, so a new version does not by itself
    // exclude older patchers.
    const std::uint32_t min_version = request.min_version.value_or(reachable);
    const std::string sha256 = sha256_hex(image);
    const std::string text = self_descriptor_text(version, min_version, image.size(), sha256);
    // The probe's flags, for a patcher of the version published: what it refuses, no patcher takes.
    parse_self_descriptor_fields(text, version, any_version);
    require_chosen_min_version(request, reachable, min_version, notes);
    const fs::path objects = request.publication / "objects";
    // Returning here keeps a dry run away from the writes below and from the dereference of the
    // lock it never took.
    if (request.dry_run) {
        return "Essai (--dry-run), rien n'a ete ecrit. self.rpm serait : version " + std::to_string(version) +
               ", minimum " + std::to_string(min_version) + ", " + std::to_string(image.size()) + " octets, sha256 " +
               sha256 + " (objet " + (object_holds(objects, sha256, image.size()) ? "deja en place" : "a ecrire") +
               ") ; en ligne : " +
               (previous ? "version " + std::to_string(previous->version) + ", minimum " +
                               std::to_string(previous->min_version)
                         : std::string("aucun patcher publie")) +
               "\n" + text;
    }
    fs::create_directories(objects);
    // The object comes before the descriptor that names it. If a later step fails, the old
    // descriptor is still live and the new object is merely unreferenced.
    store_bytes_object(objects, image, sha256);

    const SignedDocument descriptor(request.publication, "self.rpm", "self.sig", text, key);
    // The pair is read back from disk and verified with the public key, so a bad write or
    // signature shows up before the switch. The read bounds are one byte above the limits, which
    // lets an overlong file be told from one that just fits.
    const SelfDescriptor check =
        read_self_descriptor(read_file(descriptor.document_next(), self_descriptor_limit + 1),
                             read_file(descriptor.signature_next(), signature_bytes + 1), public_key_text(key));
    std::vector<std::string> problems;
    // The object is looked up through the descriptor just read back, not the values computed
    // above, so the check follows the path a patcher would take.
    check_object(request.publication, check.file, problems);
    if (!problems.empty()) throw Error("Verification de la publication echouee : " + problems.front());
    descriptor.publish(*lock);
    // The live patcher was read before the switch, so the version named here is that of the
    // replaced one. If it was 7, patchers below 7 trust only the old key and cannot accept the new
    // signature, while 7 itself already trusts the new key.
    if (live && live->signed_with_previous_key) {
        notes << "Attention : self.rpm etait signe avec l'ancienne cle (--previous-public-key) ; les patchers qui "
                 "ne font confiance qu'a elle (avant la version "
              << live->descriptor.version
              << ") ne peuvent plus se mettre a jour ; leurs joueurs devront reinstaller le patcher\n";
    }
    return text;
}
}  // namespace valmorine::builder
