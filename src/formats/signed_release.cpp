/*
 * Turns a signed manifest into a release record, in layers: signature and format first, then the
 * running patcher's version and the lowest sequence the caller accepts. State files take the same
 * route after their framing is split and the signing key is found, so a stored manifest is
 * verified again whenever it is read.
 */
#include "formats/signed_release.h"

#include <utility>

#include "core/error.h"
#include "core/version.h"
#include "formats/signed_text.h"
#include "trust/signature.h"
#include "trust/signing_key.h"

namespace valmorine {

Release verify_signed_manifest(std::string text, std::string_view signature, std::string_view public_key) {
    if (text.size() > manifest_limit || signature.size() != signature_bytes ||
        !verify_signature(text, signature, public_key)) {
        throw Error("Signature du manifeste invalide");
    }
    // The move comes after verification, so the bytes parsed are the very ones the signature
    // covered.
    return parse_manifest(std::move(text));
}

Release verify_release(std::string text, std::string_view signature, std::string_view public_key,
                       std::uint64_t minimum_sequence) {
    Release release = verify_signed_manifest(std::move(text), signature, public_key);
    if (release.min_patcher_version > patcher_version) throw Error("Mise a jour du patcher requise");
    // An equal sequence is a repair of the installed release.
    if (release.sequence < minimum_sequence) throw Error("Retour a une ancienne publication refuse");
    return release;
}

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key) {
    return parse_signed_state(bytes, public_key, {});
}

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key, std::string_view previous_key) {
    SignedText framed = split_signed_text(bytes, "Etat signe invalide");
    const std::string_view key = key_that_signed(framed.text, framed.signature, public_key, previous_key);
    SignedState state;
    // A minimum of 0 turns off the sequence check, since no unsigned sequence is below it. The
    // signature must stay in the frame until this call has used it.
    state.release = verify_release(std::move(framed.text), framed.signature, key, 0);
    state.signature = std::move(framed.signature);
    return state;
}

std::string signed_state_bytes(const Release& release, std::string_view signature) {
    return signed_text_bytes(signature, release.text);
}

}  // namespace valmorine
