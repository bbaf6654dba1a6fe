#include "self_publication.h"

#include "client_files.h"
#include "core/error.h"
#include "core/version.h"
#include "formats/limits.h"
#include "formats/self_descriptor.h"
#include "interrupted_switch.h"
#include "key_file.h"
#include "object_store.h"
#include "patcher_image.h"
#include "publication_check.h"
#include "publication_files.h"
#include "publication_lock.h"
#include "signed_document.h"
#include "trust/sha256.h"

namespace valmorine::builder {
namespace fs = std::filesystem;
namespace {

// Far above any patcher executable; the whole image is read into memory to be checked.
constexpr std::uint64_t executable_limit = 512ULL * 1024 * 1024;

}  // namespace

std::string publish_self(const SelfRequest& request, const KeyPair& key) {
    const fs::path& executable = request.executable;
    const std::string name = utf8_path(executable);
    if (is_link(executable) || !fs::is_regular_file(fs::symlink_status(executable))) {
        throw Error("Executable introuvable (ou lien) : " + name);
    }
    // Read once: what is checked, hashed and published are the same bytes.
    std::string image;
    {
        const fs::path absolute = fs::absolute(executable);
        ClientFile file(absolute.parent_path(), utf8_path(absolute.filename()));
        if (file.size() > executable_limit) throw Error("Executable trop grand pour un patcher : " + name);
        image.resize(static_cast<std::size_t>(file.size()));
        std::size_t filled = 0;
        while (filled < image.size()) {
            const std::size_t count = file.read(image.data() + filled, image.size() - filled);
            if (count == 0) throw Error("Fichier modifie pendant la publication : " + name);
            filled += count;
        }
    }
    const PatcherImage patcher = read_patcher_image(image, name);
    require_same_key(patcher, public_key_text(key), name);
    if (request.version && *request.version != patcher.version) {
        throw Error("--version " + std::to_string(*request.version) + " differe de la version de l'executable (" +
                    std::to_string(patcher.version) + ", ressource 40001) : ne pas donner --version");
    }
    const std::uint32_t version = patcher.version;
    const std::uint32_t min_version = request.min_version.value_or(patcher_version);
    const std::string sha256 = sha256_hex(image);
    const std::string text = self_descriptor_text(version, min_version, image.size(), sha256);
    // The probe's flags: any version may be published, the patcher judges it.
    parse_self_descriptor_fields(text, patcher_version, any_version);

    const PublicationLock lock(request.publication);
    repair_publication(request.publication, public_key_text(key));
    const fs::path objects = request.publication / "objects";
    fs::create_directories(objects);
    store_bytes_object(objects, image, sha256);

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
}  // namespace valmorine::builder
