#include "patcher_image.h"

#include "core/error.h"
#include "pe_resources.h"

namespace valmorine::builder {

PatcherImage read_patcher_image(std::string_view image, std::string_view name) {
    const std::string file(name);
    if (!looks_like_pe(image)) throw Error("Pas un executable Windows (image PE) : " + file);
    PatcherImage patcher;
    std::optional<std::uint32_t> version;
    std::optional<std::string_view> key;
    try {
        version = pe_rcdata_u32(image, version_resource);
        key = pe_rcdata(image, trusted_key_resource);
    } catch (const Error& failure) {
        throw Error(std::string(failure.what()) + " : " + file);
    }
    if (!version || *version == 0) {
        throw Error("Pas un ValmorinePatcher.exe : ressource de version 40001 absente de " + file);
    }
    if (!key) {
        throw Error("Cle de confiance introuvable dans " + file +
                    " (ressource 40003) : publier un ValmorinePatcher.exe compile depuis ce depot");
    }
    // The resource script may store the text with its terminating zero.
    std::string_view text = *key;
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    patcher.version = *version;
    patcher.trusted_key = std::string(text);
    return patcher;
}

void require_same_key(const PatcherImage& patcher, std::string_view signing_key, std::string_view name) {
    if (patcher.trusted_key == signing_key) return;
    const auto shown = [](std::string_view key) {
        return key.size() > 16 ? std::string(key.substr(0, 16)) + "..." : std::string(key);
    };
    throw Error("Cle de confiance differente : " + std::string(name) + " fait confiance a la cle " +
                shown(patcher.trusted_key) + ", mais --private-key signe pour la cle " + shown(signing_key) +
                " : installe, ce patcher refuserait toutes les publications suivantes. Compiler le patcher avec "
                "VALMORINE_TRUSTED_KEY egal a la cle publique de --private-key, ou signer avec la cle privee "
                "dont il a la cle publique");
}

}  // namespace valmorine::builder
