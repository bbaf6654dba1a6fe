/*
 * Publishes a client folder, a patcher executable or a launcher text into a publication folder,
 * and checks such a folder. A release is walked, tested against the manifest rules, hashed into
 * objects, signed under temporary names, read back, recorded in the history and then switched
 * live. The patcher descriptor follows the same principle: the object goes in first, the signed
 * document naming it last. The publishing functions hold the publication lock while they change
 * the folder; verification takes no lock and gathers its findings as text instead of stopping at
 * the first.
 */
#include "publication.h"

#include "block_maps.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "block_maps.h"
#include "client_files.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/version.h"
#include "formats/launcher_content.h"
#include "formats/limits.h"
#include "formats/path_rules.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "formats/url_policy.h"
#include "interrupted_switch.h"
#include "key_file.h"
#include "layout_change.h"
#include "manifest_culprits.h"
#include "object_store.h"
#include "patcher_image.h"
#include "platform.h"
#include "publication_lock.h"
#include "publication_steps.h"
#include "release_history.h"
#include "trust/hex.h"
#include "trust/sha256.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// The tool publishes any version: the patcher that fetches it judges it.
constexpr VersionPolicy any_version{.allow_same = true, .allow_older = true};

constexpr std::string_view zero_digest =
    "0000000000000000000000000000000000000000000000000000000000000000";

// A sequence after which no later one exists: a folder that published it could never publish again.
constexpr std::uint64_t last_sequence = 18446744073709551615ULL;
// Far above any patcher executable; the whole image is read into memory to be checked.
constexpr std::uint64_t executable_limit = 512ULL * 1024 * 1024;

// One file of the client folder. Size and digest are provisional after the walk and are
// overwritten once the file has been read into an object.
struct SourceFile {
    std::string path;  // the manifest path
    std::uint64_t size = 0;  // as walked; the published size is the size read
    std::string sha256;
};

// The patcher's message first, so it reads as the patcher's refusal, then the culprit.
[[noreturn]] void rethrow_with(const std::exception& failure, std::string_view culprit) {
    throw Error(std::string(failure.what()) + " : " + std::string(culprit));
}

// Lists the regular files under the client folder and refuses the whole folder on the first link,
// special file or forbidden path, so nothing is silently left out of a release.
std::vector<SourceFile> collect_client(const fs::path& client) {
    if (is_link(client)) {
        throw Error("Le dossier client est un lien : " + utf8_path(client) +
                    " ; donner le chemin du dossier lui-meme (realpath)");
    }
    // symlink_status reports on the path itself rather than on a target. A missing path also fails
    // this test, without an exception of its own.
    if (!fs::is_directory(fs::symlink_status(client))) {
        throw Error("Dossier client introuvable : " + utf8_path(client));
    }
    std::vector<SourceFile> files;
    for (auto it = fs::recursive_directory_iterator(client); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        // Relative to the client folder and with forward slashes: this is the form the path rules
        // examine and the manifest stores.
        const std::string relative = utf8_path(it->path().lexically_relative(client));
        // The patcher never follows a link: publishing through one would publish another folder.
        // On Windows a folder link is a reparse point, which the status above does not show.
        if (fs::is_symlink(status) || is_link(it->path())) {
            throw Error("Lien refuse dans le dossier client : " + relative);
        }
        // Directories add no entry of their own, so an empty folder leaves no trace in the
        // release.
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) throw Error("Fichier special refuse : " + relative);
        try {
            check_manifest_path(relative);
        } catch (const Error& failure) {
            rethrow_with(failure, relative);
        }
        files.push_back({relative, it->file_size(), std::string(zero_digest)});
    }
    // Directory iteration has no specified order. Sorting by path gives the same manifest for the
    // same files on any file system.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

// Gives nothing for a folder without manifest.rpm, which makes the coming release its first.
// Otherwise the live pair must verify with the key used now, so a release signed by another key
// stops the run instead of being built upon.
std::optional<Release> published_release(const fs::path& publication, const KeyPair& key) {
    const fs::path manifest = publication / "manifest.rpm";
    if (!fs::exists(manifest)) return std::nullopt;
    std::string text = read_file(manifest, manifest_limit);
    // The extra byte lets a 65-byte file reach the size test below and its fuller message; a
    // longer one is already refused by read_file.
    const std::string signature = read_file(publication / "manifest.sig", signature_bytes + 1);
    if (signature.size() != signature_bytes) {
        throw Error("Publication en ligne : manifest.sig n'a pas 64 octets (" + std::to_string(signature.size()) +
                    ") ; lancer valmorine-builder verify sur " + utf8_path(publication));
    }
    // Tested separately, ahead of verify_signed_manifest, so that a wrong key or a mismatched pair
    // gets this longer explanation. The text must still be intact here, as it is moved away below.
    if (!verify_signature(text, signature, public_key_text(key))) {
        throw Error("Publication en ligne : Signature du manifeste invalide pour la cle de --private-key (cle "
                    "publique " + public_key_text(key).substr(0, 16) + "...). Soit ce dossier a ete publie avec "
                    "une autre cle (verifier --publication et --private-key), soit manifest.rpm et manifest.sig "
                    "ne vont pas ensemble (lancer valmorine-builder verify sur " + utf8_path(publication) + ")");
    }
    try {
        return verify_signed_manifest(std::move(text), signature, public_key_text(key));
    } catch (const Error& failure) {
        rethrow_with(failure, "manifest.rpm deja publie");
    }
}

// Deletions are what the live release knows, its files and its own deletions, minus what the
// client folder now holds. A first release has none.
std::vector<DeleteEntry> computed_deletes(const std::vector<SourceFile>& files,
                                          const std::optional<Release>& previous,
                                          std::ostream& notes) {
    if (!previous) return {};
    std::set<std::string> kept;
    // Paths are compared in ASCII lower case. Data/a.txt renamed to data/A.txt counts as kept, so
    // no deletion is issued for the name just published.
    for (const SourceFile& file : files) kept.insert(ascii_lower(file.path));
    std::map<std::string, DeleteEntry> deletes;  // by folded path
    // Earlier deletions are carried on, so that a client which skipped a release still loses
    // what that release removed.
    for (const DeleteEntry& entry : previous->deletes) deletes[ascii_lower(entry.path)] = entry;
    // Live files are entered after the older deletions and overwrite them on the same folded path.
    // A file once deleted, published again and now gone is therefore deleted by the digest of its
    // latest contents.
    for (const FileEntry& entry : previous->files) {
        deletes[ascii_lower(entry.path)] = DeleteEntry{entry.path, entry.sha256};
    }
    std::vector<DeleteEntry> result;
    for (const auto& [folded, entry] : deletes) {
        if (kept.count(folded) != 0) continue;
        // Only a deletion carried on from an earlier release can meet this: a file of the
        // live release that changes into a folder is refused before.
        const bool conflict = std::any_of(kept.begin(), kept.end(),
                                          [&](const std::string& file) { return folder_of_other(folded, file); });
        if (conflict) {
            notes << "Suppression d'une publication plus ancienne non reportee : " << entry.path
                  << " est maintenant un dossier ou dans un dossier du meme nom ; une installation restee avant "
                     "cette suppression ne pourra pas prendre cette publication\n";
            continue;
        }
        result.push_back(entry);
    }
    return result;
}

// Reads one path, or path<TAB>sha256, per line. The list replaces the computed deletions
// altogether: deletions of the live release are not carried on, and its files serve to supply
// missing digests.
std::vector<DeleteEntry> listed_deletes(const fs::path& list, const std::optional<Release>& previous) {
    std::vector<DeleteEntry> result;
    const std::string text = read_file(list, manifest_limit);
    for (std::string_view line : split_fields(text, '\n')) {
        // A list saved with Windows line endings leaves a carriage return, which would otherwise
        // become part of the path or of the digest.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = split_fields(line, '\t');
        if (fields.size() > 2) throw Error("Ligne de manifeste invalide : " + std::string(line));
        DeleteEntry entry{std::string(fields[0]), fields.size() == 2 ? std::string(fields[1]) : ""};
        try {
            check_manifest_path(entry.path);
        } catch (const Error& failure) {
            rethrow_with(failure, entry.path);
        }
        // An empty second field, as in a line ending with a tab, is treated like an absent one.
        // The digest then comes from the live file of the same folded path; without a live
        // release, each line has to carry its own.
        if (entry.sha256.empty() && previous) {
            const std::string folded = ascii_lower(entry.path);
            for (const FileEntry& file : previous->files) {
                if (ascii_lower(file.path) == folded) entry.sha256 = file.sha256;
            }
        }
        if (entry.sha256.empty()) {
            throw Error("Suppression sans empreinte connue (donner path<TAB>sha256) : " + entry.path);
        }
        result.push_back(entry);
    }
    std::sort(result.begin(), result.end(),
              [](const DeleteEntry& a, const DeleteEntry& b) { return a.path < b.path; });
    return result;
}

// Used twice for a release, before and after the files are read, so the early test of the rules
// sees the same record as the final manifest apart from sizes and digests.
Release release_record(const ReleaseRequest& request, const std::vector<SourceFile>& files,
                       const std::vector<DeleteEntry>& deletes) {
    Release release;
    release.sequence = request.sequence;
    release.min_patcher_version = request.min_patcher_version;
    release.release_id = request.release_id;
    release.label = request.label;
    for (const SourceFile& file : files) release.files.push_back({file.path, file.sha256, file.size});
    release.deletes = deletes;
    return release;
}

// A signed document and its signature, written beside their published names with ".next"
// for the caller to check, then published signature first and document last, so that a
// server never serves a document whose signature or objects are not in place. Unpublished
// ".next" files are removed when the publication fails.
class SignedDocument {
public:
    SignedDocument(const fs::path& publication, const std::string& name, const std::string& signature_name,
                   std::string_view text, const KeyPair& key)
        : document_(publication / name),
          signature_(publication / signature_name),
          document_next_(publication / (name + ".next")),
          signature_next_(publication / (signature_name + ".next")) {
        // Both files are flushed to the disk under temporary names before any rename, so the
        // published names are not switched to contents still being written.
        write_file_durable(document_next_, text);
        write_file_durable(signature_next_, sign_message(text, key));
    }
    // After publish() the temporary names are gone and the removals find nothing. The error_code
    // form keeps the destructor from throwing while another exception unwinds the stack.
    ~SignedDocument() {
        std::error_code ignored;
        fs::remove(document_next_, ignored);
        fs::remove(signature_next_, ignored);
    }
    // A copy would remove, on its destruction, the temporary files that the other object has yet
    // to publish.
    SignedDocument(const SignedDocument&) = delete;
    SignedDocument& operator=(const SignedDocument&) = delete;

    const fs::path& document_next() const { return document_next_; }
    const fs::path& signature_next() const { return signature_next_; }

    // The order and what a kill between the two renames leaves: see interrupted_switch.h.
    void publish() const {
        replace_file(signature_next_, signature_);
        reach_step("signature-switched");
        replace_file(document_next_, document_);
    }

private:
    fs::path document_;
    fs::path signature_;
    fs::path document_next_;
    fs::path signature_next_;
};

// The tests run from cheap to costly and stop at the first failure: an object gives at most one
// problem, and it is hashed only once its size is right.
void check_object(const fs::path& publication, const FileEntry& entry, std::vector<std::string>& problems) {
    const fs::path object = publication / "objects" / entry.sha256;
    const std::string what = entry.sha256 + " (" + entry.path + ")";
    std::error_code error;
    // The status is that of the entry itself, so a link counts as missing even when its target
    // holds the right bytes.
    if (!fs::is_regular_file(fs::symlink_status(object, error))) {
        problems.push_back("Objet manquant : " + what);
    } else if (fs::file_size(object) != entry.size) {
        problems.push_back("Objet de taille incorrecte : " + what);
    } else if (sha256_file_hex(object) != entry.sha256) {
        problems.push_back("Objet corrompu : " + what);
    }
}

// Signature and format exactly as the patcher verifies a release; returns the release.
std::optional<Release> check_signed_manifest(const fs::path& text_file, const fs::path& signature_file,
                                             std::string_view public_key,
                                             std::vector<std::string>& problems) {
    // The file's own name starts each problem. verify_publication compares the complete text of
    // one of them, so this prefix and its separator are part of that comparison.
    const std::string name = utf8_path(text_file.filename());
    if (!fs::exists(text_file)) {
        problems.push_back(name + " absent");
        return std::nullopt;
    }
    try {
        std::string text = read_file(text_file, manifest_limit + 1);
        // A missing signature file throws here and is reported under the document's name by the
        // handler below, like a bad signature or a bad format.
        const std::string signature = read_file(signature_file, signature_bytes + 1);
        return verify_signed_manifest(std::move(text), signature, public_key);
    } catch (const std::exception& failure) {
        problems.push_back(name + " : " + failure.what());
        return std::nullopt;
    }
}

// Why the live signature does not verify with the key: the folder's own history tells a
// signature of another release of this key (a broken pair) from another key altogether.
std::string signature_failure_cause(const fs::path& publication, std::string_view public_key) {
    std::error_code error;
    const fs::path history = publication / path_from_utf8(history_folder);
    // The search serves the wording of the message alone. A signature or history file that cannot
    // be read ends it, and the general explanation at the end is returned.
    try {
        const std::string signature = read_file(publication / "manifest.sig", 65);
        if (fs::is_directory(history, error)) {
            for (const auto& entry : fs::directory_iterator(history)) {
                if (entry.path().extension() != ".rpm") continue;
                // If the key verifies this signature over a recorded text, the key is right and
                // the signature belongs to that release, which the stem of the history file names.
                if (verify_signature(read_file(entry.path(), manifest_limit), signature, public_key)) {
                    return "manifest.sig est celle de la publication " + utf8_path(entry.path().stem()) +
                           " : manifest.rpm et manifest.sig ne vont pas ensemble (copie incomplete ?) ; "
                           "recopier les deux depuis la machine de publication, ou republier";
                }
            }
        }
    } catch (const std::exception&) {
    }
    return "soit ce dossier a ete signe avec une autre cle (verifier la cle donnee), soit manifest.rpm et "
           "manifest.sig ne vont pas ensemble (recopier les deux, ou republier)";
}

// With sequence 7 live, 7 is refused and 8 or 20 accepted: gaps are allowed, repeats are not.
// Without a live release there is nothing to compare.
void require_greater_sequence(const ReleaseRequest& request, const std::optional<Release>& previous) {
    if (previous && request.sequence <= previous->sequence) {
        throw Error("Sequence deja publiee : la nouvelle publication doit depasser " +
                    std::to_string(previous->sequence));
    }
}

}  // namespace

// The generic form uses forward slashes on Windows too, so the text can serve as a manifest path
// as well as in messages. The bytes are UTF-8 whatever the system's code page.
std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Going through u8string tells the path that the bytes are UTF-8; on Windows a plain char string
// would be read in the system's code page.
fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The limit is inclusive: a file of exactly `limit` bytes passes. It is tested on the bytes read,
// not on a size asked beforehand, so memory use stays within one 64 KiB block of the limit.
std::string read_file(const fs::path& path, std::uint64_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error("Lecture impossible : " + utf8_path(path));
    std::string bytes;
    char block[65536];
    while (file) {
        file.read(block, sizeof(block));
        // The last read usually falls short and sets the fail bit, yet gcount() still tells how
        // many bytes arrived; they are kept before the loop ends.
        bytes.append(block, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > limit) throw Error("Fichier trop grand : " + utf8_path(path));
    }
    // Reaching the end of the file sets the end and fail bits but not the bad bit, so this catches
    // a read error and not a normal end.
    if (file.bad()) throw Error("Lecture incomplete : " + utf8_path(path));
    return bytes;
}

// Returns the release as parsed from the text it publishes. The options are checked before the
// lock is taken; after that the order matters: repair, live release, manifest rules, objects,
// history, manifest switch.
Release publish_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    for (const auto& [option, value] : {std::pair{"--release-id", &request.release_id}, {"--label", &request.label}}) {
        try {
            check_identifier(*value);
        } catch (const Error& failure) {
            throw Error(std::string(failure.what()) + " : " + option + " \"" + *value +
                        "\" (1 a 64 lettres, chiffres, '.', '-' ou '_')");
        }
    }
    // A later release needs a strictly greater sequence, and no 64-bit value is greater than this
    // one.
    if (request.sequence == last_sequence) {
        throw Error("--sequence " + std::to_string(last_sequence) +
                    " : aucune publication ne pourrait plus jamais la suivre dans ce dossier ; choisir une "
                    "sequence plus petite");
    }
    // Held until the function returns, so another run taking the same lock cannot replace the live
    // release between the comparison with it and the switch.
    const PublicationLock lock(request.publication);
    // Comes before the live release is read: a pair left half switched by a killed run would fail
    // the signature test in published_release.
    for (const std::string& line : repair_publication(request.publication, public_key_text(key))) notes << line << "\n";
    const std::optional<Release> previous = published_release(request.publication, key);
    require_greater_sequence(request, previous);

    // "client/" would name what a link called client points to: the folder is named without
    // its trailing separator, so that a link there is seen and refused.
    const fs::path client = request.client.has_filename() ? request.client : request.client.parent_path();
    std::vector<SourceFile> files = collect_client(client);
    // The whole relative path is compared, so a copy in a subfolder does not count. Its absence is
    // noted without stopping the publication.
    if (std::none_of(files.begin(), files.end(),
                     [](const SourceFile& file) { return ascii_lower(file.path) == "metin2client.exe"; })) {
        notes << "Attention : pas de metin2client.exe en haut du dossier client ; les joueurs ne pourront pas "
                 "jouer avec cette publication\n";
    }
    // Has to precede the deletions: computed_deletes relies on a live file that became a folder
    // having been refused here.
    if (previous) {
        std::vector<std::string> paths;
        for (const SourceFile& file : files) paths.push_back(file.path);
        refuse_layout_change(*previous, paths);
    }
    const std::vector<DeleteEntry> deletes = request.delete_list
                                                 ? listed_deletes(*request.delete_list, previous)
                                                 : computed_deletes(files, previous, notes);
    // Every rule of the patcher is applied before a single file is hashed or copied: the
    // digests are the only thing still unknown and cannot break a rule.
    {
        // Writing the manifest and parsing it back applies the rules. The parsed result is
        // dropped; a refusal costs no hashing and leaves no object behind.
        const Release unhashed = release_record(request, files, deletes);
        try {
            parse_manifest(manifest_text(unhashed));
        } catch (const Error& failure) {
            throw Error(with_culprits(failure.what(), unhashed));
        }
    }
    reach_step("walked");

    // Each file is opened once, without following a link, and everything published from it
    // (its size, its digest, its object) comes from that one reading.
    const fs::path objects = request.publication / "objects";
    fs::create_directories(objects);
    // Keyed by the exact path, unlike the folded maps used for deletions. A file whose name
    // changed only in case is stored without an expected digest.
    std::map<std::string, std::string> published_digests;
    if (previous) {
        for (const FileEntry& entry : previous->files) published_digests[entry.path] = entry.sha256;
    }
    ObjectBatch batch(objects);
    for (SourceFile& file : files) {
        ClientFile source(client, file.path);
        std::optional<std::string> expected;
        if (const auto found = published_digests.find(file.path); found != published_digests.end()) {
            expected = found->second;
        }
        const StoredObject stored = batch.store(source, file.path, expected);
        // These replace the figures of the walk. A file that grew from 100 to 120 bytes in between
        // is described as 120 bytes, in agreement with its object.
        file.sha256 = stored.sha256;
        file.size = stored.size;
    }
    // Objects must be under their final names before the read-back below, which looks for each of
    // them in the objects folder.
    batch.place_all();
    reach_step("objects-stored");

    Release release = release_record(request, files, deletes);
    const std::string text = manifest_text(release);
    try {
        // The parsed form replaces the record, so the release returned is what a reader of the
        // published text obtains.
        release = parse_manifest(text);
    } catch (const Error& failure) {
        throw Error(with_culprits(failure.what(), release));
    }
    publish_block_maps(request.publication, release.files);

    // Nothing is live yet. An exception from here on destroys this object and its temporary files
    // with it.
    const SignedDocument manifest(request.publication, "manifest.rpm", "manifest.sig", text, key);

    // What a patcher trusting this key will see, read back from the disk. Each object holds
    // exactly the bytes whose digest it is named by, hashed as they were written: here it
    // only has to be in place with its size.
    std::vector<std::string> problems;
    const std::optional<Release> written =
        check_signed_manifest(manifest.document_next(), manifest.signature_next(), public_key_text(key), problems);
    if (written) {
        for (const FileEntry& entry : written->files) {
            if (!object_in_place(objects, entry.sha256, entry.size)) {
                problems.push_back("Objet manquant : " + entry.sha256 + " (" + entry.path + ")");
            }
        }
    }
    // A valid signature alone would not show that the file read back is this release; comparing it
    // with the text built above does. The error names the first problem found.
    if (!problems.empty() || !written || written->text != text) {
        throw Error("Verification de la publication echouee : " +
                    (problems.empty() ? std::string("manifeste relu different") : problems.front()));
    }
    // The live release is kept too (a folder published before the history existed lacks it),
    // so that prune knows the previous release from now on.
    if (previous) {
        // The live signature has to be read before manifest.publish() replaces it; afterwards the
        // old text would be recorded with the new signature.
        record_release(request.publication, previous->sequence, previous->text,
                       read_file(request.publication / "manifest.sig", 64));
    }
    // Recorded ahead of the switch: a run stopped in between leaves a history entry for a release
    // that is not live, rather than a live release without an entry.
    record_release(request.publication, release.sequence, text, read_file(manifest.signature_next(), 64));
    // Last: the manifest only appears once every object it names is in place.
    manifest.publish();
    return release;
}

// Publishes a patcher executable and returns its descriptor text. The image, its key and the
// descriptor fields are checked before the lock is taken, so a refusal there changes nothing in
// the publication folder.
std::string publish_self(const SelfRequest& request, const KeyPair& key) {
    const fs::path& executable = request.executable;
    const std::string name = utf8_path(executable);
    if (is_link(executable) || !fs::is_regular_file(fs::symlink_status(executable))) {
        throw Error("Executable introuvable (ou lien) : " + name);
    }
    // Read once: what is checked, hashed and published are the same bytes.
    std::string image;
    {
        // A bare name such as patcher.exe has an empty parent path. Making it absolute first gives
        // ClientFile a real folder to open it from.
        const fs::path absolute = fs::absolute(executable);
        ClientFile file(absolute.parent_path(), utf8_path(absolute.filename()));
        // Tested before the buffer is sized, so an oversized file is refused without allocating
        // memory for it.
        if (file.size() > executable_limit) throw Error("Executable trop grand pour un patcher : " + name);
        image.resize(static_cast<std::size_t>(file.size()));
        std::size_t filled = 0;
        while (filled < image.size()) {
            // A read may return fewer bytes than asked, hence the loop. Zero before the buffer is
            // full means the file became shorter after its size was taken.
            const std::size_t count = file.read(image.data() + filled, image.size() - filled);
            if (count == 0) throw Error("Fichier modifie pendant la publication : " + name);
            filled += count;
        }
    }
    const PatcherImage patcher = read_patcher_image(image, name);
    require_same_key(patcher, public_key_text(key), name);
    // The version embedded in the executable is the one published. An explicit option can confirm
    // it but not change it.
    if (request.version && *request.version != patcher.version) {
        throw Error("--version " + std::to_string(*request.version) + " differe de la version de l'executable (" +
                    std::to_string(patcher.version) + ", ressource 40001) : ne pas donner --version");
    }
    const std::uint32_t version = patcher.version;
    // Without an explicit minimum, the version this tool itself was built with is used.
    const std::uint32_t min_version = request.min_version.value_or(patcher_version);
    const std::string sha256 = sha256_hex(image);
    const std::string text = self_descriptor_text(version, min_version, image.size(), sha256);
    // The probe's flags: any version may be published, the patcher judges it.
    parse_self_descriptor_fields(text, patcher_version, any_version);

    const PublicationLock lock(request.publication);
    repair_publication(request.publication, public_key_text(key));
    const fs::path objects = request.publication / "objects";
    fs::create_directories(objects);
    // The object is stored before the descriptor is written, since check_object below looks for it
    // and the descriptor must not go live without it.
    store_bytes_object(objects, image, sha256);

    const SignedDocument descriptor(request.publication, "self.rpm", "self.sig", text, key);
    // Reads the temporary files back from the disk and verifies them as a pair, so what goes live
    // has been checked as stored and not merely as built in memory.
    const SelfDescriptor check =
        parse_self_descriptor(read_file(descriptor.document_next(), self_descriptor_limit + 1),
                              read_file(descriptor.signature_next(), signature_bytes + 1),
                              public_key_text(key), any_version);
    std::vector<std::string> problems;
    check_object(request.publication, check.file, problems);
    if (!problems.empty()) throw Error("Verification de la publication echouee : " + problems.front());
    descriptor.publish();
    return text;
}

// Returns one message per faulty line, with its number, so that the operator sees them together.
// An oversized text or an unrecognised first line ends the check at once, as the lines after it
// would mean nothing.
std::vector<std::string> launcher_content_problems(std::string_view text) {
    std::vector<std::string> problems;
    if (text.size() > launcher_content_limit) {
        problems.push_back("launcher.txt : plus de " + std::to_string(launcher_content_limit) + " octets");
        return problems;
    }
    // The patcher's own reading, with its URL policy for the community link.
    const LauncherReading reading = read_launcher_content(
        text, [](std::string_view url) { approved_origin(url, OriginMode::https_only); });
    // The callback discards the origin it obtains: it matters only whether approved_origin throws.
    if (!reading.recognised) {
        problems.push_back("launcher.txt : premiere ligne attendue VALMORINE-CONTENT<TAB>1 (fins de ligne LF)");
        return problems;
    }
    for (const ContentLine& line : reading.lines) {
        const std::string where = "launcher.txt ligne " + std::to_string(line.number) + " : ";
        switch (line.kind) {
            case ContentLineKind::applied:
            case ContentLineKind::blank:
                break;
            case ContentLineKind::no_tab:
                problems.push_back(where + "TAB attendu entre cle et valeur");
                break;
            case ContentLineKind::bad_value:
                problems.push_back(where + "valeur vide, de plus de " + std::to_string(launcher_value_limit) +
                                   " octets ou avec un caractere de controle");
                break;
            case ContentLineKind::unknown_key:
                problems.push_back(where + "cle inconnue");
                break;
            case ContentLineKind::invalid_utf8:
            case ContentLineKind::refused_link:
                // The patcher stops reading here, with this message.
                try {
                    // The reader has to set `stop` for these two kinds of line, because rethrowing
                    // a null exception pointer is undefined.
                    std::rethrow_exception(reading.stop);
                } catch (const std::exception& failure) {
                    problems.push_back(where + exception_text(failure));
                }
                break;
        }
    }
    return problems;
}

// Replaces launcher.txt, which has no signature file and so needs one rename only. The text is
// checked before the lock is taken, and the first problem refuses it.
void publish_content(const fs::path& file, const fs::path& publication) {
    // The extra byte lets a text one byte too long reach the launcher check and its own message;
    // anything longer is refused by read_file.
    const std::string text = read_file(file, launcher_content_limit + 1);
    const std::vector<std::string> problems = launcher_content_problems(text);
    if (!problems.empty()) throw Error(problems.front());
    const PublicationLock lock(publication);
    const fs::path next = publication / "launcher.txt.next";
    try {
        write_file_durable(next, text);
        replace_file(next, publication / "launcher.txt");
    } catch (const std::exception&) {
        std::error_code ignored;
        // The removal reports through error_code, so its own failure cannot take the place of the
        // error rethrown below.
        fs::remove(next, ignored);
        throw;
    }
}

// Checks the manifest, its objects and block maps, the patcher descriptor, the launcher text and
// the names under objects. Parts are examined independently, so a broken manifest does not hide a
// broken descriptor.
std::vector<std::string> verify_publication(const fs::path& publication, std::string_view public_key) {
    std::vector<std::string> problems;
    // Two coordinates of 32 bytes make 64 bytes, hence 128 hexadecimal digits. Upper case digits
    // are refused.
    if (public_key.size() != 128 || public_key.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        problems.push_back("Cle publique P-256 requise : 128 caracteres hexadecimaux");
        return problems;
    }
    if (!fs::is_directory(publication)) {
        problems.push_back("Dossier de publication introuvable : " + utf8_path(publication));
        return problems;
    }
    // A run killed between the two renames explains a signature failure: it comes first.
    problems = unfinished_run_problems(publication, public_key);
    const bool interrupted = switch_interrupted(publication, manifest_names, public_key);
    // The count separates problems of an unfinished run, already in the list, from the one
    // check_signed_manifest may add. The exact text comparison below depends on the wording of the
    // signature error: if that changes, the explanation is no longer added.
    const std::size_t before = problems.size();
    if (const auto release = check_signed_manifest(publication / "manifest.rpm",
                                                   publication / "manifest.sig", public_key, problems)) {
        for (const FileEntry& entry : release->files) check_object(publication, entry, problems);
        check_block_maps(publication, release->files, problems);
    } else if (problems.size() > before && problems.back() == "manifest.rpm : Signature du manifeste invalide") {
        if (interrupted) {
            // The interrupted switch is the cause of this failure, so the bare signature message
            // is dropped instead of sending the operator after a wrong key.
            problems.pop_back();
        } else {
            problems.back() += " avec cette cle (" + std::string(public_key.substr(0, 16)) + "...) : " +
                               signature_failure_cause(publication, public_key);
        }
    }
    // One file of the pair is enough to start the check: if the other is missing, reading it fails
    // and is reported. With neither, the publication simply has no patcher descriptor.
    const bool has_self = fs::exists(publication / "self.rpm") || fs::exists(publication / "self.sig");
    if (has_self) {
        try {
            const SelfDescriptor descriptor = parse_self_descriptor(
                read_file(publication / "self.rpm", self_descriptor_limit + 1),
                read_file(publication / "self.sig", signature_bytes + 1), public_key, any_version);
            check_object(publication, descriptor.file, problems);
        } catch (const std::exception& failure) {
            problems.push_back(std::string("self.rpm : ") + failure.what());
        }
    }
    if (fs::exists(publication / "launcher.txt")) {
        try {
            for (const std::string& problem :
                 launcher_content_problems(read_file(publication / "launcher.txt", launcher_content_limit + 1))) {
                problems.push_back(problem);
            }
        } catch (const std::exception& failure) {
            problems.push_back(failure.what());
        }
    }
    if (fs::is_directory(publication / "objects")) {
        for (const auto& entry : fs::directory_iterator(publication / "objects")) {
            const std::string name = utf8_path(entry.path().filename());
            if (entry.path().extension() == ".next") continue;  // reported with the unfinished runs
            try {
                // Only the form of the name is tested here. A well-named object that the live
                // manifest does not mention is not reported.
                check_sha256_text(name);
            } catch (const Error&) {
                problems.push_back("Fichier parasite dans objects : " + name);
            }
        }
    }
    return problems;
}

}  // namespace valmorine::builder
