/*
 * Joins a signature and its text into one byte string and splits them again at a fixed offset, so
 * line feeds inside the text do no harm.
 */
#include "formats/signed_text.h"

#include "core/error.h"
#include "trust/hex.h"

namespace valmorine {

SignedText split_signed_text(std::string_view bytes, std::string_view malformed) {
    if (bytes.size() <= signature_text_length + 1 || bytes[signature_text_length] != '\n') {
        throw Error(std::string(malformed));
    }
    return {hex_decode(bytes.substr(0, signature_text_length)), std::string(bytes.substr(signature_text_length + 1))};
}

std::string signed_text_bytes(std::string_view signature, std::string_view text) {
    std::string bytes = hex_encode(signature);
    bytes += '\n';
    bytes += text;
    return bytes;
}

}  // namespace valmorine
