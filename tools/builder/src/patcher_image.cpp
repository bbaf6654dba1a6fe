/*
 * Extracts the version and the trusted key from the bytes of a patcher executable, and compares
 * that key with the keys of a publication. Reading goes from the overall shape of the image to its
 * resources, so a truncated file is reported as such and not as a missing resource. The resulting
 * PatcherImage then goes to require_same_key for an ordinary publication, or to require_key_change
 * when a new key is announced.
 */
#include "patcher_image.h"

#include "core/error.h"
#include "pe_resources.h"

namespace valmorine::builder {

PatcherImage read_patcher_image(std::string_view image, std::string_view name) {
    const std::string file(name);
    if (!looks_like_pe(image)) throw Error("Pas un executable Windows (image PE) : " + file);
    std::uint64_t described = 0;
    // The PE reader receives only bytes, so its errors are caught and thrown again with the file
    // name added.
    try {
        described = pe_described_size(image);
    } catch (const Error& failure) {
        throw Error(std::string(failure.what()) + " : " + file);
    }
    // With headers describing 5000000 bytes, an image of 4000000 is refused, while one of 5000000
    // or more passes.
    if (described > image.size()) {
        throw Error("Executable tronque : " + file + " a " + std::to_string(image.size()) +
                    " octets, ses en-tetes en decrivent " + std::to_string(described) +
                    " ; recopier l'executable entier depuis la compilation");
    }
    // Bytes beyond what the headers describe are left alone: resource editors and signing
    // tools leave such overlays in executables that run as built.
    PatcherImage patcher;
    std::optional<std::uint32_t> version;
    std::optional<std::string_view> key;
    try {
        version = pe_rcdata_u32(image, version_resource);
        key = pe_rcdata(image, trusted_key_resource);
    } catch (const Error& failure) {
        throw Error(std::string(failure.what()) + " : " + file);
    }
    // A version of zero is refused in the same way as an absent resource, so a returned
    // PatcherImage has a version of at least 1.
    if (!version || *version == 0) {
        throw Error("Pas un ValmorinePatcher.exe : ressource de version 40001 absente de " + file);
    }
    if (!key) {
        throw Error("Cle de confiance introuvable dans " + file +
                    " (ressource 40003) : publier un ValmorinePatcher.exe compile depuis ce depot");
    }
    // The resource script may store the text with its terminating zero.
    std::string_view text = *key;
    // A resource of 129 bytes, 128 characters and the zero, becomes 128. Left in place, the zero
    // would make every comparison with a key text fail.
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    patcher.version = *version;
    patcher.trusted_key = std::string(text);
    return patcher;
}

namespace {

std::string shown(std::string_view key) {
    // A 128-character key is shown as its first 16 characters and three dots. This is for messages
    // only; the comparisons use the whole text.
    return key.size() > 16 ? std::string(key.substr(0, 16)) + "..." : std::string(key);
}

}  // namespace

void require_key_change(const PatcherImage& patcher, std::string_view signing_key, std::string_view new_key,
                        std::string_view name) {
    // Tested before the image is looked at: a patcher that trusts the signing key would otherwise
    // pass the next test with that same key given as the new one, and no change would take place.
    if (new_key == signing_key) {
        throw Error(
            "--new-trusted-key est la cle de --private-key : pas de changement de cle, ne pas donner "
            "--new-trusted-key");
    }
    if (patcher.trusted_key != new_key) {
        throw Error("Cle de confiance differente de --new-trusted-key : " + std::string(name) +
                    " fait confiance a la cle " + shown(patcher.trusted_key) + ", --new-trusted-key donne " +
                    shown(new_key) + " ; compiler le patcher avec VALMORINE_TRUSTED_KEY egal a la nouvelle cle");
    }
}

void require_same_key(const PatcherImage& patcher, std::string_view signing_key, std::string_view name) {
    // The comparison is on exact text, so two spellings of one key count as different.
    if (patcher.trusted_key == signing_key) return;
    throw Error(
        "Cle de confiance differente : " + std::string(name) + " fait confiance a la cle " +
        shown(patcher.trusted_key) + ", mais --private-key signe pour la cle " + shown(signing_key) +
        " : installe, ce patcher refuserait toutes les publications suivantes. Compiler le patcher avec "
        "VALMORINE_TRUSTED_KEY egal a la cle publique de --private-key, ou signer avec la cle privee "
        "dont il a la cle publique ; pour un changement de cle voulu : --new-trusted-key suivi de la nouvelle cle "
        "publique");
}

}  // namespace valmorine::builder
