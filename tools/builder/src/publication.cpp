#include "publication.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/ascii.h"
#include "core/error.h"
#include "core/version.h"
#include "formats/launcher_content.h"
#include "formats/limits.h"
#include "formats/path_rules.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "formats/url_policy.h"
#include "key_file.h"
#include "platform.h"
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

struct SourceFile {
    std::string path;  // the manifest path
    fs::path location;
    std::uint64_t size = 0;
    std::string sha256;
};

// The patcher's message first, so it reads as the patcher's refusal, then the culprit.
[[noreturn]] void rethrow_with(const std::exception& failure, std::string_view culprit) {
    throw Error(std::string(failure.what()) + " : " + std::string(culprit));
}

std::vector<SourceFile> collect_client(const fs::path& client) {
    if (!fs::is_directory(fs::symlink_status(client))) {
        throw Error("Dossier client introuvable : " + utf8_path(client));
    }
    std::vector<SourceFile> files;
    for (auto it = fs::recursive_directory_iterator(client); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string relative = utf8_path(it->path().lexically_relative(client));
        // The patcher never follows a link: publishing through one would publish another folder.
        if (fs::is_symlink(status)) throw Error("Lien refuse dans le dossier client : " + relative);
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) throw Error("Fichier special refuse : " + relative);
        try {
            check_manifest_path(relative);
        } catch (const Error& failure) {
            rethrow_with(failure, relative);
        }
        files.push_back({relative, it->path(), it->file_size(), std::string(zero_digest)});
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

std::optional<Release> published_release(const fs::path& publication, const KeyPair& key) {
    const fs::path manifest = publication / "manifest.rpm";
    if (!fs::exists(manifest)) return std::nullopt;
    std::string text = read_file(manifest, manifest_limit);
    const std::string signature = read_file(publication / "manifest.sig", signature_bytes);
    try {
        return verify_signed_manifest(std::move(text), signature, public_key_text(key));
    } catch (const Error& failure) {
        rethrow_with(failure, "manifest.rpm deja publie");
    }
}

bool conflicts_as_folder(const std::string& a, const std::string& b) {
    return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

std::vector<DeleteEntry> computed_deletes(const std::vector<SourceFile>& files,
                                          const std::optional<Release>& previous,
                                          std::ostream& notes) {
    if (!previous) return {};
    std::set<std::string> kept;
    for (const SourceFile& file : files) kept.insert(ascii_lower(file.path));
    std::map<std::string, DeleteEntry> deletes;  // by folded path
    // Earlier deletions are carried on, so that a client which skipped a release still loses
    // what that release removed.
    for (const DeleteEntry& entry : previous->deletes) deletes[ascii_lower(entry.path)] = entry;
    for (const FileEntry& entry : previous->files) {
        deletes[ascii_lower(entry.path)] = DeleteEntry{entry.path, entry.sha256};
    }
    std::vector<DeleteEntry> result;
    for (const auto& [folded, entry] : deletes) {
        if (kept.count(folded) != 0) continue;
        const bool conflict = std::any_of(kept.begin(), kept.end(), [&](const std::string& file) {
            return conflicts_as_folder(folded, file) || conflicts_as_folder(file, folded);
        });
        if (conflict) {
            notes << "Suppression omise (conflit fichier/dossier) : " << entry.path << "\n";
            continue;
        }
        result.push_back(entry);
    }
    return result;
}

std::vector<DeleteEntry> listed_deletes(const fs::path& list, const std::optional<Release>& previous) {
    std::vector<DeleteEntry> result;
    const std::string text = read_file(list, manifest_limit);
    for (std::string_view line : split_fields(text, '\n')) {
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

// Copies the file into the object store unless a sound copy is already there. The copy is
// hashed again, so a file changed while publishing never lands under the wrong name.
void store_object(const fs::path& objects, const fs::path& source, const std::string& sha256,
                  std::uint64_t size, std::string_view name) {
    const fs::path target = objects / sha256;
    if (fs::is_regular_file(fs::symlink_status(target)) && fs::file_size(target) == size &&
        sha256_file_hex(target) == sha256) {
        return;
    }
    const fs::path temporary = objects / (sha256 + ".next");
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
    if (fs::file_size(temporary) != size || sha256_file_hex(temporary) != sha256) {
        fs::remove(temporary);
        throw Error("Fichier modifie pendant la publication : " + std::string(name));
    }
    flush_file(temporary);
    replace_file(temporary, target);
}

// Removes the ".next" files of an unfinished publication step, whatever ends it.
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
        write_file_durable(document_next_, text);
        write_file_durable(signature_next_, sign_message(text, key));
    }
    ~SignedDocument() {
        std::error_code ignored;
        fs::remove(document_next_, ignored);
        fs::remove(signature_next_, ignored);
    }
    SignedDocument(const SignedDocument&) = delete;
    SignedDocument& operator=(const SignedDocument&) = delete;

    const fs::path& document_next() const { return document_next_; }
    const fs::path& signature_next() const { return signature_next_; }

    void publish() const {
        replace_file(signature_next_, signature_);
        replace_file(document_next_, document_);
    }

private:
    fs::path document_;
    fs::path signature_;
    fs::path document_next_;
    fs::path signature_next_;
};

void check_object(const fs::path& publication, const FileEntry& entry, std::vector<std::string>& problems) {
    const fs::path object = publication / "objects" / entry.sha256;
    const std::string what = entry.sha256 + " (" + entry.path + ")";
    std::error_code error;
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
    const std::string name = utf8_path(text_file.filename());
    if (!fs::exists(text_file)) {
        problems.push_back(name + " absent");
        return std::nullopt;
    }
    try {
        std::string text = read_file(text_file, manifest_limit + 1);
        const std::string signature = read_file(signature_file, signature_bytes + 1);
        return verify_signed_manifest(std::move(text), signature, public_key);
    } catch (const std::exception& failure) {
        problems.push_back(name + " : " + failure.what());
        return std::nullopt;
    }
}

void require_greater_sequence(const ReleaseRequest& request, const std::optional<Release>& previous) {
    if (previous && request.sequence <= previous->sequence) {
        throw Error("Sequence deja publiee : la nouvelle publication doit depasser " +
                    std::to_string(previous->sequence));
    }
}

}  // namespace

std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string read_file(const fs::path& path, std::uint64_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error("Lecture impossible : " + utf8_path(path));
    std::string bytes;
    char block[65536];
    while (file) {
        file.read(block, sizeof(block));
        bytes.append(block, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > limit) throw Error("Fichier trop grand : " + utf8_path(path));
    }
    if (file.bad()) throw Error("Lecture incomplete : " + utf8_path(path));
    return bytes;
}

Release publish_release(const ReleaseRequest& request, const KeyPair& key, std::ostream& notes) {
    check_identifier(request.release_id);
    check_identifier(request.label);
    const std::optional<Release> previous = published_release(request.publication, key);
    require_greater_sequence(request, previous);

    std::vector<SourceFile> files = collect_client(request.client);
    const std::vector<DeleteEntry> deletes = request.delete_list
                                                 ? listed_deletes(*request.delete_list, previous)
                                                 : computed_deletes(files, previous, notes);
    // Every rule of the patcher is applied before a single file is hashed or copied: the
    // digests are the only thing still unknown and cannot break a rule.
    parse_manifest(manifest_text(release_record(request, files, deletes)));

    for (SourceFile& file : files) file.sha256 = sha256_file_hex(file.location);
    Release release = release_record(request, files, deletes);
    const std::string text = manifest_text(release);
    release = parse_manifest(text);

    const fs::path objects = request.publication / "objects";
    fs::create_directories(objects);
    for (const SourceFile& file : files) store_object(objects, file.location, file.sha256, file.size, file.path);

    const SignedDocument manifest(request.publication, "manifest.rpm", "manifest.sig", text, key);

    // What a patcher trusting this key will see, read back from the disk.
    std::vector<std::string> problems;
    const std::optional<Release> written =
        check_signed_manifest(manifest.document_next(), manifest.signature_next(), public_key_text(key), problems);
    if (written) {
        for (const FileEntry& entry : written->files) check_object(request.publication, entry, problems);
    }
    if (!problems.empty() || !written || written->text != text) {
        throw Error("Verification de la publication echouee : " +
                    (problems.empty() ? std::string("manifeste relu different") : problems.front()));
    }
    // Last: the manifest only appears once every object it names is in place.
    manifest.publish();
    return release;
}

std::optional<std::uint32_t> pe_rcdata_u32(std::string_view image, std::uint32_t id) {
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        if (at + 2 > image.size()) throw Error("Executable PE illisible");
        return static_cast<unsigned char>(image[at]) | (static_cast<unsigned char>(image[at + 1]) << 8);
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t { return u16(at) | (u16(at + 2) << 16); };
    if (image.substr(0, 2) != "MZ") throw Error("Executable PE illisible");
    const std::size_t pe = u32(0x3C);
    if (image.substr(pe, 4) != std::string_view("PE\0\0", 4)) throw Error("Executable PE illisible");
    const std::size_t coff = pe + 4;
    const std::uint32_t sections = u16(coff + 2);
    const std::size_t optional_header = coff + 20;
    const std::uint32_t magic = u16(optional_header);
    const std::size_t directories = optional_header + (magic == 0x20B ? 112 : 96);
    const std::uint32_t resource_rva = u32(directories + 2 * 8);
    if (resource_rva == 0) return std::nullopt;
    const std::size_t section_table = optional_header + u16(coff + 16);
    const auto file_offset = [&](std::uint32_t rva) -> std::size_t {
        for (std::uint32_t i = 0; i < sections; ++i) {
            const std::size_t section = section_table + 40 * i;
            const std::uint32_t start = u32(section + 12);
            const std::uint32_t length = std::max(u32(section + 8), u32(section + 16));
            if (rva >= start && rva < start + length) return u32(section + 20) + (rva - start);
        }
        throw Error("Executable PE illisible");
    };
    const std::size_t root = file_offset(resource_rva);
    // One level of the resource tree: the entry with `wanted` as id, or the first when any will do.
    const auto find = [&](std::size_t directory, std::optional<std::uint32_t> wanted) -> std::optional<std::uint32_t> {
        const std::uint32_t count = u16(directory + 12) + u16(directory + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = directory + 16 + 8 * i;
            if (!wanted || u32(entry) == *wanted) return u32(entry + 4);
        }
        return std::nullopt;
    };
    constexpr std::uint32_t subdirectory = 0x80000000u;
    const auto type = find(root, 10u);  // RT_RCDATA
    if (!type || !(*type & subdirectory)) return std::nullopt;
    const auto name = find(root + (*type & ~subdirectory), id);
    if (!name || !(*name & subdirectory)) return std::nullopt;
    const auto language = find(root + (*name & ~subdirectory), std::nullopt);
    if (!language || (*language & subdirectory)) return std::nullopt;
    const std::size_t data = root + *language;
    if (u32(data + 4) != 4) throw Error("Ressource de version illisible");
    return u32(file_offset(u32(data)));
}

std::string publish_self(const SelfRequest& request, const KeyPair& key) {
    const fs::path& executable = request.executable;
    if (!fs::is_regular_file(executable)) throw Error("Executable introuvable : " + utf8_path(executable));
    const std::uint64_t size = fs::file_size(executable);
    std::optional<std::uint32_t> version = request.version;
    if (!version) {
        version = pe_rcdata_u32(read_file(executable, size), 40001);
        if (!version) throw Error("Version absente de l'executable (ressource 40001) : donner --version");
    }
    const std::uint32_t min_version = request.min_version.value_or(patcher_version);
    const std::string sha256 = sha256_file_hex(executable);
    const std::string text = self_descriptor_text(*version, min_version, size, sha256);
    // The probe's flags: any version may be published, the patcher judges it.
    parse_self_descriptor_fields(text, patcher_version, any_version);

    const fs::path objects = request.publication / "objects";
    fs::create_directories(objects);
    store_object(objects, executable, sha256, size, utf8_path(executable.filename()));

    const SignedDocument descriptor(request.publication, "self.rpm", "self.sig", text, key);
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

std::vector<std::string> launcher_content_problems(std::string_view text) {
    std::vector<std::string> problems;
    if (text.size() > launcher_content_limit) {
        problems.push_back("launcher.txt : plus de " + std::to_string(launcher_content_limit) + " octets");
        return problems;
    }
    // The patcher's own reading, with its URL policy for the community link.
    const LauncherReading reading = read_launcher_content(
        text, [](std::string_view url) { approved_origin(url, OriginMode::https_only); });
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
                    std::rethrow_exception(reading.stop);
                } catch (const std::exception& failure) {
                    problems.push_back(where + exception_text(failure));
                }
                break;
        }
    }
    return problems;
}

void publish_content(const fs::path& file, const fs::path& publication) {
    const std::string text = read_file(file, launcher_content_limit + 1);
    const std::vector<std::string> problems = launcher_content_problems(text);
    if (!problems.empty()) throw Error(problems.front());
    fs::create_directories(publication);
    const fs::path next = publication / "launcher.txt.next";
    try {
        write_file_durable(next, text);
        replace_file(next, publication / "launcher.txt");
    } catch (const std::exception&) {
        std::error_code ignored;
        fs::remove(next, ignored);
        throw;
    }
}

std::vector<std::string> verify_publication(const fs::path& publication, std::string_view public_key) {
    std::vector<std::string> problems;
    if (public_key.size() != 128 || public_key.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        problems.push_back("Cle publique P-256 requise : 128 caracteres hexadecimaux");
        return problems;
    }
    if (!fs::is_directory(publication)) {
        problems.push_back("Dossier de publication introuvable : " + utf8_path(publication));
        return problems;
    }
    if (const auto release = check_signed_manifest(publication / "manifest.rpm",
                                                   publication / "manifest.sig", public_key, problems)) {
        for (const FileEntry& entry : release->files) check_object(publication, entry, problems);
    }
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
    for (const auto& entry : fs::directory_iterator(publication)) {
        const std::string name = utf8_path(entry.path().filename());
        if (name.size() > 5 && name.substr(name.size() - 5) == ".next") {
            problems.push_back("Publication inachevee : " + name);
        }
    }
    if (fs::is_directory(publication / "objects")) {
        for (const auto& entry : fs::directory_iterator(publication / "objects")) {
            const std::string name = utf8_path(entry.path().filename());
            try {
                check_sha256_text(name);
            } catch (const Error&) {
                problems.push_back("Fichier parasite dans objects : " + name);
            }
        }
    }
    return problems;
}

}  // namespace valmorine::builder
