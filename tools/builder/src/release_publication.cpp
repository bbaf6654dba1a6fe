#include "release_publication.h"

#include <algorithm>
#include <map>
#include <vector>

#include "block_maps.h"
#include "client_files.h"
#include "client_walk.h"
#include "core/error.h"
#include "formats/limits.h"
#include "formats/signed_release.h"
#include "hashing_progress.h"
#include "interrupted_switch.h"
#include "key_file.h"
#include "layout_change.h"
#include "live_patcher.h"
#include "manifest_culprits.h"
#include "object_store.h"
#include "platform.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "publication_steps.h"
#include "release_announcement.h"
#include "release_deletions.h"
#include "release_history.h"
#include "self_publication.h"
#include "sha256_stream.h"
#include "signed_document.h"
#include "trust/signature.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// A sequence after which no later one exists: a folder that published it could never publish again.
constexpr std::uint64_t last_sequence = 18446744073709551615ULL;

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

void check_request(const ReleaseRequest& request) {
    for (const auto& [option, value] : {std::pair{"--release-id", &request.release_id}, {"--label", &request.label}}) {
        try {
            check_identifier(*value);
        } catch (const Error& failure) {
            throw Error(std::string(failure.what()) + " : " + option + " \"" + *value +
                        "\" (1 a 64 lettres, chiffres, '.', '-' ou '_')");
        }
    }
    if (request.sequence == last_sequence) {
        throw Error("--sequence " + std::to_string(last_sequence) +
                    " : aucune publication ne pourrait plus jamais la suivre dans ce dossier ; choisir une "
                    "sequence plus petite");
    }
}

// `release` as the patcher reads its manifest text, refused with the files at fault when the
// patcher would refuse it.
Release checked_release(const Release& release) {
    try {
        return parse_manifest(manifest_text(release));
    } catch (const Error& failure) {
        throw Error(with_culprits(failure.what(), release));
    }
}

// Each file is opened once, without following a link, and everything published from it
// (its size, its digest, its object) comes from that one reading.
void store_objects(const fs::path& client, const fs::path& objects, std::vector<SourceFile>& files,
                   const std::optional<Release>& previous, HashingProgress& progress) {
    fs::create_directories(objects);
    std::map<std::string, std::string> published_digests;
    if (previous) {
        for (const FileEntry& entry : previous->files) published_digests[entry.path] = entry.sha256;
    }
    ObjectBatch batch(objects);
    batch.report_to(progress);
    for (SourceFile& file : files) {
        ClientFile source(client, file.path);
        std::optional<std::string> expected;
        if (const auto found = published_digests.find(file.path); found != published_digests.end()) {
            expected = found->second;
        }
        const StoredObject stored = batch.store(source, file.path, expected);
        file.sha256 = stored.sha256;
        file.size = stored.size;
    }
    batch.place_all();
}

// What a patcher trusting this key will see, read back from the disk. Each object holds
// exactly the bytes whose digest it is named by, hashed as they were written: here it only
// has to be in place with its size.
void check_written(const SignedDocument& manifest, const fs::path& objects, const std::string& text,
                   const KeyPair& key) {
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
    if (!problems.empty() || !written || written->text != text) {
        throw Error("Verification de la publication echouee : " +
                    (problems.empty() ? std::string("manifeste relu different") : problems.front()));
    }
}

// A key change is complete on the server only once the published patcher trusts the new key:
// a release signed with it before then would be refused by every installation.
void require_patcher_of_new_key(const fs::path& publication, const std::string& previous_key, const KeyPair& key) {
    const std::string public_key = public_key_text(key);
    const auto live = read_live_patcher(publication, public_key, previous_key, "--private-key");
    if (!live || !published_patcher_trusts(publication, live->descriptor, public_key)) {
        throw Error(key_change_not_published("--private-key"));
    }
}

// Published all the same: an operator may stage files ahead of the engine, and the patcher still
// installs such a release; but nobody can play it, which the operator must hear before it is live.
void warn_if_unplayable(const Release& release, std::ostream& notes) {
    const std::string warning = unplayable_warning(release, "du dossier client");
    if (!warning.empty()) notes << warning << "\n";
}

// A release that no published patcher may install strands every player at "Mise a jour du
// patcher requise", with nothing to update to: only as the operator's named choice, as for
// self --min-version.
void require_reachable_min_patcher_version(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    std::optional<LivePatcher> live;
    try {
        live = read_live_patcher(request.publication, public_key_text(key), request.previous_public_key,
                                 "--private-key");
    } catch (const std::exception&) {
        return;  // a self.rpm that cannot be read is what verify reports
    }
    if (!live || request.min_patcher_version <= live->descriptor.version) return;
    const std::string wanted = std::to_string(request.min_patcher_version);
    const std::string published = std::to_string(live->descriptor.version);
    if (!request.lock_out_older) {
        throw Error("--min-patcher-version " + wanted + " depasse la version du patcher publie (self.rpm, version " +
                    published +
                    ") : chaque joueur resterait a \"Mise a jour du patcher requise\" sans rien a installer. "
                    "Publier d'abord un patcher de version " +
                    wanted + " ou plus (valmorine-builder self) ; pour publier quand meme : " +
                    std::string(lock_out_option));
    }
    notes << "Attention (" << lock_out_option << ") : aucun patcher publie (version " << published
          << ") ne peut installer cette publication tant qu'un patcher de version " << wanted
          << " ou plus n'est pas publie\n";
}

}  // namespace

namespace {

// What both a publication and its dry run learn before reading a single client file.
struct Inputs {
    std::optional<Release> previous;
    fs::path client;
    std::vector<SourceFile> files;
    std::vector<DeleteEntry> deletes;
};

Inputs prepared_inputs(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    Inputs inputs;
    inputs.previous = published_release(request.publication, key, request.previous_public_key);
    require_greater_sequence(request.publication, request.sequence, inputs.previous, key);
    require_reachable_min_patcher_version(request, key, notes);

    // "client/" would name what a link called client points to: the folder is named without
    // its trailing separator, so that a link there is seen and refused.
    inputs.client = request.client.has_filename() ? request.client : request.client.parent_path();
    inputs.files = collect_client(inputs.client);
    warn_if_unplayable(release_record(request, inputs.files, {}), notes);
    if (inputs.previous) {
        std::vector<std::string> paths;
        for (const SourceFile& file : inputs.files) paths.push_back(file.path);
        refuse_layout_change(*inputs.previous, paths);
    }
    inputs.deletes = request.delete_list ? listed_deletes(*request.delete_list, inputs.previous)
                                         : computed_deletes(inputs.files, inputs.previous, notes);
    // Every rule of the patcher is applied before a single file is hashed or copied: the
    // digests are the only thing still unknown and cannot break a rule.
    checked_release(release_record(request, inputs.files, inputs.deletes));
    return inputs;
}

std::uint64_t total_size(const std::vector<SourceFile>& files) {
    std::uint64_t total = 0;
    for (const SourceFile& file : files) total += file.size;
    return total;
}

HashingProgress progress_for(const std::vector<SourceFile>& files, std::ostream& notes) {
    return HashingProgress(error_stream_is_terminal() ? &notes : nullptr, files.size(), total_size(files));
}

}  // namespace

ReleasePlan plan_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    check_request(request);
    Inputs inputs = prepared_inputs(request, key, notes);
    ReleasePlan plan;
    const fs::path objects = request.publication / "objects";
    {
        HashingProgress progress = progress_for(inputs.files, notes);
        for (SourceFile& file : inputs.files) {
            ClientFile source(inputs.client, file.path);
            Sha256Stream hash;
            std::vector<char> block(1 << 20);
            std::uint64_t total = 0;
            while (const std::size_t count = source.read(block.data(), block.size())) {
                hash.update(std::string_view(block.data(), count));
                total += count;
                progress.add_bytes(count);
            }
            progress.file_done();
            file.sha256 = hash.finish();
            file.size = total;
            if (object_holds(objects, file.sha256, file.size)) {
                plan.reused.push_back(file.path);
            } else {
                plan.written.push_back(file.path);
                plan.written_bytes += file.size;
            }
        }
    }
    plan.release = checked_release(release_record(request, inputs.files, inputs.deletes));
    return plan;
}

void describe_release_plan(const ReleasePlan& plan, std::ostream& out) {
    out << "Essai (--dry-run), rien n'a ete ecrit. Publication " << plan.release.sequence << " ("
        << plan.release.release_id << ") :\n";
    for (const std::string& path : plan.written) out << "  publie   " << path << "\n";
    for (const std::string& path : plan.reused) out << "  reutilise " << path << "\n";
    for (const DeleteEntry& entry : plan.release.deletes) out << "  supprime " << entry.path << "\n";
    out << plan.written.size() << " objets a ecrire (" << plan.written_bytes << " octets), " << plan.reused.size()
        << " objets reutilises, " << plan.release.deletes.size() << " suppressions\n";
}

Release publish_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    check_request(request);
    const PublicationLock lock(request.publication);
    for (const std::string& line : repair_publication(request.publication, public_key_text(key))) notes << line << "\n";
    Inputs inputs = prepared_inputs(request, key, notes);
    reach_step("walked");

    const fs::path objects = request.publication / "objects";
    {
        HashingProgress progress = progress_for(inputs.files, notes);
        store_objects(inputs.client, objects, inputs.files, inputs.previous, progress);
    }
    reach_step("objects-stored");

    const Release release = checked_release(release_record(request, inputs.files, inputs.deletes));
    // The maps go beside their objects before anything names them.
    publish_block_maps(request.publication, release.files);
    if (!request.stage) {
        put_release_live(request.publication, lock, release, inputs.previous, key, notes);
        return release;
    }
    // The announcement enters the history only when it goes live: the history is what was live.
    const SignedDocument announcement(request.publication, std::string(announcement_names.document),
                                      std::string(announcement_names.signature), release.text, key);
    check_written(announcement, objects, release.text, key);
    announcement.publish(lock);
    return release;
}

std::optional<Release> published_release(const fs::path& publication, const KeyPair& key,
                                         const std::optional<std::string>& previous_key) {
    const fs::path manifest = publication / "manifest.rpm";
    if (!fs::exists(manifest)) return std::nullopt;
    std::string text = read_file(manifest, manifest_limit);
    const std::string signature = read_file(publication / "manifest.sig", signature_bytes + 1);
    if (signature.size() != signature_bytes) {
        throw Error("Publication en ligne : manifest.sig n'a pas 64 octets (" + std::to_string(signature.size()) +
                    ") ; lancer valmorine-builder verify sur " + utf8_path(publication));
    }
    std::string live_key = public_key_text(key);
    if (previous_key && !verify_signature(text, signature, live_key) &&
        verify_signature(text, signature, *previous_key)) {
        require_patcher_of_new_key(publication, *previous_key, key);
        live_key = *previous_key;
    }
    if (!verify_signature(text, signature, live_key)) {
        throw Error(
            "Publication en ligne : Signature du manifeste invalide pour la cle de --private-key (cle "
            "publique " +
            public_key_text(key).substr(0, 16) +
            "...). Soit ce dossier a ete publie avec "
            "une autre cle (verifier --publication et --private-key ; apres un changement de cle, "
            "--previous-public-key), soit manifest.rpm et manifest.sig "
            "ne vont pas ensemble (lancer valmorine-builder verify sur " +
            utf8_path(publication) + ")");
    }
    try {
        return verify_signed_manifest(std::move(text), signature, live_key);
    } catch (const Error& failure) {
        rethrow_with(failure, "manifest.rpm deja publie");
    }
}

void require_greater_sequence(const fs::path& publication, std::uint64_t sequence, const std::optional<Release>& live,
                              const KeyPair& key) {
    if (live && sequence <= live->sequence) {
        throw Error("Sequence deja publiee : la nouvelle publication doit depasser " + std::to_string(live->sequence));
    }
    std::optional<Release> announced;
    try {
        announced = read_announcement(publication, public_key_text(key));
    } catch (const Error& failure) {
        throw Error(std::string(failure.what()) + " ; lancer valmorine-builder verify sur " + utf8_path(publication));
    }
    if (announced && sequence <= announced->sequence) {
        throw Error("Sequence deja annoncee (next.rpm) : la nouvelle publication doit depasser " +
                    std::to_string(announced->sequence));
    }
}

void put_release_live(const fs::path& publication, const PublicationLock& lock, const Release& release,
                      const std::optional<Release>& live, const KeyPair& key, std::ostream& notes) {
    const SignedDocument manifest(publication, "manifest.rpm", "manifest.sig", release.text, key);
    check_written(manifest, publication / "objects", release.text, key);
    lock.require_held();
    // The live release is kept too (a folder published before the history existed lacks it),
    // so that prune and rollback know the previous release from now on.
    if (live) record_release(publication, live->sequence, live->text, read_file(publication / "manifest.sig", 64));
    record_release(publication, release.sequence, release.text, read_file(manifest.signature_next(), 64));
    // Last: the manifest only appears once every object it names is in place.
    manifest.publish(lock);
    reach_step("document-switched");
    // An announcement below the new live release would only ever be refused: it goes.
    if (const auto cause = announcement_to_withdraw(publication, public_key_text(key))) {
        withdraw_announcement(publication);
        notes << "Annonce retiree : " << *cause << "\n";
    }
}

}  // namespace valmorine::builder
